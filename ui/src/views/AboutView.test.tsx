import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { CONFIG_DIR, CONFIG_PATH, standardHost, type FakeHost } from "../test/fakeHost";
import { captureUnhandledRejections, deferred, flush } from "../test/async";
import AboutView from "./AboutView";
import AboutItem from "../components/AboutItem";
import { copyIconPath, tickIconPath } from "../constants/assets";
import { PROFILE_PATH } from "../test/profile";
import { uninstallCommandLine } from "../services/uninstall";
import { CONNECTION_LOCK } from "../services/programConnections";

const fullProfile = {
  uuid: "6f1c2a3e-9d7b-4c55-8e21-0a9b8c7d6e5f",
  orgId: 4711,
  orgName: "Quenby Ltd",
  identity: "ada@quenby.example",
  name: "Quenby Wi-Fi",
  wiFi: { ssid: "Quenby", authType: "EAP-TLS" },
};

let clipboard: string[];
let versionJson: () => Promise<unknown>;

beforeEach(() => {
  clipboard = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: (text: string) => (clipboard.push(text), Promise.resolve()) },
  });
  versionJson = async () => ({ version: "1.0.0", buildNumber: 2 });
  vi.stubGlobal("fetch", async (url: string) => {
    expect(url).toBe("/version.json");
    const document = await versionJson();
    return { json: async () => document };
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const settle = () => act(async () => void (await flush(60)));

async function open(files: Record<string, string> = {}, debugModeEnabled = false, host?: FakeHost) {
  const h = (host ?? standardHost(files)).on("plugin:app|version", "1.0.0");
  const onDebugModeChange = vi.fn();
  const view = render(<AboutView debugModeEnabled={debugModeEnabled} onDebugModeChange={onDebugModeChange} />);
  await settle();
  return { host: h, onDebugModeChange, view };
}

const rows = () =>
  [...document.querySelectorAll(".about-details .about-item")].map((item) => [
    item.querySelector(".about-label")!.textContent,
    item.querySelector(".about-value")!.textContent,
    item.querySelector(".copy-button") !== null,
  ]);

describe("AboutView rows", () => {
  const shapes: { name: string; profile: string | null; rows: [string, string][] }[] = [
    {
      name: "a full profile",
      profile: JSON.stringify(fullProfile),
      rows: [
        ["UUID", fullProfile.uuid],
        ["Identity", "ada@quenby.example"],
        ["Org Name", "Quenby Ltd"],
        ["Org ID", "4711"],
      ],
    },
    {
      name: "a profile without an identity",
      profile: JSON.stringify({ ...fullProfile, identity: undefined }),
      rows: [
        ["UUID", fullProfile.uuid],
        ["Org Name", "Quenby Ltd"],
        ["Org ID", "4711"],
      ],
    },
    {
      name: "a profile with empty members",
      profile: JSON.stringify({ ...fullProfile, identity: "", orgName: "", orgId: null }),
      rows: [["UUID", fullProfile.uuid]],
    },
    {
      name: "a hand-edited profile: texts of another type, an org id without a text form",
      profile: JSON.stringify({ ...fullProfile, uuid: 7, identity: { x: 1 }, orgId: { toString: 1 } }),
      rows: [["Org Name", "Quenby Ltd"]],
    },
    { name: "no profile", profile: null, rows: [] },
    { name: "the JSON value null", profile: "null", rows: [] },
    { name: "a profile that is not JSON", profile: "{oops", rows: [] },
  ];

  it.each(shapes)("shows the version and the rows of $name", async ({ profile, rows: expected }) => {
    await open(profile === null ? {} : { [PROFILE_PATH]: profile });
    expect(document.querySelector(".about-heading")!.textContent).toBe("About");
    expect(rows()).toEqual([["Version", "1.0.0 (2)", false], ...expected.map(([label, value]) => [label, value, true])]);
  });

  // version.json -> the version row
  const versions: { name: string; json: () => Promise<unknown>; shown: string }[] = [
    { name: "a build number", json: async () => ({ buildNumber: 2 }), shown: "1.0.0 (2)" },
    { name: "no build number", json: async () => ({ version: "1.0.0" }), shown: "1.0.0" },
    { name: "build number 0", json: async () => ({ buildNumber: 0 }), shown: "1.0.0" },
    { name: "version.json not loadable", json: () => Promise.reject(new TypeError("Load failed")), shown: "1.0.0" },
    { name: "version.json not JSON", json: () => Promise.reject(new SyntaxError("Unexpected token")), shown: "1.0.0" },
  ];

  it.each(versions)("shows the version with $name", async ({ json, shown }) => {
    versionJson = json;
    await open();
    expect(rows()[0]).toEqual(["Version", shown, false]);
  });

  it("shows Loading... first and Unknown alone when the version request fails", async () => {
    const host = standardHost();
    const version = deferred<string>();
    host.on("plugin:app|version", () => version.promise);
    render(<AboutView debugModeEnabled={false} onDebugModeChange={() => undefined} />);
    expect(rows()[0]).toEqual(["Version", "Loading...", false]);
    await act(async () => {
      version.reject("app service down");
      await flush(60);
    });
    expect(rows()[0]).toEqual(["Version", "Unknown", false]);
  });
});

describe("AboutView copy", () => {
  it("copies a value, shows the tick and the message for 1000 ms", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await open({ [PROFILE_PATH]: JSON.stringify(fullProfile) });
    const copyButtons = () => [...document.querySelectorAll<HTMLButtonElement>(".copy-button")];
    const icons = () => copyButtons().map((b) => b.querySelector("img")!.getAttribute("alt"));

    act(() => void fireEvent.click(copyButtons()[0]));
    expect(clipboard).toEqual([fullProfile.uuid]);
    expect(icons()).toEqual(["Copied", "Copy", "Copy", "Copy"]);
    expect(copyButtons()[0].querySelector("img")!.getAttribute("src")).toBe(tickIconPath);
    expect(copyButtons()[1].querySelector("img")!.getAttribute("src")).toBe(copyIconPath);
    expect(document.querySelector(".copied-message")!.textContent).toBe("UUID copied successfully");

    // A second copy 500 ms later: the first copy's timer ends both at 1000 ms.
    act(() => void vi.advanceTimersByTime(500));
    act(() => void fireEvent.click(copyButtons()[3]));
    expect(clipboard).toEqual([fullProfile.uuid, "4711"]);
    expect(icons()).toEqual(["Copy", "Copy", "Copy", "Copied"]);
    expect(document.querySelector(".copied-message")!.textContent).toBe("Org Id copied successfully");
    act(() => void vi.advanceTimersByTime(500));
    expect(icons()).toEqual(["Copy", "Copy", "Copy", "Copy"]);
    expect(document.querySelector(".copied-message")).toBeNull();
  });

  it("shows the feedback even when the clipboard refuses", async () => {
    const rejections = captureUnhandledRejections();
    try {
      Object.defineProperty(navigator, "clipboard", { configurable: true, value: undefined });
      await open({ [PROFILE_PATH]: JSON.stringify(fullProfile) });
      act(() => void fireEvent.click(document.querySelectorAll(".copy-button")[2]));
      expect(document.querySelector(".copied-message")!.textContent).toBe("Org name copied successfully");
      await flush(10);
      await new Promise((resolve) => setTimeout(resolve, 5));
      expect(rejections.reasons).toHaveLength(1);
      expect(rejections.reasons[0]).toBeInstanceOf(TypeError);
    } finally {
      rejections.restore();
    }
  });
});

describe("AboutItem", () => {
  it("passes a click on the value to onClick, never a click on the label or the copy button", () => {
    const onClick = vi.fn();
    const onCopy = vi.fn();
    render(<AboutItem label="UUID" value="u-1" showCopy onCopy={onCopy} isCopied={false} onClick={onClick} />);
    fireEvent.click(screen.getByText("UUID"));
    fireEvent.click(screen.getByRole("button"));
    expect([onClick.mock.calls.length, onCopy.mock.calls.length]).toEqual([0, 1]);
    fireEvent.click(screen.getByText("u-1"));
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});

describe("the debug-mode gesture", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));

  const version = () => document.querySelector(".about-details .about-item .about-value")!;
  const clickVersion = async (times: number, apart = 100) => {
    for (let i = 0; i < times; i++) {
      act(() => void fireEvent.click(version()));
      if (apart > 0) await act(async () => void vi.advanceTimersByTime(apart));
    }
    await settle();
  };
  const notice = () => document.querySelector(".debug-dialog-overlay");
  const saved = (host: FakeHost) => host.files.get(CONFIG_PATH);

  it("seven clicks switch debug mode on, save it and open the notice, which only OK closes", async () => {
    const { host, onDebugModeChange } = await open();
    await clickVersion(6);
    expect(onDebugModeChange).not.toHaveBeenCalled();
    expect(notice()).toBeNull();
    await clickVersion(1);
    expect(onDebugModeChange.mock.calls).toEqual([[true]]);
    expect(JSON.parse(saved(host)!)).toEqual({ debugModeEnabled: true, logLevel: 2 });
    expect(host.logLines()).toEqual(["INFO Debug config saved successfully"]);

    expect(notice()!.querySelector(".debug-dialog-icon")!.getAttribute("alt")).toBe("Tessaly");
    expect(notice()!.querySelector(".debug-dialog-text")!.textContent).toBe("Debug Mode Enabled");
    act(() => void fireEvent.click(notice()!.querySelector(".debug-dialog-backdrop")!));
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(notice()).not.toBeNull();
    act(() => void fireEvent.click(screen.getByRole("button", { name: "OK" })));
    expect(notice()).toBeNull();
  });

  it("counts clicks 1999 ms apart", async () => {
    const { onDebugModeChange } = await open();
    await clickVersion(7, 1999);
    expect(onDebugModeChange).toHaveBeenCalledWith(true);
  });

  it("starts the count again after a pause of more than 2000 ms", async () => {
    const { onDebugModeChange } = await open();
    await clickVersion(6, 0);
    await act(async () => void vi.advanceTimersByTime(2001));
    await clickVersion(6);
    expect(onDebugModeChange).not.toHaveBeenCalled();
    await clickVersion(1);
    expect(onDebugModeChange).toHaveBeenCalledWith(true);
  });

  it("counts clicks made while the version still reads Loading...", async () => {
    const host = standardHost();
    host.on("plugin:app|version", () => new Promise(() => undefined));
    const onDebugModeChange = vi.fn();
    render(<AboutView debugModeEnabled={false} onDebugModeChange={onDebugModeChange} />);
    expect(version().textContent).toBe("Loading...");
    await clickVersion(7, 0);
    expect(onDebugModeChange).toHaveBeenCalledWith(true);
  });

  it("does nothing while debug mode is already on", async () => {
    const { host, onDebugModeChange } = await open({}, true);
    await clickVersion(10, 0);
    expect(onDebugModeChange).not.toHaveBeenCalled();
    expect(notice()).toBeNull();
    expect(saved(host)).toBeUndefined();
  });

  it("after a failing save keeps the count, tells no one, and the next click tries again", async () => {
    const rejections = captureUnhandledRejections();
    try {
      const { host, onDebugModeChange } = await open();
      host.failOnce("plugin:fs|write_text_file", "disk full");
      await clickVersion(7, 0);
      await act(async () => void (await new Promise((resolve) => setImmediate(resolve))));
      expect(onDebugModeChange).not.toHaveBeenCalled();
      expect(notice()).toBeNull();
      expect(host.logLines().at(-1)).toBe("ERROR Failed to save debug config: disk full");
      expect(rejections.reasons).toEqual(["disk full"]);

      // No reset timer is pending: long after, one click is enough.
      await act(async () => void vi.advanceTimersByTime(10000));
      await clickVersion(1, 0);
      expect(onDebugModeChange.mock.calls).toEqual([[true]]);
      expect(notice()).not.toBeNull();
    } finally {
      rejections.restore();
    }
  });

  it("starts from zero when the page is shown again", async () => {
    const { view, onDebugModeChange } = await open();
    await clickVersion(3);
    view.unmount();
    const again = await open();
    await clickVersion(6);
    expect(onDebugModeChange).not.toHaveBeenCalled();
    expect(again.onDebugModeChange).not.toHaveBeenCalled();
    await clickVersion(1);
    expect(again.onDebugModeChange).toHaveBeenCalledWith(true);
  });
});

