import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { installFakeHost } from "../../test/fakeHost";
import type { UserData } from "../../services/userData";
import InstallView from "./InstallView";

describe("InstallView", () => {
  const cases: { name: string; data: UserData | null; message: string }[] = [
    { name: "a full answer", data: { org_name: "Quenby", nac: { ssid: "Corp" } }, message: "Install the network profile to connect to Corp from Quenby." },
    { name: "no org_name and no ssid", data: { nac: {} }, message: "Install the network profile to connect to Network from your organization." },
    { name: "empty names", data: { org_name: "", nac: { ssid: "" } }, message: "Install the network profile to connect to Network from your organization." },
    { name: "no answer at all", data: null, message: "Install the network profile to connect to Network from your organization." },
  ];
  it.each(cases)("names the network and organisation for $name", ({ data, message }) => {
    render(<InstallView userData={data} onInstall={() => undefined} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Install Network Profile");
    expect(document.querySelector(".onboarding-message")!.textContent).toBe(message);
  });

  it("shows the organisation's logo in its own colours", () => {
    render(<InstallView userData={{ nac: { logo: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==" } }} onInstall={() => undefined} />);
    expect(document.querySelector(".onboarding-logo-image")!.className).toBe("onboarding-logo-image custom-logo");
  });

  it("calls onInstall on a click of Install and starts no work", () => {
    const host = installFakeHost();
    const onInstall = vi.fn();
    render(<InstallView userData={{ nac: { ssid: "Corp" } }} onInstall={onInstall} />);
    const button = screen.getByRole("button", { name: "Install" });
    expect(button.className).toBe("btn btn-primary");
    fireEvent.click(button);
    expect(onInstall).toHaveBeenCalledTimes(1);
    expect(onInstall).toHaveBeenCalledWith();
    expect(host.calls).toEqual([]);
  });
});
