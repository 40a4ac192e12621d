import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { deferred, type Deferred } from "../test/async";
import UninstallDialog from "./UninstallDialog";
import type { UninstallOptions } from "../services/uninstall";

const failure = "Uninstall failed. Please try again.";

function setup(isOpen = true) {
  const onClose = vi.fn();
  const confirmations: { options: UninstallOptions; answer: Deferred<void> }[] = [];
  const onConfirm = vi.fn((options: UninstallOptions) => {
    const answer = deferred<void>();
    confirmations.push({ options, answer });
    return answer.promise;
  });
  const view = render(<UninstallDialog isOpen={isOpen} onClose={onClose} onConfirm={onConfirm} />);
  const rerender = (open: boolean) => view.rerender(<UninstallDialog isOpen={open} onClose={onClose} onConfirm={onConfirm} />);
  return { onClose, onConfirm, confirmations, rerender, container: view.container };
}

const overlay = () => document.querySelector(".dialog-overlay");
const toggle = () => screen.getByRole("switch");
const click = (element: Element) => act(() => void fireEvent.click(element));
const cancel = () => click(screen.getByRole("button", { name: "Cancel" }));
const confirm = () => click(screen.getByRole("button", { name: "Uninstall" }));
const elapse = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const settle = async (answer: Deferred<void>, outcome: "resolve" | "reject") => {
  await act(async () => {
    if (outcome === "resolve") answer.resolve();
    else answer.reject(new Error("Uninstall failed: Not authorized"));
    await Promise.resolve();
  });
};

/** Which of the dialog's states the screen shows. */
function state(): string {
  const o = overlay();
  if (!o) return "closed";
  if (o.classList.contains("closing")) return "closing";
  if (document.querySelector(".dialog-loading")) return "uninstalling";
  return document.querySelector(".dialog-error") ? "idle with error" : "idle";
}

describe("UninstallDialog", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows nothing while closed", () => {
    setup(false);
    expect(state()).toBe("closed");
  });

  it("shows the texts, the switch on, Cancel and Uninstall when opened", () => {
    setup();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Uninstall Tessaly Client?");
    expect(document.querySelector(".dialog-title")).not.toBeNull();
    expect(document.querySelector(".dialog-message")!.textContent).toBe(
      "This will permanently remove Tessaly Client from your system. This action cannot be undone.",
    );
    expect(document.querySelector(".dialog-options .toggle-label")!.textContent).toBe("Clean uninstall (remove all app data)");
    expect(toggle().getAttribute("aria-checked")).toBe("true");
    expect(document.querySelector(".dialog-actions .dialog-button.cancel-button")!.textContent).toBe("Cancel");
    const uninstall = document.querySelector(".dialog-actions .dialog-button.uninstall-button")!;
    expect(uninstall.textContent).toBe("Uninstall");
    expect(uninstall.querySelector("img.button-icon")!.getAttribute("alt")).toBe("");
    expect(document.querySelector(".dialog-spacer")).not.toBeNull();
    expect(state()).toBe("idle");
  });

  it("confirms with the switch as it stands and removes profiles always", async () => {
    const { confirmations } = setup();
    click(toggle());
    expect(toggle().getAttribute("aria-checked")).toBe("false");
    confirm();
    expect(confirmations.map((c) => c.options)).toEqual([{ removeProfiles: true, cleanUninstall: false }]);
  });

  it("while uninstalling shows the progress row and ignores the overlay; a success changes nothing", async () => {
    const { confirmations, onClose } = setup();
    confirm();
    expect(state()).toBe("uninstalling");
    expect(document.querySelector(".dialog-loading .loading-spinner")).not.toBeNull();
    expect(document.querySelector(".dialog-loading .loading-text")!.textContent).toBe("Uninstalling...");
    expect(document.querySelector(".dialog-options")).toBeNull();
    expect(document.querySelector(".dialog-actions")).toBeNull();
    click(overlay()!);
    elapse(1000);
    expect(onClose).not.toHaveBeenCalled();
    await settle(confirmations[0].answer, "resolve");
    expect(state()).toBe("uninstalling");
    expect(confirmations).toHaveLength(1);
  });

  it("after a failure shows its own text and lets the user try again or cancel", async () => {
    const { confirmations, onClose } = setup();
    confirm();
    await settle(confirmations[0].answer, "reject");
    expect(state()).toBe("idle with error");
    expect(document.querySelector(".dialog-error")!.textContent).toBe(failure);
    expect(toggle().getAttribute("aria-checked")).toBe("true");

    confirm();
    expect(state()).toBe("uninstalling");
    expect(document.querySelector(".dialog-error")).toBeNull();
    await settle(confirmations[1].answer, "reject");

    cancel();
    expect(state()).toBe("closing");
    expect(document.querySelector(".dialog-container")!.classList.contains("closing")).toBe(true);
    elapse(299);
    expect(onClose).not.toHaveBeenCalled();
    elapse(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("closes after 300 ms from a click on the overlay, not from one inside the panel, and keeps the switch", () => {
    const { onClose, rerender } = setup();
    click(toggle());
    click(document.querySelector(".dialog-container")!);
    click(document.querySelector(".dialog-message")!);
    elapse(1000);
    expect(onClose).not.toHaveBeenCalled();

    click(overlay()!);
    expect(state()).toBe("closing");
    // Shown while closing even once the parent has marked it closed.
    rerender(false);
    expect(state()).toBe("closing");
    elapse(300);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(state()).toBe("closed");

    rerender(true);
    expect(state()).toBe("idle");
    expect(toggle().getAttribute("aria-checked")).toBe("false");
  });

  it("while closing ignores further close requests and a confirmation", () => {
    const { onClose, onConfirm } = setup();
    cancel();
    click(overlay()!);
    confirm();
    elapse(300);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("clears the error when it closes", async () => {
    const { confirmations, rerender } = setup();
    confirm();
    await settle(confirmations[0].answer, "reject");
    cancel();
    elapse(300);
    rerender(false);
    rerender(true);
    expect(state()).toBe("idle");
  });
});
