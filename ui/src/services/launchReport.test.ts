import { spawnSync } from "node:child_process";
import { afterEach, describe, expect, it } from "vitest";
import { standardHost } from "../test/fakeHost";
import { flush } from "../test/async";
import { initializeApp, logSystemInfo } from "./launchReport";

const ran = (stdout: string, code: number | null = 0, stderr = "") => ({ code, signal: null, stdout, stderr });

describe("logSystemInfo", () => {
  it("runs the real report script with bash and writes its seven labelled lines as a system line", async () => {
    const host = standardHost().on("plugin:shell|execute", (args: { program: string; args: string[] }) => {
      const out = spawnSync(args.program, args.args, { encoding: "utf8", timeout: 20000 });
      return ran(out.stdout, out.status, out.stderr);
    });
    await logSystemInfo();
    expect(host.callsTo("plugin:shell|execute")[0].args).toMatchObject({ program: "bash", args: ["-c", expect.any(String)] });
    const [line] = host.systemLines;
    expect(line.startsWith(`\n\n${" ".repeat(10)}SYSTEM INFO:\n`)).toBe(true);
    expect(line.endsWith("\n")).toBe(true);
    const body = line.slice(`\n\n${" ".repeat(10)}SYSTEM INFO:\n`.length, -1).split("\n");
    expect(body.map((l) => l.split(":")[0])).toEqual(["OS", "Kernel", "System", "CPU", "GPU", "Display", "RAM"]);
    expect(body[3]).toMatch(/^CPU: .* \(\d+ Threads\)$/);
    expect(body[6]).toMatch(/^RAM: .* \(Swap: .*\)$/);
  });

  it("cuts a report longer than 2000 characters", async () => {
    const host = standardHost().on("plugin:shell|execute", ran(`  ${"x".repeat(2500)}  \n`));
    await logSystemInfo();
    expect(host.systemLines).toEqual([`\n\n${" ".repeat(10)}SYSTEM INFO:\n${"x".repeat(2000)}...\n[Output truncated]\n`]);
  });

  it("writes the failure line for a failed or empty run", async () => {
    const host = standardHost().once("plugin:shell|execute", ran("", 0)).once("plugin:shell|execute", ran("OS: x", 2, "boom"));
    await logSystemInfo();
    await logSystemInfo();
    expect(host.logLines()).toEqual([
      "ERROR System Info: Command failed (code: 0, stderr: )",
      "ERROR System Info: Command failed (code: 2, stderr: boom)",
    ]);
  });

  it("says the information is unavailable when bash cannot be run", async () => {
    const host = standardHost().fail("plugin:shell|execute", "program not allowed");
    await logSystemInfo();
    expect(host.logLines()).toEqual(["ERROR System Info: System information unavailable"]);
  });
});

describe("initializeApp", () => {
  const saved = { ...console };
  afterEach(() => Object.assign(console, saved));

  it("forwards the console, writes the launch line, the report, and reports global errors", async () => {
    console.log = console.debug = console.info = console.warn = console.error = () => undefined;
    const host = standardHost({ "/home/tester/.config/tessalyclient/config.json": '{"logLevel":2}' }).on(
      "plugin:shell|execute",
      ran("OS: Test"),
    );
    await initializeApp();
    expect(host.logLines()).toEqual(["SYSTEM TessalyClient launched", `SYSTEM \n\n${" ".repeat(10)}SYSTEM INFO:\nOS: Test\n`]);

    console.warn("careful");
    await flush(50);
    console.debug("held back at Info");
    await flush(50);
    expect(host.records.at(-1)).toEqual({ level: 4, message: "careful" });

    const error = new Error("thrown in a click");
    window.dispatchEvent(new ErrorEvent("error", { message: "Uncaught Error: thrown in a click", filename: "app://localhost/assets/index.js", lineno: 3, colno: 14, error }));
    await flush(100);
    const rejection = Object.assign(new Event("unhandledrejection"), { reason: "plain text" });
    window.dispatchEvent(rejection);
    await flush(100);

    const errors = host.records.filter((r) => r.level === 5).map((r) => r.message);
    expect(errors).toEqual([
      "\n✗✗✗ UNCAUGHT ERROR ✗✗✗",
      "Message: Uncaught Error: thrown in a click",
      "Filename: app://localhost/assets/index.js",
      "Line: 3, Column: 14",
      "Error object: {}",
      `Stack trace: ${error.stack}`,
      "\n✗✗✗ UNHANDLED PROMISE REJECTION ✗✗✗",
      'Reason: "plain text"',
    ]);
  });
});

describe("global error reports", () => {
  const saved = { ...console };
  afterEach(() => Object.assign(console, saved));

  async function reported(dispatch: () => void): Promise<string[]> {
    console.log = console.debug = console.info = console.warn = console.error = () => undefined;
    const host = standardHost().on("plugin:shell|execute", ran("OS: Test"));
    await initializeApp();
    const before = host.records.length;
    dispatch();
    await flush(100);
    return host.records.slice(before).map((r) => r.message);
  }

  const coded = Object.assign(new Error("refused"), { code: "E_REFUSED", detail: { status: 403 } });

  const cases: { name: string; dispatch: () => void; lines: string[] }[] = [
    {
      name: "a rejection with a plain object: its JSON text on one line, no error lines",
      dispatch: () => window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: { status: 500, path: ["a", "b"] } })),
      lines: ["\n✗✗✗ UNHANDLED PROMISE REJECTION ✗✗✗", 'Reason: {"status":500,"path":["a","b"]}'],
    },
    {
      name: "a rejection with an error that has members of its own",
      dispatch: () => window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: coded })),
      lines: [
        "\n✗✗✗ UNHANDLED PROMISE REJECTION ✗✗✗",
        'Reason: {"code":"E_REFUSED","detail":{"status":403}}',
        "Error message: refused",
        `Stack trace: ${coded.stack}`,
      ],
    },
    {
      name: "an uncaught error with members of its own",
      dispatch: () =>
        window.dispatchEvent(new ErrorEvent("error", { message: "Uncaught Error: refused", filename: "app://localhost/a.js", lineno: 1, colno: 2, error: coded })),
      lines: [
        "\n✗✗✗ UNCAUGHT ERROR ✗✗✗",
        "Message: Uncaught Error: refused",
        "Filename: app://localhost/a.js",
        "Line: 1, Column: 2",
        'Error object: {"code":"E_REFUSED","detail":{"status":403}}',
        `Stack trace: ${coded.stack}`,
      ],
    },
  ];

  it.each(cases)("$name", async ({ dispatch, lines }) => {
    expect(await reported(dispatch)).toEqual(lines);
  });
});
