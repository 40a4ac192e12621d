import { afterEach, describe, expect, it } from "vitest";
import { act, render, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { standardHost } from "./test/fakeHost";
import { flush } from "./test/async";
import { PROFILE_PATH, sampleProfile } from "./test/profile";
import App from "./App";

const LINK = "tessalyclient://enroll.quenby.example/api/v1/mobile/enroll/eyJhbGciOi.eyJlbWFpbCI6.sig";

function host(current: string[] | null = null) {
  return standardHost()
    .on("plugin:shell|execute", { code: 0, signal: null, stdout: "OS: Test", stderr: "" })
    .on("plugin:deep-link|get_current", current);
}

const settle = () =>
  act(async () => {
    await flush(60);
    await new Promise((resolve) => setTimeout(resolve, 1));
    await flush(60);
  });

const page = () => document.querySelector(".page-transition")!.firstElementChild!.className;

describe("App", () => {
  const saved = { ...console };
  afterEach(() => Object.assign(console, saved));

  it("runs the start-up once, also in strict mode, and blocks the context menu until unmounted", async () => {
    const fake = host();
    const view = render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await settle();
    expect(document.querySelector(".app > .app-layout")).not.toBeNull();
    expect(fake.systemLines.filter((l) => l === "TessalyClient launched")).toHaveLength(1);
    expect(fake.callsTo("plugin:deep-link|get_current")).toHaveLength(1);

    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.querySelector(".titlebar")!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);

    view.unmount();
    const after = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(after);
    expect(after.defaultPrevented).toBe(false);
  });

  it("starts onboarding with the launch link", async () => {
    host([LINK]);
    render(<App />);
    await waitFor(() => expect(page()).toBe("onboarding-container downloading-container"));
  });

  it("starts onboarding with a link handed over by a second launch", async () => {
    const fake = host();
    render(<App />);
    await settle();
    expect(page()).toBe("landing-container");
    act(() => fake.emit("deep-link-received", LINK));
    await waitFor(() => expect(page()).toBe("onboarding-container downloading-container"));
  });

  it("logs an enrollment link that cannot be parsed and stays where it is", async () => {
    const fake = host(["https://enroll.quenby.example/api/v1/mobile/enroll/tok"]);
    render(<App />);
    await waitFor(() => expect(fake.logLines()).toContain("ERROR Failed to parse enrollment URL"));
    await settle();
    expect(page()).toBe("landing-container");
  });

  it("logs a failed deep-link set-up", async () => {
    const fake = host().fail("plugin:deep-link|get_current", "deep-link service missing");
    render(<App />);
    await waitFor(() =>
      expect(fake.logLines()).toContain("ERROR Failed to initialize deep link handler: deep-link service missing"),
    );
    expect(page()).toBe("landing-container");
  });

  it("shows the Network Profiles page for a hand-edited profile with objects for texts", async () => {
    const fake = host().on("get_wifi_status", { connected: false, ssid: null });
    const edited = { ...sampleProfile, orgName: { x: 1 }, wiFi: { ssid: { x: 1 }, authType: "WPA2" } };
    fake.files.set(PROFILE_PATH, JSON.stringify(edited));
    render(<App />);
    await waitFor(() => expect(page()).toBe("networks-container"), { timeout: 10000 });
    await waitFor(() => expect(document.querySelector(".profile-cell .profile-name")!.textContent).toBe("Corp Wi-Fi"));
    expect(document.querySelector(".network-ssid")!.textContent).toBe("");
  });
});
