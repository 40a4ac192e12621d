import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { CONFIG_PATH, standardHost } from "../test/fakeHost";
import { captureUnhandledRejections, flush } from "../test/async";
import SideMenu, { type SideMenuProps } from "./SideMenu";
import { View } from "../constants/views";
import { aboutIconPath, logsIconPath, networkProfilesIconPath } from "../constants/assets";


function renderMenu(props: Partial<SideMenuProps> = {}) {
  const handlers = { onClose: vi.fn(), onSelectTab: vi.fn(), onDebugModeToggle: vi.fn() };
  const view = render(<SideMenu isShowing selectedTab={View.Landing} {...handlers} {...props} />);
  return { ...handlers, ...view };
}

const labels = (container: HTMLElement) => [...container.querySelectorAll(".sidemenu-text")].map((e) => e.textContent);

describe("SideMenu entries", () => {
  const cases = [
    { hasProfile: false, debugModeEnabled: false, entries: ["Network Onboarding", "About"] },
    { hasProfile: true, debugModeEnabled: false, entries: ["Network Profiles", "About"] },
    { hasProfile: false, debugModeEnabled: true, entries: ["Network Onboarding", "Logs", "About"] },
    { hasProfile: true, debugModeEnabled: true, entries: ["Network Profiles", "Logs", "About"] },
  ];

  it.each(cases)("profile $hasProfile, debug $debugModeEnabled: $entries", ({ hasProfile, debugModeEnabled, entries }) => {
    const { container } = renderMenu({ hasProfile, debugModeEnabled });
    expect(labels(container)).toEqual(entries);
    expect(container.querySelector(".sidemenu-debug-toggle") !== null).toBe(debugModeEnabled);
  });

  it("shows each entry's icon", () => {
    const { container } = renderMenu({ debugModeEnabled: true });
    expect([...container.querySelectorAll(".sidemenu-icon")].map((i) => i.getAttribute("src"))).toEqual([
      networkProfilesIconPath,
      logsIconPath,
      aboutIconPath,
    ]);
  });

  const activeCases = [
    { selectedTab: View.About, hasProfile: false, active: ["About"] },
    { selectedTab: View.Landing, hasProfile: false, active: ["Network Onboarding"] },
    { selectedTab: View.Landing, hasProfile: true, active: [] },
    { selectedTab: View.Error, hasProfile: false, active: [] },
  ];

  it.each(activeCases)("marks $active active for tab $selectedTab (profile $hasProfile)", ({ selectedTab, hasProfile, active }) => {
    const { container } = renderMenu({ selectedTab, hasProfile });
    expect([...container.querySelectorAll(".sidemenu-item.active .sidemenu-text")].map((e) => e.textContent)).toEqual(active);
  });

  it("shows the header and the open state", () => {
    const { container, rerender, onClose, onSelectTab, onDebugModeToggle } = renderMenu();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Tessaly Client");
    expect(screen.getByAltText("Tessaly").className).toBe("sidemenu-app-icon");
    expect(container.firstElementChild!.className).toBe("sidemenu-overlay show");
    rerender(
      <SideMenu
        isShowing={false}
        selectedTab={View.Landing}
        onClose={onClose}
        onSelectTab={onSelectTab}
        onDebugModeToggle={onDebugModeToggle}
      />,
    );
    expect(container.firstElementChild!.className).toBe("sidemenu-overlay");
  });
});

describe("SideMenu choices", () => {
  it("chooses an entry, also the active one, then asks to close", () => {
    const { onSelectTab, onClose } = renderMenu({ selectedTab: View.About });
    fireEvent.click(screen.getByText("About"));
    expect(onSelectTab).toHaveBeenCalledWith(View.About);
    expect(onSelectTab.mock.invocationCallOrder[0]).toBeLessThan(onClose.mock.invocationCallOrder[0]);
  });

  it("closes from the backdrop only, not from the panel", () => {
    const { container, onClose, onSelectTab } = renderMenu();
    fireEvent.click(container.querySelector(".sidemenu-container")!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(container.querySelector(".sidemenu-backdrop")!);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onSelectTab).not.toHaveBeenCalled();
  });
});

describe("SideMenu debug switch", () => {
  const cases = [
    { selectedTab: View.Logs, hasProfile: true, moveTo: View.NetworkProfile },
    { selectedTab: View.Logs, hasProfile: false, moveTo: View.Landing },
    { selectedTab: View.About, hasProfile: true, moveTo: undefined },
  ];

  it.each(cases)("off on $selectedTab (profile $hasProfile) saves, reports and moves to $moveTo", async ({ selectedTab, hasProfile, moveTo }) => {
    const host = standardHost({ [CONFIG_PATH]: '{"debugModeEnabled":true,"logLevel":3}' });
    const { container, onDebugModeToggle, onSelectTab, onClose } = renderMenu({ selectedTab, hasProfile, debugModeEnabled: true });
    expect(container.querySelector(".sidemenu-debug-badge")!.textContent).toBe("DEBUG");
    const checkbox = screen.getByRole("checkbox") as HTMLInputElement;
    expect(checkbox.checked).toBe(true);
    fireEvent.click(checkbox);
    await act(() => flush(60));
    expect(JSON.parse(host.files.get(CONFIG_PATH)!)).toEqual({ debugModeEnabled: false, logLevel: 3 });
    expect(onDebugModeToggle).toHaveBeenCalledWith(false);
    if (moveTo) expect(onSelectTab).toHaveBeenCalledWith(moveTo);
    else expect(onSelectTab).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("stays on and tells nobody when the save fails", async () => {
    const host = standardHost().fail("plugin:fs|write_text_file", "read-only");
    const unhandled = captureUnhandledRejections();
    try {
      const { onDebugModeToggle, onSelectTab } = renderMenu({ selectedTab: View.Logs, debugModeEnabled: true });
      const checkbox = screen.getByRole("checkbox") as HTMLInputElement;
      fireEvent.click(checkbox);
      await act(() => flush(60));
      await new Promise((resolve) => setImmediate(resolve));
      expect(onDebugModeToggle).not.toHaveBeenCalled();
      expect(onSelectTab).not.toHaveBeenCalled();
      expect(checkbox.checked).toBe(true);
      expect(host.logLines()).toContain("ERROR Failed to save debug config: read-only");
      expect(unhandled.reasons).toEqual(["read-only"]);
    } finally {
      unhandled.restore();
    }
  });
});
