import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CONFIG_PATH, FakeHost, installFakeHost, standardHost } from "../test/fakeHost";
import { deferred, flush } from "../test/async";
import { clearLogLevelCache, forwardConsole, getCurrentLogLevel, uiLogger } from "./logger";

const config = (members: object) => ({ [CONFIG_PATH]: JSON.stringify(members) });
const methods = ["error", "warn", "info", "debug", "trace"] as const;

describe("uiLogger level gate", () => {
  // level -> the methods that send, with the record level they send
  const table: { level: number; sends: Partial<Record<(typeof methods)[number], number>> }[] = [
    { level: 1, sends: { error: 5 } },
    { level: 2, sends: { error: 5, warn: 4, info: 3 } },
    { level: 3, sends: { error: 5, warn: 4, info: 3, debug: 2, trace: 1 } },
  ];

  for (const { level, sends } of table) {
    it.each(methods)(`at level ${level}, %s`, async (method) => {
      const host = standardHost(config({ debugModeEnabled: false, logLevel: level }));
      await uiLogger[method]("a record");
      const expected = sends[method];
      expect(host.records).toEqual(expected === undefined ? [] : [{ level: expected, message: "a record" }]);
    });
  }

  it("sends system lines at every level and swallows a rejected log_system", async () => {
    const host = standardHost(config({ logLevel: 1 }));
    await uiLogger.system("TessalyClient launched");
    expect(host.systemLines).toEqual(["TessalyClient launched"]);
    host.fail("log_system", "gone");
    await expect(uiLogger.system("again")).resolves.toBeUndefined();
  });

  it("fails a level method whose record the host rejects", async () => {
    standardHost().fail("plugin:log|log", "log service down");
    await expect(uiLogger.info("x")).rejects.toBe("log service down");
  });
});

describe("getCurrentLogLevel", () => {
  const cases: { name: string; files: Record<string, string>; level: unknown }[] = [
    { name: "no config.json", files: {}, level: 2 },
    { name: "an empty file", files: { [CONFIG_PATH]: "" }, level: 2 },
    { name: "invalid JSON", files: { [CONFIG_PATH]: "{oops" }, level: 2 },
    { name: "the JSON value null", files: { [CONFIG_PATH]: "null" }, level: 2 },
    { name: "no logLevel member", files: config({ debugModeEnabled: true }), level: undefined },
    { name: "a numeric text", files: config({ logLevel: "3" }), level: "3" },
    { name: "level Debug", files: config({ logLevel: 3 }), level: 3 },
  ];

  it.each(cases)("$name", async ({ files, level }) => {
    const host = standardHost(files);
    expect(await getCurrentLogLevel()).toBe(level);
    // The lookup never logs through itself.
    expect(host.logLines()).toEqual([]);
  });

  it("settles silently at Info when the path service fails", async () => {
    // A fresh module: the storage paths of earlier cases are cached.
    vi.resetModules();
    const { getCurrentLogLevel: fresh } = await import("./logger");
    const host = installFakeHost(new FakeHost().useMemoryFs(config({ logLevel: 3 })).useLogging().fail("plugin:path|resolve_directory", "no home"));
    expect(await fresh()).toBe(2);
    expect(host.logLines()).toEqual([]);
  });

  it("settles silently when the file cannot be read", async () => {
    const host = standardHost(config({ logLevel: 3 })).fail("plugin:fs|read_text_file", "io error");
    expect(await getCurrentLogLevel()).toBe(2);
    expect(host.logLines()).toEqual([]);
  });

  it("lets no gated record through without a logLevel, or with a text that is no number", async () => {
    for (const files of [config({ debugModeEnabled: true }), config({ logLevel: "loud" }), config({ logLevel: null })]) {
      clearLogLevelCache();
      const host = standardHost(files);
      for (const m of methods) await uiLogger[m]("x");
      await uiLogger.system("still written");
      expect(host.logLines()).toEqual(["SYSTEM still written"]);
    }
  });

  it("takes a numeric text as its number", async () => {
    const host = standardHost(config({ logLevel: "3" }));
    await uiLogger.debug("shown");
    expect(host.records).toEqual([{ level: 2, message: "shown" }]);
  });
});

