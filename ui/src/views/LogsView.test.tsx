import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { CONFIG_DIR, CONFIG_PATH, standardHost, type FakeHost } from "../test/fakeHost";
import { captureUnhandledRejections, deferred, flush } from "../test/async";
import LogsView, { getLogLevelLabel, todaysLogFile } from "./LogsView";
import { copyIconPath, tickIconPath } from "../constants/assets";

const LOGS_DIR = `${CONFIG_DIR}/logs`;
const NOW = new Date(2026, 2, 7, 12, 0, 0);
const todaysFile = `${LOGS_DIR}/logs_20260307.txt`;
const tomorrowsFile = `${LOGS_DIR}/logs_20260308.txt`;

let clipboard: string[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"], now: NOW });
  clipboard = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: (text: string) => (clipboard.push(text), Promise.resolve()) },
  });
});
afterEach(() => vi.useRealTimers());

const settle = () => act(async () => void (await flush(60)));
const elapse = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    await flush(60);
  });

async function open(files: Record<string, string> = {}, host?: FakeHost) {
  const h = host ?? standardHost(files);
  const view = render(<LogsView />);
  await settle();
  return { host: h, view };
}

const shownText = () => document.querySelector(".logs-console-text")?.textContent ?? null;
const levelButton = () => document.querySelector<HTMLButtonElement>(".logs-level-button")!;
const options = () => [...document.querySelectorAll(".logs-level-option")];
const reads = (host: FakeHost) => host.callsTo("plugin:fs|read_text_file").filter((c) => (c.args as { path: string }).path !== CONFIG_PATH);
const appLogsSwitch = () => screen.getByRole("checkbox", { name: "App Logs" });

describe("getLogLevelLabel and the day's file", () => {
  it("labels the three levels and nothing else", () => {
    expect([1, 2, 3, 0, 4, "2", null].map(getLogLevelLabel)).toEqual(["Error", "Info", "Debug", undefined, undefined, undefined, undefined]);
  });

  it("names the file by the local date, as the host does", () => {
    expect(todaysLogFile("/l", new Date(2026, 0, 5, 0, 0, 1))).toBe("/l/logs_20260105.txt");
    expect(todaysLogFile("/l", new Date(2026, 11, 31, 23, 59, 59))).toBe("/l/logs_20261231.txt");
  });
});