describe("AboutView uninstall", () => {
  function uninstallHost(pkexecCode: number) {
    return standardHost({ [PROFILE_PATH]: JSON.stringify(fullProfile) })
      .on("plugin:shell|execute", (args: { program: string; args: string[] }) =>
        args.program === "which"
          ? { code: args.args[0] === "apt" ? 0 : 1, signal: null, stdout: "", stderr: "" }
          : { code: pkexecCode, signal: null, stdout: "", stderr: pkexecCode ? "E: dpkg was interrupted\n" : "" },
      )
      .on("plugin:window|close", null);
  }

  it("opens the dialog from the button and closes the window after a successful uninstall", async () => {
    const { host } = await open({}, false, uninstallHost(0));
    expect(document.querySelector(".uninstall-section .uninstall-label")!.textContent).toBe("Remove Tessaly Client");
    expect(document.querySelector(".dialog-overlay")).toBeNull();
    act(() => void fireEvent.click(screen.getByRole("button", { name: "Uninstall" })));
    expect(document.querySelector(".dialog-overlay")).not.toBeNull();
    act(() => void fireEvent.click(document.querySelector(".dialog-actions .uninstall-button")!));
    await settle();
    const root = host.callsTo("plugin:shell|execute").find((c) => (c.args as { program: string }).program === "pkexec");
    expect((root!.args as { args: string[] }).args.at(-1)).toBe(
      uninstallCommandLine("apt", { certsDirectory: `${CONFIG_DIR}/certs`, ssid: "Quenby", lockPath: CONNECTION_LOCK }, CONFIG_DIR),
    );
    expect(host.callsTo("plugin:window|close")).toEqual([{ cmd: "plugin:window|close", args: { label: "main" } }]);
    expect(document.querySelector(".dialog-overlay")).toBeNull();
  });

  it("keeps the page and the window when the uninstall fails, and shows the dialog's own text", async () => {
    const { host } = await open({}, false, uninstallHost(100));
    act(() => void fireEvent.click(screen.getByRole("button", { name: "Uninstall" })));
    act(() => void fireEvent.click(document.querySelector(".dialog-actions .uninstall-button")!));
    await settle();
    expect(document.querySelector(".dialog-error")!.textContent).toBe("Uninstall failed. Please try again.");
    expect(host.callsTo("plugin:window|close")).toEqual([]);
    expect(host.logLines().at(-1)).toBe("ERROR Uninstall failed: Uninstall failed with exit code 100: E: dpkg was interrupted\n");
  });
});
