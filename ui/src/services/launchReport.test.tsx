import { spawnSync } from "node:child_process";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { CONFIG_DIR, standardHost, type FakeHost } from "../test/fakeHost";
import { flush } from "../test/async";
import { initializeApp, logSystemInfo, reportCaughtError } from "./launchReport";

const ran = (stdout: string, code: number | null = 0, stderr = "") => ({ code, signal: null, stdout, stderr });
const HEADING = `\n\n${" ".repeat(10)}SYSTEM INFO:\n`;
const levelConfig = (logLevel: number) => ({ [`${CONFIG_DIR}/config.json`]: JSON.stringify({ logLevel }) });

describe("logSystemInfo", () => {
  it("runs the report script with bash as the user and writes its seven labelled lines as one system line", async () => {
    const host = standardHost().on("plugin:shell|execute", (args: { program: string; args: string[] }) => {
      const out = spawnSync(args.program, args.args, { encoding: "utf8", timeout: 60_000 });
      return ran(out.stdout, out.status, out.stderr);
    });
    await logSystemInfo();
    expect(host.callsTo("plugin:shell|execute")).toHaveLength(1);
    expect(host.callsTo("plugin:shell|execute")[0].args).toEqual({ program: "bash", args: ["-c", expect.any(String)], options: {} });
    const [line] = host.systemLines;
    expect(line.startsWith(HEADING)).toBe(true);
    expect(line.endsWith(")\n")).toBe(true);
    const body = line.slice(HEADING.length, -1).split("\n");
    expect(body.map((l) => l.slice(0, l.indexOf(":")))).toEqual(["OS", "Kernel", "System", "CPU", "GPU", "Display", "RAM"]);
    expect(body[1]).toBe(`Kernel: ${spawnSync("uname", ["-r"], { encoding: "utf8" }).stdout.trim()}`);
    expect(body[3]).toMatch(new RegExp(`^CPU: .* \\(${spawnSync("nproc", { encoding: "utf8" }).stdout.trim()} Threads\\)$`));
    expect(body[6]).toMatch(/^RAM: \S+\/\S+ \(Swap: \S+\/\S+\)$/);
    expect(host.records).toEqual([]);
    // About thirty short processes: slow on a loaded machine.
  }, 30000);

  // trimmed output -> what follows the heading
  const x = (n: number) => "x".repeat(n);
  const reports: { name: string; stdout: string; report: string }[] = [
    { name: "blank space around the output is trimmed", stdout: "\n  OS: Debian\nRAM: 1G  \n\n", report: "OS: Debian\nRAM: 1G" },
    { name: "exactly 2000 characters stay whole", stdout: x(2000), report: x(2000) },
    { name: "2001 characters are cut to 2000", stdout: `  ${x(2001)}  \n`, report: `${x(2000)}...\n[Output truncated]` },
    { name: "the limit counts characters, not UTF-16 units", stdout: "🖥".repeat(2001), report: `${"🖥".repeat(2000)}...\n[Output truncated]` },
  ];

  it.each(reports)("$name", async ({ stdout, report }) => {
    const host = standardHost().on("plugin:shell|execute", ran(stdout));
    await logSystemInfo();
    expect(host.systemLines).toEqual([`${HEADING}${report}\n`]);
  });

  const failures: { name: string; answer: ReturnType<typeof ran>; line: string }[] = [
    { name: "an empty report", answer: ran(" \n\n", 0), line: "System Info: Command failed (code: 0, stderr: )" },
    { name: "a non-zero exit", answer: ran("OS: x", 2, "boom\n"), line: "System Info: Command failed (code: 2, stderr: boom\n)" },
    { name: "no exit code (a signal)", answer: ran("OS: x", null), line: "System Info: Command failed (code: -1, stderr: )" },
  ];

  it.each(failures)("writes the failure line for $name", async ({ answer, line }) => {
    const host = standardHost().on("plugin:shell|execute", answer);
    await logSystemInfo();
    expect(host.logLines()).toEqual([`ERROR ${line}`]);
    expect(host.systemLines).toEqual([]);
  });

  it("says the information is unavailable when bash cannot be run, and never fails", async () => {
    const host = standardHost().fail("plugin:shell|execute", "program not allowed");
    await logSystemInfo();
    expect(host.logLines()).toEqual(["ERROR System Info: System information unavailable"]);
    host.fail("plugin:log|log", "log service down");
    await expect(logSystemInfo()).resolves.toBeUndefined();
  });
});

