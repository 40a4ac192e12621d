import { describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { StrictMode } from "react";
import { standardHost } from "../../test/fakeHost";
import { flush } from "../../test/async";
import { tokenFor, fakeEnrollmentServer, fakeOpenssl } from "../../test/onboardingHost";
import { defaultLogoPath } from "../../constants/assets";
import type { UserData } from "../../services/userData";
import DownloadingView from "./DownloadingView";

const TOKEN = tokenFor({ email: "ann@quenby.example" });
const OTHER = tokenFor({ email: "bob@quenby.example" });
const address = (token: string) => `https://enroll.test.tessaly.cloud/api/v1/mobile/enroll/${token}`;
const answer: UserData = { org_id: 1, org_name: "Quenby", nac: { ssid: "Corp", logo: "https://cdn.example/l.png" } };

const settle = () =>
  act(async () => {
    await flush(80);
  });

function page(server: Parameters<typeof fakeEnrollmentServer>[1] = { body: answer }) {
  const host = standardHost();
  fakeOpenssl(host);
  const exchanges = fakeEnrollmentServer(host, server);
  const onComplete = vi.fn();
  const onError = vi.fn();
  return { host, exchanges, onComplete, onError };
}

describe("DownloadingView", () => {
  it("shows its heading, the default logo and a spinner, and reports the answer", async () => {
    const { exchanges, onComplete, onError } = page();
    const { container } = render(<DownloadingView enrollmentUrl={address(TOKEN)} jwtToken={TOKEN} onComplete={onComplete} onError={onError} />);
    expect(container.firstElementChild!.className).toBe("onboarding-container downloading-container");
    expect(container.querySelector(".onboarding-heading")!.textContent).toBe("Downloading Network Profile");
    expect(container.querySelector(".onboarding-message")!.textContent).toBe("Please wait...");
    expect(container.querySelector(".onboarding-logo-image")!.getAttribute("src")).toBe(defaultLogoPath);
    expect(container.querySelector(".onboarding-action .spinner-container")!.getAttribute("style")).toContain("width: 120px");
    await settle();
    expect(exchanges).toHaveLength(1);
    expect(onComplete).toHaveBeenCalledWith(answer);
    expect(onError).not.toHaveBeenCalled();
  });

  it("starts its work once, in strict mode and whatever properties follow", async () => {
    const { exchanges, onComplete } = page();
    const view = render(
      <StrictMode>
        <DownloadingView enrollmentUrl={address(TOKEN)} jwtToken={TOKEN} onComplete={onComplete} onError={() => undefined} />
      </StrictMode>,
    );
    view.rerender(
      <StrictMode>
        <DownloadingView enrollmentUrl={address(OTHER)} jwtToken={OTHER} onComplete={() => undefined} onError={() => undefined} />
      </StrictMode>,
    );
    await settle();
    expect(exchanges.map((e) => e.url)).toEqual([address(TOKEN)]);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it("reports the message of a failure raised as an error", async () => {
    const { host, onComplete, onError } = page({ status: 403, statusText: "Forbidden", body: "no" });
    render(<DownloadingView enrollmentUrl={address(TOKEN)} jwtToken={TOKEN} onComplete={onComplete} onError={onError} />);
    await settle();
    expect(onError).toHaveBeenCalledWith("Enrollment failed: 403 Forbidden");
    expect(host.logLines().at(-1)).toBe("ERROR Error message: Enrollment failed: 403 Forbidden");
    expect(onComplete).not.toHaveBeenCalled();
  });

  it("shows a host failure as Unknown error and logs it without the token", async () => {
    const { host, onError } = page({ failure: "url not allowed on the configured scope: {url}" });
    render(<DownloadingView enrollmentUrl={address(TOKEN)} jwtToken={TOKEN} onComplete={() => undefined} onError={onError} />);
    await settle();
    expect(onError).toHaveBeenCalledWith("Unknown error");
    expect(host.logLines().at(-1)).toBe(`ERROR Error message: url not allowed on the configured scope: ${address("***")}`);
    expect(host.logLines().join("\n")).not.toContain(TOKEN);
  });

  it("reports a failure to the layout even when no line can be written", async () => {
    const { host, onError } = page({ status: 500, statusText: "Internal Server Error", body: "" });
    host.fail("plugin:log|log", "log service down");
    render(<DownloadingView enrollmentUrl={address(TOKEN)} jwtToken={TOKEN} onComplete={() => undefined} onError={onError} />);
    await settle();
    expect(onError).toHaveBeenCalledWith("Unknown error");
  });
});