describe("LogsView", () => {
  it("shows the page's texts and today's log, read again every 5000 ms", async () => {
    const { host } = await open({ [CONFIG_PATH]: '{"debugModeEnabled":true,"logLevel":3}', [todaysFile]: "[23:59:57][INFO] first\n" });
    expect(document.querySelector(".logs-heading")!.textContent).toBe("Logs");
    expect(document.querySelector(".logs-level-label")!.textContent).toBe("Log Level");
    expect(document.querySelector(".logs-console-label")!.textContent).toBe("App Logs");
    expect(document.querySelector(".logs-copy-label")!.textContent).toBe("Copy Logs");
    expect(levelButton().textContent).toBe("Debug");
    expect(shownText()).toBe("[23:59:57][INFO] first\n");
    expect(reads(host)).toHaveLength(1);

    host.files.set(todaysFile, "[23:59:57][INFO] first\n[23:59:59][INFO] second\n");
    await elapse(4999);
    expect(reads(host)).toHaveLength(1);
    await elapse(1);
    expect(reads(host)).toHaveLength(2);
    expect(shownText()).toBe("[23:59:57][INFO] first\n[23:59:59][INFO] second\n");
  });

  it("after midnight reads the new day's file, or says there is none yet", async () => {
    vi.setSystemTime(new Date(2026, 2, 7, 23, 59, 58));
    const { host } = await open({ [todaysFile]: "yesterday" });
    expect(shownText()).toBe("yesterday");
    await elapse(5000);
    expect(shownText()).toBe("No logs available for today");
    host.files.set(tomorrowsFile, "today");
    await elapse(5000);
    expect(shownText()).toBe("today");
  });

  // the day's file -> the text shown, and what the page logged
  const notices: { name: string; files: Record<string, string>; fail?: [string, string]; shown: string; logged: string[] }[] = [
    { name: "no file today", files: {}, shown: "No logs available for today", logged: [] },
    { name: "an empty file", files: { [todaysFile]: "" }, shown: "No logs available", logged: [] },
    {
      name: "a file that cannot be read",
      files: { [todaysFile]: "x" },
      fail: ["plugin:fs|read_text_file", "permission denied"],
      shown: "No logs available",
      logged: [`ERROR Failed to read file ${todaysFile}: permission denied`],
    },
    {
      name: "no storage paths",
      files: {},
      fail: ["plugin:path|resolve_directory", "no configuration directory"],
      shown: "Error reading logs",
      logged: [],
    },
  ];

  it.each(notices)("says so for $name", async ({ files, fail, shown, logged }) => {
    vi.resetModules();
    // A fresh module graph: the storage paths of earlier cases are cached.
    const { default: FreshLogsView } = await import("./LogsView");
    const host = standardHost(files);
    if (fail) host.fail(...fail);
    render(<FreshLogsView />);
    await settle();
    expect(shownText()).toBe(shown);
    expect(host.logLines().filter((l) => !l.includes("debug config"))).toEqual(logged);
  });

  it("shows No logs yet... and the level Info before anything is loaded, and without config.json", async () => {
    const host = standardHost();
    const config = deferred<boolean>();
    host.on("plugin:fs|exists", () => config.promise);
    render(<LogsView />);
    expect(shownText()).toBe("No logs yet...");
    expect(levelButton().textContent).toBe("Info");
    await act(async () => {
      config.resolve(false);
      await flush(60);
    });
    expect(levelButton().textContent).toBe("Info");
    expect(shownText()).toBe("No logs available for today");
  });

  it("shows no label and marks no level for a stored level outside 1 to 3", async () => {
    await open({ [CONFIG_PATH]: '{"logLevel":7}' });
    expect(levelButton().textContent).toBe("");
    act(() => void fireEvent.click(levelButton()));
    expect(options().map((o) => [o.textContent, o.className])).toEqual([
      ["Error", "logs-level-option "],
      ["Info", "logs-level-option "],
      ["Debug", "logs-level-option "],
    ]);
  });

  it("stops reading while App Logs is off and reads at once when it is on again", async () => {
    const { host } = await open({ [todaysFile]: "before" });
    act(() => void fireEvent.click(appLogsSwitch()));
    expect(document.querySelector(".logs-copy-section")).toBeNull();
    expect(document.querySelector(".logs-console")).toBeNull();
    host.files.set(todaysFile, "after");
    await elapse(20000);
    expect(reads(host)).toHaveLength(1);

    act(() => void fireEvent.click(appLogsSwitch()));
    // The last text shows at once, and the new read follows.
    expect(shownText()).toBe("before");
    await settle();
    expect(reads(host)).toHaveLength(2);
    expect(shownText()).toBe("after");
  });

  it("stops reading when the page closes", async () => {
    const { host, view } = await open({ [todaysFile]: "x" });
    view.unmount();
    await elapse(20000);
    expect(reads(host)).toHaveLength(1);
  });

  it("copies the shown text and shows the tick for 1000 ms", async () => {
    await open({ [todaysFile]: "line one\nline two\n" });
    const icon = () => document.querySelector(".logs-copy-button img")!;
    expect([icon().getAttribute("src"), icon().getAttribute("alt")]).toEqual([copyIconPath, "Copy"]);
    act(() => void fireEvent.click(document.querySelector(".logs-copy-button")!));
    expect(clipboard).toEqual(["line one\nline two\n"]);
    expect([icon().getAttribute("src"), icon().getAttribute("alt")]).toEqual([tickIconPath, "Copied"]);
    await elapse(999);
    expect(icon().getAttribute("alt")).toBe("Copied");
    await elapse(1);
    expect(icon().getAttribute("alt")).toBe("Copy");
  });

  it("copies the empty text while nothing has been read, and shows the tick when the clipboard refuses", async () => {
    const rejections = captureUnhandledRejections();
    try {
      const host = standardHost();
      host.on("plugin:fs|exists", () => new Promise(() => undefined));
      render(<LogsView />);
      Object.defineProperty(navigator, "clipboard", {
        configurable: true,
        value: { writeText: (text: string) => (clipboard.push(text), Promise.reject(new DOMException("denied", "NotAllowedError"))) },
      });
      act(() => void fireEvent.click(document.querySelector(".logs-copy-button")!));
      expect(clipboard).toEqual([""]);
      expect(document.querySelector(".logs-copy-button img")!.getAttribute("alt")).toBe("Copied");
      await act(async () => void (await new Promise((resolve) => setImmediate(resolve))));
      expect(rejections.reasons.map((r) => (r as DOMException).name)).toEqual(["NotAllowedError"]);
    } finally {
      rejections.restore();
    }
  });

  it("lets a right click on the log text reach the web view's own menu", async () => {
    await open({ [todaysFile]: "x" });
    const blocked = vi.fn((event: Event) => event.preventDefault());
    document.addEventListener("contextmenu", blocked);
    try {
      fireEvent.contextMenu(document.querySelector(".logs-console-text")!);
      expect(blocked).not.toHaveBeenCalled();
      fireEvent.contextMenu(levelButton());
      expect(blocked).toHaveBeenCalledTimes(1);
    } finally {
      document.removeEventListener("contextmenu", blocked);
    }
  });
});