describe("initializeApp", () => {
  const saved = { ...console };
  beforeEach(() => {
    console.log = console.debug = console.info = console.warn = console.error = () => undefined;
  });
  afterEach(() => Object.assign(console, saved));

  it("forwards the console, then writes the launch line and waits for the report", async () => {
    const host = standardHost(levelConfig(3)).on("plugin:shell|execute", ran("OS: Test"));
    await initializeApp();
    expect(host.logLines()).toEqual(["SYSTEM TessalyClient launched", `SYSTEM ${HEADING}OS: Test\n`]);

    // console method -> record level; each call waits for the previous one's record to be sent.
    const forwarded: [keyof typeof console & ("log" | "debug" | "info" | "warn" | "error"), number][] = [
      ["log", 1],
      ["debug", 2],
      ["info", 3],
      ["warn", 4],
      ["error", 5],
    ];
    for (const [method, level] of forwarded) {
      console[method](`via ${method}`, { n: 1 });
      await flush(50);
      expect(host.records.at(-1)).toEqual({ level, message: `via ${method} {\n  "n": 1\n}` });
    }
  });

  it("at level Error writes the launch line and the report but no console output below error", async () => {
    const host = standardHost(levelConfig(1)).on("plugin:shell|execute", ran("OS: Test"));
    await initializeApp();
    for (const method of ["info", "warn", "debug"] as const) {
      console[method](`held back: ${method}`);
      await flush(50);
    }
    expect(host.logLines()).toEqual(["SYSTEM TessalyClient launched", `SYSTEM ${HEADING}OS: Test\n`]);
  });
});

describe("the global handlers", () => {
  const saved = { ...console };
  let host: FakeHost;
  // The runner's window reports uncaught errors too; this keeps them out of its output.
  const quiet = (event: Event) => event.preventDefault();

  beforeEach(async () => {
    console.log = console.debug = console.info = console.warn = console.error = () => undefined;
    host = standardHost(levelConfig(1)).on("plugin:shell|execute", ran("OS: Test"));
    await initializeApp();
    host.records.length = 0;
    window.addEventListener("error", quiet);
  });
  afterEach(() => {
    window.removeEventListener("error", quiet);
    Object.assign(console, saved);
  });

  const reported = async () => {
    await flush(100);
    return host.records.map((r) => {
      expect(r.level).toBe(5);
      return r.message;
    });
  };

  const rejection = (reason: unknown) => Object.assign(new Event("unhandledrejection"), { reason, promise: Promise.resolve() });

  it("reports an error thrown in a click handler", async () => {
    let thrown: Error | undefined;
    render(
      <button
        onClick={() => {
          thrown = new Error("clicked into a fault");
          throw thrown;
        }}
      >
        Fault
      </button>,
    );
    fireEvent.click(screen.getByText("Fault"));
    const lines = await reported();
    expect(lines.slice(0, 2)).toEqual(["\n✗✗✗ UNCAUGHT ERROR ✗✗✗", "Message: clicked into a fault"]);
    expect(lines[2]).toMatch(/^Filename: /);
    expect(lines[3]).toMatch(/^Line: \d+, Column: \d+$/);
    expect(lines.slice(4)).toEqual(["Error object: {}", `Stack trace: ${thrown!.stack}`]);
  });

  it("reports where a listener's error arose", async () => {
    const button = document.body.appendChild(document.createElement("button"));
    button.addEventListener("click", () => {
      throw new TypeError("listener fault");
    });
    button.click();
    button.remove();
    const lines = await reported();
    expect(lines[0]).toBe("\n✗✗✗ UNCAUGHT ERROR ✗✗✗");
    expect(lines[1]).toBe("Message: listener fault");
    expect(lines[2]).toMatch(/^Filename: .*launchReport\.test\.tsx$/);
    expect(lines[3]).toMatch(/^Line: [1-9]\d*, Column: [1-9]\d*$/);
    expect(lines[4]).toBe("Error object: {}");
    expect(lines[5]).toMatch(/^Stack trace: TypeError: listener fault\n\s+at /);
  });

  const coded = Object.assign(new Error("refused"), { code: "E_REFUSED", detail: { status: 403 } });
  const selfContaining: Record<string, unknown> = { name: "loop" };
  selfContaining.self = selfContaining;
  const stackless = new Error("no stack");
  stackless.stack = undefined;

  const cases: { name: string; event: () => Event; lines: string[] }[] = [
    {
      name: "a rejection with a text",
      event: () => rejection("plain text"),
      lines: ["\n✗✗✗ UNHANDLED PROMISE REJECTION ✗✗✗", 'Reason: "plain text"'],
    },
    {
      name: "a rejection with an error object",
      event: () => rejection(coded),
      lines: [
        "\n✗✗✗ UNHANDLED PROMISE REJECTION ✗✗✗",
        'Reason: {"code":"E_REFUSED","detail":{"status":403}}',
        "Error message: refused",
        `Stack trace: ${coded.stack}`,
      ],
    },
    {
      name: "a rejection with an error without a stack",
      event: () => rejection(stackless),
      lines: ["\n✗✗✗ UNHANDLED PROMISE REJECTION ✗✗✗", "Reason: {}", "Error message: no stack"],
    },
    {
      name: "a rejection with a plain object, which is no error",
      event: () => rejection({ message: "looks like one", status: 500 }),
      lines: ["\n✗✗✗ UNHANDLED PROMISE REJECTION ✗✗✗", 'Reason: {"message":"looks like one","status":500}'],
    },
    {
      name: "a rejection with a value that contains itself",
      event: () => rejection(selfContaining),
      lines: ["\n✗✗✗ UNHANDLED PROMISE REJECTION ✗✗✗", "Reason: [object Object]"],
    },
    {
      name: "an uncaught error with members of its own",
      event: () => new ErrorEvent("error", { message: "Uncaught Error: refused", filename: "tessaly://localhost/assets/index.js", lineno: 1, colno: 2, error: coded }),
      lines: [
        "\n✗✗✗ UNCAUGHT ERROR ✗✗✗",
        "Message: Uncaught Error: refused",
        "Filename: tessaly://localhost/assets/index.js",
        "Line: 1, Column: 2",
        'Error object: {"code":"E_REFUSED","detail":{"status":403}}',
        `Stack trace: ${coded.stack}`,
      ],
    },
    {
      // An event without an error value carries null, as the browser gives it.
      name: "an error event that carries no error value",
      event: () => new ErrorEvent("error", { message: "Script error.", filename: "", lineno: 0, colno: 0 }),
      lines: ["\n✗✗✗ UNCAUGHT ERROR ✗✗✗", "Message: Script error.", "Filename: ", "Line: 0, Column: 0", "Error object: null"],
    },
  ];

  it.each(cases)("reports $name", async ({ event, lines }) => {
    window.dispatchEvent(event());
    expect(await reported()).toEqual(lines);
  });

  it("sends each line only after the one before it has been written", async () => {
    const order: string[] = [];
    let release!: () => void;
    host.once("plugin:log|log", (args: { message: string }) => {
      order.push(args.message);
      return new Promise<null>((resolve) => (release = () => resolve(null)));
    });
    window.dispatchEvent(rejection("slow"));
    await flush(50);
    expect(order).toEqual(["\n✗✗✗ UNHANDLED PROMISE REJECTION ✗✗✗"]);
    expect(host.records).toEqual([]);
    release();
    expect(await reported()).toEqual(['Reason: "slow"']);
  });

  it("drops a report that the host cannot take, without a rejection of its own", async () => {
    host.fail("plugin:log|log", "log service down");
    window.dispatchEvent(rejection("first"));
    await flush(100);
    // The first line failed, the rest was dropped, and nothing came back round as a new report.
    expect(host.callsTo("plugin:log|log").length).toBe(1);
  });
});

