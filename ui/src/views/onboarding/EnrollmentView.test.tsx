import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { StrictMode } from "react";
import { CONFIG_DIR, FakeHost, installFakeHost, standardHost } from "../../test/fakeHost";
import { flush } from "../../test/async";
import type { UserData } from "../../services/userData";
import { EnrollmentService } from "../../services/enrollment";
import EnrollmentView from "./EnrollmentView";
import { PROFILE_PATH } from "../../test/profile";

const CERTS = `${CONFIG_DIR}/certs`;
const UUID = "7d444840-9dc0-41a8-8a49-d6d3a1f0b5c2";
const answer = (nac: Record<string, unknown> = {}, top: Record<string, unknown> = {}): UserData => ({
  org_id: "org-7",
  org_name: "Quenby",
  ...top,
  nac: { ssid: "Corp", name: "Quenby Wi-Fi", signed_cert: "CERT", nac_server_cert: "CA", logo: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==", ...nac },
});
const connected = { code: 0, signal: null, stdout: "WiFi configuration completed successfully\n", stderr: "" };

const settle = () =>
  act(async () => {
    await flush(80);
  });

/**
 * The page on a host whose pkexec runs the root script as far as `run` tells: a run that ends
 * with the connection in place (status 0 or 4) gives it the new set, and, unless `moves` is
 * false, moves the profile waiting there over profile.json as the script does. The user's nmcli
 * tells which set the connection reads.
 */
function page(files: Record<string, string> = { [PROFILE_PATH]: JSON.stringify({ uuid: UUID }) }, run: unknown = connected, moves = true) {
  const host = standardHost(files);
  const runs: { program: string; args: string[] }[] = [];
  let reads: string | null = null;
  host.on("plugin:shell|execute", async (call: { program: string; args: string[] }) => {
    if (call.program === "nmcli") {
      if (reads === null) return { code: 0, signal: null, stdout: "", stderr: "" };
      const block = `connection.uuid:u-corp\n802-1x.client-cert:${reads}/certificate.pem\n802-1x.private-key:${reads}/private.key\n802-1x.ca-cert:${reads}/ca-certificate.pem\n`;
      return { code: 0, signal: null, stdout: call.args[0] === "-g" ? "u-corp\n" : block, stderr: "" };
    }
    runs.push(call);
    const result = (typeof run === "function" ? await run() : run) as { code: number };
    // After pkexec's env, DISPLAY, bash, -c, the script and its name: the script's values.
    const values = call.args.slice(6);
    if (result.code === 0 || result.code === 4) {
      reads = values[8];
      if (moves && values[11] !== "") {
        host.files.set(values[12], host.files.get(values[11])!);
        host.files.delete(values[11]);
      }
    }
    return result;
  });
  return { host, runs, onComplete: vi.fn(), onError: vi.fn() };
}

const errors = (host: FakeHost) => host.logLines().filter((l) => l.startsWith("ERROR"));

describe("EnrollmentView", () => {
  // The key made with this page load's request for the answer.
  let key: string | null;
  beforeEach(() => {
    key = "KEY";
    vi.spyOn(EnrollmentService.prototype, "getPrivateKey").mockImplementation(async () => key);
  });
  afterEach(() => vi.restoreAllMocks());

  it("shows its heading, the organisation's logo and a spinner", async () => {
    page();
    const { container } = render(<EnrollmentView userData={answer()} onComplete={() => undefined} onError={() => undefined} />);
    expect(container.firstElementChild!.className).toBe("onboarding-container enrolling-container");
    expect(container.querySelector(".onboarding-heading")!.textContent).toBe("Configuring WiFi...");
    expect(container.querySelector(".onboarding-message")!.textContent).toBe(
      "Please enter your system password when prompted. This is required to configure the network connection.",
    );
    expect(container.querySelector(".onboarding-logo-image")!.className).toBe("onboarding-logo-image custom-logo");
    expect(container.querySelector(".spinner-container")).not.toBeNull();
    await settle();
  });

  it("configures the connection, stores the profile and completes", async () => {
    const { host, runs, onComplete, onError } = page();
    render(<EnrollmentView userData={answer()} onComplete={onComplete} onError={onError} />);
    await settle();
    expect(runs).toHaveLength(1);
    expect(onComplete).toHaveBeenCalledWith();
    expect(onError).not.toHaveBeenCalled();
    const profile = JSON.parse(host.files.get(PROFILE_PATH)!);
    expect(profile).toMatchObject({ uuid: UUID, orgId: "org-7", orgName: "Quenby", name: "Quenby Wi-Fi", wiFi: { ssid: "Corp", authType: "WPA2" } });
    expect(host.logLines()).toContain("SYSTEM Profile installed: Quenby Wi-Fi");
    expect(errors(host)).toEqual([]);
  });

  it("runs the root script once, in strict mode and after re-renders", async () => {
    const { runs, onComplete } = page();
    const view = render(
      <StrictMode>
        <EnrollmentView userData={answer()} onComplete={onComplete} onError={() => undefined} />
      </StrictMode>,
    );
    view.rerender(
      <StrictMode>
        <EnrollmentView userData={answer({ ssid: "Other" })} onComplete={onComplete} onError={() => undefined} />
      </StrictMode>,
    );
    await settle();
    expect(runs).toHaveLength(1);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it("still completes without org_id, after logging that no profile was made", async () => {
    const { host, onComplete } = page();
    render(<EnrollmentView userData={answer({}, { org_id: undefined })} onComplete={onComplete} onError={() => undefined} />);
    await settle();
    expect(onComplete).toHaveBeenCalled();
    expect(host.files.get(PROFILE_PATH)).toBe(JSON.stringify({ uuid: UUID }));
    expect(errors(host)).toEqual(["ERROR Failed to create network profile"]);
  });

  it("reports a profile that cannot be written as a failure, before the root script runs", async () => {
    const { host, runs, onComplete, onError } = page();
    host.on("plugin:fs|write_text_file", (_body: unknown, options: { headers: { path: string } }) =>
      decodeURIComponent(options.headers.path).endsWith("profile.json") ? Promise.reject("disk full") : null,
    );
    render(<EnrollmentView userData={answer()} onComplete={onComplete} onError={onError} />);
    await settle();
    expect(runs).toEqual([]);
    expect(onComplete).not.toHaveBeenCalled();
    expect(onError).toHaveBeenCalledWith("Failed to save network profile: disk full");
    expect(errors(host).slice(-2)).toEqual(["ERROR Failed to save network profile: disk full", "ERROR WiFi configuration failed: Failed to save network profile: disk full"]);
    expect(host.files.get(PROFILE_PATH)).toBe(JSON.stringify({ uuid: UUID }));
    expect([...host.files.keys()].filter((f) => f.startsWith(`${CERTS}/`))).toEqual([]);
  });

  it("puts the profile in place itself when the script ended before it could", async () => {
    const { host, onComplete } = page(undefined, connected, false);
    render(<EnrollmentView userData={answer()} onComplete={onComplete} onError={() => undefined} />);
    await settle();
    expect(onComplete).toHaveBeenCalled();
    expect(JSON.parse(host.files.get(PROFILE_PATH)!)).toMatchObject({ uuid: UUID, wiFi: { ssid: "Corp" } });
    expect([...host.files.keys()].filter((f) => f.startsWith(`${CERTS}/`)).map((f) => f.split("/").pop())).toEqual([
      "certificate.pem", "private.key", "ca-certificate.pem",
    ]); // prettier-ignore
  });

  it("runs one configuring page's work at a time: a second page waits for the first to end", async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let first = true;
    const { runs } = page(undefined, () => {
      if (!first) return connected;
      first = false;
      return held.then(() => connected);
    });
    const done = [vi.fn(), vi.fn()];
    render(<EnrollmentView userData={answer({ ssid: "First" })} onComplete={done[0]} onError={() => undefined} />);
    await settle();
    render(<EnrollmentView userData={answer({ ssid: "Second" })} onComplete={done[1]} onError={() => undefined} />);
    await settle();
    expect(runs).toHaveLength(1);
    release();
    await settle();
    expect(runs).toHaveLength(2);
    expect(done.map((fn) => fn.mock.calls.length)).toEqual([1, 1]);
    const ssids = runs.map((r) => (r as { args: string[] }).args[7]);
    expect(ssids).toEqual(["First", "Second"]);
  });

  const failures: { name: string; data: UserData | null; key?: null; run?: unknown; shown: string; lines: string[] }[] = [
    { name: "no answer", data: null, shown: "No user data available", lines: ["ERROR ✗ No user data available"] },
    { name: "no key made for the answer", data: answer(), key: null, shown: "Private key not found", lines: ["ERROR Error message: Private key not found"] },
    {
      name: "no signed certificate",
      data: answer({ signed_cert: "" }),
      shown: "Signed certificate not found in user data",
      lines: ["ERROR Error message: Signed certificate not found in user data"],
    },
    {
      name: "no nac",
      data: { org_id: 1 },
      shown: "Signed certificate not found in user data",
      lines: ["ERROR Error message: Signed certificate not found in user data"],
    },
    {
      name: "no ssid",
      data: answer({ ssid: undefined }),
      shown: "NAC configuration or SSID not found",
      lines: ["ERROR Error message: NAC configuration or SSID not found"],
    },
    {
      name: "no server CA",
      data: answer({ nac_server_cert: undefined }),
      shown: "WiFi configuration failed",
      lines: ["ERROR [WiFiService] NAC server certificate (nac_server_cert) not found in user data", "ERROR WiFi configuration failed"],
    },
    {
      name: "polkit refusing",
      data: answer(),
      run: { code: 127, signal: null, stdout: "", stderr: "Error executing command as another user: Not authorized\n" },
      shown: "Not authorized",
      lines: [
        "ERROR Failed to execute privileged command: bash - Error: Not authorized",
        "ERROR ❌ Script execution threw exception: Error: Not authorized",
        "ERROR WiFi configuration failed: Not authorized",
      ],
    },
  ];
  it.each(failures)("reports $name", async ({ data, key: made, run, shown, lines }) => {
    if (made === null) key = null;
    const { host, onComplete, onError } = page(undefined, run ?? connected);
    render(<EnrollmentView userData={data} onComplete={onComplete} onError={onError} />);
    await settle();
    expect(onError).toHaveBeenCalledWith(shown);
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onComplete).not.toHaveBeenCalled();
    expect(errors(host)).toEqual(lines);
  });

  it("shows a host failure before the root script as Unknown error", async () => {
    vi.resetModules();
    const { default: Fresh } = await import("./EnrollmentView");
    const { EnrollmentService: FreshService } = await import("../../services/enrollment");
    vi.spyOn(FreshService.prototype, "getPrivateKey").mockResolvedValue("KEY");
    const host = installFakeHost(new FakeHost().useMemoryFs().useLogging().fail("plugin:path|resolve_directory", "no home"));
    const onError = vi.fn();
    render(<Fresh userData={answer()} onComplete={() => undefined} onError={onError} />);
    await settle();
    expect(onError).toHaveBeenCalledWith("Unknown error");
    expect(errors(host)).toEqual(["ERROR Failed to load network profile: no home", "ERROR Error message: no home"]);
  });

  it("reports a failure to the layout even when no line can be written", async () => {
    const { host, onError } = page(undefined, { code: 127, signal: null, stdout: "", stderr: "Not authorized\n" });
    host.fail("plugin:log|log", "log service down");
    render(<EnrollmentView userData={answer()} onComplete={() => undefined} onError={onError} />);
    await settle();
    expect(onError).toHaveBeenCalledTimes(1);
  });
});