describe("choosing a level", () => {
  const hostLevels = (host: FakeHost) => host.callsTo("set_log_level").map((c) => (c.args as { level: string }).level);

  it("saves the level, sends it to the host twice and writes the system line", async () => {
    const { host } = await open({ [CONFIG_PATH]: '{"debugModeEnabled":true,"logLevel":1,"extra":"kept"}' });
    host.on("set_log_level", null);
    expect(levelButton().textContent).toBe("Error");
    act(() => void fireEvent.click(levelButton()));
    expect(levelButton().getAttribute("aria-expanded")).toBe("true");
    expect(document.querySelector(".logs-level-chevron")!.classList.contains("open")).toBe(true);
    expect(options().map((o) => [o.textContent, o.className])).toEqual([
      ["Error", "logs-level-option selected"],
      ["Info", "logs-level-option "],
      ["Debug", "logs-level-option "],
    ]);
    // A second click on the button closes the list; only a choice closes it otherwise.
    act(() => void fireEvent.click(levelButton()));
    expect(options()).toEqual([]);
    act(() => void fireEvent.click(levelButton()));

    act(() => void fireEvent.click(screen.getByRole("option", { name: "Debug" })));
    expect(options()).toEqual([]);
    expect(levelButton().textContent).toBe("Debug");
    await settle();
    expect(JSON.parse(host.files.get(CONFIG_PATH)!)).toEqual({ debugModeEnabled: true, logLevel: 3, extra: "kept" });
    expect(hostLevels(host)).toEqual(["debug", "debug"]);
    expect(host.systemLines).toEqual(["Log level changed to: debug"]);
  });

  it.each([
    ["Error", "error"],
    ["Info", "info"],
  ])("names %s as %s", async (label, name) => {
    const { host } = await open();
    host.on("set_log_level", null);
    act(() => void fireEvent.click(levelButton()));
    act(() => void fireEvent.click(screen.getByRole("option", { name: label })));
    await settle();
    expect(hostLevels(host)).toEqual([name, name]);
    expect(host.systemLines).toEqual([`Log level changed to: ${name}`]);
  });

  it("reports nothing more when the second set_log_level fails", async () => {
    const { host } = await open();
    host.once("set_log_level", null).fail("set_log_level", "host busy");
    act(() => void fireEvent.click(levelButton()));
    act(() => void fireEvent.click(screen.getByRole("option", { name: "Debug" })));
    await settle();
    expect(hostLevels(host)).toEqual(["debug", "debug"]);
    expect(host.systemLines).toEqual([]);
    expect(levelButton().textContent).toBe("Debug");
  });

  it("stops after a failed save: no second set_log_level, no line, the button shows the choice", async () => {
    const rejections = captureUnhandledRejections();
    try {
      const { host } = await open();
      host.on("set_log_level", null).fail("plugin:fs|write_text_file", "read-only file system");
      act(() => void fireEvent.click(levelButton()));
      act(() => void fireEvent.click(screen.getByRole("option", { name: "Debug" })));
      await settle();
      await act(async () => void (await new Promise((resolve) => setImmediate(resolve))));
      expect(levelButton().textContent).toBe("Debug");
      expect(hostLevels(host)).toEqual([]);
      expect(host.systemLines).toEqual([]);
      expect(host.logLines().at(-1)).toBe("ERROR Failed to save debug config: read-only file system");
      expect(rejections.reasons).toEqual(["read-only file system"]);
    } finally {
      rejections.restore();
    }
  });

  it("takes the new level for the page's own records at once", async () => {
    const { host } = await open({ [CONFIG_PATH]: '{"logLevel":1}' });
    host.on("set_log_level", null);
    act(() => void fireEvent.click(levelButton()));
    act(() => void fireEvent.click(screen.getByRole("option", { name: "Info" })));
    await settle();
    // Written within the cache's 100 ms: the level was read anew, so the info line passes.
    expect(host.logLines()).toContain("INFO Debug config saved successfully");
  });
});
