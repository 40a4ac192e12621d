import { describe, expect, it } from "vitest";
import { CONFIG_DIR, CONFIG_PATH, standardHost } from "../test/fakeHost";
import { DebugConfigService, LogLevel, type DebugConfig } from "./debugConfig";
import { getCurrentLogLevel } from "../infra/logger";


describe("DebugConfigService.loadDebugConfig", () => {
  const defaults = { debugModeEnabled: false, logLevel: 2 };
  const cases: { name: string; files: Record<string, string>; result: unknown; lines: string[] }[] = [
    { name: "no file", files: {}, result: defaults, lines: [] },
    { name: "an empty file", files: { [CONFIG_PATH]: "" }, result: defaults, lines: [] },
    { name: "the JSON value null", files: { [CONFIG_PATH]: "null" }, result: null, lines: [] },
    {
      name: "only debugModeEnabled",
      files: { [CONFIG_PATH]: '{"debugModeEnabled":true}' },
      result: { debugModeEnabled: true },
      lines: [],
    },
    {
      name: "an unknown member",
      files: { [CONFIG_PATH]: '{"theme":"dark","logLevel":3}' },
      result: { theme: "dark", logLevel: 3 },
      lines: [],
    },
  ];

  it.each(cases)("$name", async ({ files, result, lines }) => {
    const host = standardHost(files);
    expect(await new DebugConfigService().loadDebugConfig()).toEqual(result);
    expect(host.logLines()).toEqual(lines);
    expect(host.callsTo("plugin:fs|write_text_file")).toEqual([]);
  });

  it("answers the defaults after its line for invalid JSON", async () => {
    const host = standardHost({ [CONFIG_PATH]: "{broken" });
    expect(await new DebugConfigService().loadDebugConfig()).toEqual(defaults);
    const [line] = host.logLines();
    expect(line).toMatch(/^ERROR Failed to load debug config: .*JSON/);
    expect(host.logLines()).toHaveLength(1);
  });

  it("answers the defaults after the repository's line when the read fails", async () => {
    const host = standardHost({ [CONFIG_PATH]: "{}" }).fail("plugin:fs|read_text_file", "io error");
    expect(await new DebugConfigService().loadDebugConfig()).toEqual(defaults);
    expect(host.logLines()).toEqual([`ERROR Failed to read file ${CONFIG_PATH}: io error`]);
  });
});

describe("DebugConfigService saves", () => {
  it("writes a new file with debugModeEnabled first, two-space JSON, no final line break", async () => {
    const host = standardHost();
    await new DebugConfigService().setDebugMode(true);
    expect(host.dirs.has(CONFIG_DIR)).toBe(true);
    expect(host.files.get(CONFIG_PATH)).toBe('{\n  "debugModeEnabled": true,\n  "logLevel": 2\n}');
    expect(host.logLines()).toEqual(["INFO Debug config saved successfully"]);
  });

  it("keeps the loaded order and adds a missing member at the end", async () => {
    const host = standardHost({ [CONFIG_PATH]: '{\n  "logLevel": 3\n}' });
    await new DebugConfigService().setDebugMode(true);
    expect(host.files.get(CONFIG_PATH)).toBe('{\n  "logLevel": 3,\n  "debugModeEnabled": true\n}');
  });

  it("carries unknown members through setDebugMode and setLogLevel", async () => {
    const host = standardHost({ [CONFIG_PATH]: '{"theme":{"accent":"blue"},"debugModeEnabled":false,"logLevel":2}' }).on(
      "set_log_level",
      null,
    );
    const service = new DebugConfigService();
    await service.setDebugMode(true);
    await service.setLogLevel(LogLevel.Debug);
    expect(JSON.parse(host.files.get(CONFIG_PATH)!)).toEqual({
      theme: { accent: "blue" },
      debugModeEnabled: true,
      logLevel: 3,
    });
    expect(Object.keys(JSON.parse(host.files.get(CONFIG_PATH)!))).toEqual(["theme", "debugModeEnabled", "logLevel"]);
  });

  it("replaces an invalid file with valid JSON built from the defaults", async () => {
    const host = standardHost({ [CONFIG_PATH]: "{broken" });
    await new DebugConfigService().setDebugMode(true);
    expect(JSON.parse(host.files.get(CONFIG_PATH)!)).toEqual({ debugModeEnabled: true, logLevel: 2 });
  });

  it("fails a save with the write's failure after its lines, and keeps the old file", async () => {
    const host = standardHost({ [CONFIG_PATH]: '{"debugModeEnabled":false,"logLevel":2}' }).fail(
      "plugin:fs|write_text_file",
      "read-only file system",
    );
    await expect(new DebugConfigService().setDebugMode(true)).rejects.toBe("read-only file system");
    expect(host.logLines()).toEqual([
      `ERROR Failed to write file ${CONFIG_PATH}: read-only file system`,
      "ERROR Failed to save debug config: read-only file system",
    ]);
    expect(host.files.get(CONFIG_PATH)).toBe('{"debugModeEnabled":false,"logLevel":2}');
  });

  it("fails setDebugMode on a document that is not an object", async () => {
    standardHost({ [CONFIG_PATH]: "null" });
    await expect(new DebugConfigService().setDebugMode(true)).rejects.toBeInstanceOf(TypeError);
  });
});

describe("DebugConfigService.setLogLevel", () => {
  it("saves the level, drops the logger's cached level and tells the host", async () => {
    const host = standardHost({ [CONFIG_PATH]: '{"debugModeEnabled":true,"logLevel":2}' }).on("set_log_level", null);
    expect(await getCurrentLogLevel()).toBe(2);
    await new DebugConfigService().setLogLevel(LogLevel.Debug);
    expect(host.callsTo("set_log_level").map((c) => c.args)).toEqual([{ level: "debug" }]);
    expect(await getCurrentLogLevel()).toBe(3);
  });

  it("stops before the host when the save fails", async () => {
    const host = standardHost().fail("plugin:fs|mkdir", "denied");
    await expect(new DebugConfigService().setLogLevel(LogLevel.Error)).rejects.toBe("denied");
    expect(host.callsTo("set_log_level")).toEqual([]);
  });

  it("maps levels to the host's names, every other value to error", async () => {
    const host = standardHost().on("set_log_level", null);
    const service = new DebugConfigService();
    for (const level of [1, 2, 3, 0, 7] as LogLevel[]) await service.updateHostLogLevel(level);
    expect(host.callsTo("set_log_level").map((c) => (c.args as { level: string }).level)).toEqual([
      "error",
      "info",
      "debug",
      "error",
      "error",
    ]);
  });

  it("only logs a rejected set_log_level", async () => {
    const host = standardHost().fail("set_log_level", "invalid level");
    await expect(new DebugConfigService().updateHostLogLevel(LogLevel.Info)).resolves.toBeUndefined();
    expect(host.logLines()).toEqual(["ERROR Failed to update host log level: invalid level"]);
  });

  it("saveDebugConfig writes the record it is given", async () => {
    const host = standardHost();
    const config: DebugConfig = { debugModeEnabled: true, logLevel: LogLevel.Error };
    await new DebugConfigService().saveDebugConfig(config);
    expect(host.files.get(CONFIG_PATH)).toBe('{\n  "debugModeEnabled": true,\n  "logLevel": 1\n}');
  });
});