describe("the level cache", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const reads = (host: ReturnType<typeof standardHost>) => host.callsTo("plugin:fs|read_text_file").length;

  it("reads config.json once for two records 50 ms apart and again 150 ms after the read", async () => {
    const host = standardHost(config({ logLevel: 2 }));
    await uiLogger.info("one");
    vi.advanceTimersByTime(50);
    await uiLogger.info("two");
    expect(reads(host)).toBe(1);
    vi.advanceTimersByTime(100);
    await uiLogger.info("three");
    expect(reads(host)).toBe(2);
    expect(host.records.map((r) => r.message)).toEqual(["one", "two", "three"]);
  });

  it("reads anew after clearLogLevelCache, even within 100 ms", async () => {
    const host = standardHost(config({ logLevel: 2 }));
    await uiLogger.info("one");
    host.files.set(CONFIG_PATH, JSON.stringify({ logLevel: 1 }));
    clearLogLevelCache();
    vi.advanceTimersByTime(10);
    await uiLogger.info("held back");
    expect(reads(host)).toBe(2);
    expect(host.records.map((r) => r.message)).toEqual(["one"]);
  });

  it("caches the defaults of a missing file, but not the answer for a null document", async () => {
    const host = standardHost();
    await getCurrentLogLevel();
    await getCurrentLogLevel();
    expect(host.callsTo("plugin:fs|exists")).toHaveLength(1);

    clearLogLevelCache();
    host.files.set(CONFIG_PATH, "null");
    await getCurrentLogLevel();
    await getCurrentLogLevel();
    expect(reads(host)).toBe(2);
  });
});

describe("forwardConsole", () => {
  const saved = { ...console };
  let shown: unknown[][];

  beforeEach(() => {
    shown = [];
    console.info = (...args: unknown[]) => void shown.push(args);
  });
  afterEach(() => {
    Object.assign(console, saved);
  });

  const textCases: { name: string; args: unknown[]; text: string }[] = [
    { name: "a text and an object", args: ["state", { a: 1, b: [true] }], text: 'state {\n  "a": 1,\n  "b": [\n    true\n  ]\n}' },
    { name: "an error object", args: [new Error("bad")], text: "{}" },
    { name: "plain values", args: [42, false, undefined, null, "x"], text: "42 false undefined null x" },
  ];

  it.each(textCases)("turns $name into one text and still shows the arguments", async ({ args, text }) => {
    const sink = vi.fn(async (_: string) => undefined);
    forwardConsole("info", sink);
    console.info(...args);
    expect(shown).toEqual([args]);
    expect(sink).toHaveBeenCalledWith(text);
    await flush();
  });

  it("never fails on a value without a JSON form", async () => {
    const sink = vi.fn(async (_: string) => undefined);
    forwardConsole("info", sink);
    const loop: { self?: unknown } = {};
    loop.self = loop;
    expect(() => console.info("loop", loop)).not.toThrow();
    expect(shown).toEqual([["loop", loop]]);
    expect(sink).toHaveBeenCalledTimes(1);
    await flush();
  });

  it("shares one flag: calls made while a record is on its way reach the console only", async () => {
    const pending = deferred<void>();
    const infoSink = vi.fn(() => pending.promise);
    const warnSink = vi.fn(async (_: string) => undefined);
    const warned: unknown[][] = [];
    console.warn = (...args: unknown[]) => void warned.push(args);
    forwardConsole("info", infoSink);
    forwardConsole("warn", warnSink);

    console.info("first");
    console.info("second");
    console.warn("unrelated");
    expect(shown).toEqual([["first"], ["second"]]);
    expect(warned).toEqual([["unrelated"]]);
    expect(infoSink).toHaveBeenCalledTimes(1);
    expect(warnSink).not.toHaveBeenCalled();

    pending.resolve();
    await flush();
    console.warn("later");
    expect(warnSink).toHaveBeenCalledWith("later");
    await flush();
  });

  it("reports a failing sink to the saved console function and clears the flag", async () => {
    const sink = vi.fn(async () => Promise.reject("host gone"));
    forwardConsole("info", sink);
    console.info("lost");
    await flush();
    expect(shown).toEqual([["lost"], ["Failed to forward console output to the host log:", "host gone"]]);
    console.info("next");
    expect(sink).toHaveBeenCalledTimes(2);
    await flush();
  });

  it("forwards through uiLogger to the host as a record", async () => {
    const host = standardHost(config({ logLevel: 3 }));
    forwardConsole("info", uiLogger.info);
    console.info("value", 7);
    await flush(50);
    expect(host.records).toEqual([{ level: 3, message: "value 7" }]);
  });
});