describe("reportCaughtError", () => {
  const withStack = (stack: string | undefined) => Object.assign(new TypeError("Objects are not valid as a React child"), { stack });
  const JSC_STACK = "renderChild@app://localhost/assets/index-B1x.js:9:41230\nperformWork@app://localhost/assets/index-B1x.js:9:77001";
  const cases: { name: string; error: unknown; place: string[]; rest: string[] }[] = [
    {
      name: "an error with a JavaScriptCore stack: the place of its first frame",
      error: withStack(JSC_STACK),
      place: ["Filename: app://localhost/assets/index-B1x.js", "Line: 9, Column: 41230"],
      rest: ["Error object: {}", `Stack trace: ${JSC_STACK}`],
    },
    {
      name: "an error whose stack names no place",
      error: withStack("renderChild@[native code]"),
      place: ["Filename: ", "Line: 0, Column: 0"],
      rest: ["Error object: {}", "Stack trace: renderChild@[native code]"],
    },
    {
      name: "an error without a stack",
      error: withStack(undefined),
      place: ["Filename: ", "Line: 0, Column: 0"],
      rest: ["Error object: {}"],
    },
  ];
  it.each(cases)("writes the uncaught error's lines for $name", async ({ error, place, rest }) => {
    const host = standardHost();
    await reportCaughtError(error);
    expect(host.logLines()).toEqual(
      ["\n✗✗✗ UNCAUGHT ERROR ✗✗✗", "Message: TypeError: Objects are not valid as a React child", ...place, ...rest].map((l) => `ERROR ${l}`),
    );
  });

  it("writes a thrown text as it is, and never fails", async () => {
    const host = standardHost();
    await reportCaughtError("plain text");
    expect(host.logLines().slice(0, 2)).toEqual(["ERROR \n✗✗✗ UNCAUGHT ERROR ✗✗✗", "ERROR Message: plain text"]);
    expect(host.logLines().at(-1)).toBe('ERROR Error object: "plain text"');
    host.fail("plugin:log|log", "log service down");
    await expect(reportCaughtError(new Error("x"))).resolves.toBeUndefined();
  });
});
