import { describe, expect, it } from "vitest";
import { FakeHost, installFakeHost } from "../test/fakeHost";
import { deferred, flush } from "../test/async";
import { invoke } from "./host";
import { emit, listen } from "./event";
import { close, minimize, onFocusChanged, startDragging } from "./window";
import { homeDir } from "./path";
import { exists, mkdir, readTextFile, remove, writeTextFile } from "./fs";
import { execute } from "./shell";
import { fetch } from "./http";
import { log, LogRecordLevel } from "./log";
import { getIdentifier, getName, getVersion } from "./app";
import { getCurrent, onOpenUrl } from "./deepLink";
import { getWifiStatus, logSystem, onDeepLinkReceived, onWifiStatusChanged, setLogLevel } from "./commands";

describe("host access", () => {
  it("rejects with a text when no host has been injected", async () => {
    await expect(invoke("plugin:app|version")).rejects.toBe("Tessaly host bridge is not available");
  });

  it("passes the host's error text on unchanged", async () => {
    installFakeHost(new FakeHost().fail("plugin:app|version", "boom"));
    await expect(getVersion()).rejects.toBe("boom");
  });
});

describe("commands on the wire", () => {
  const cases: { name: string; call: () => Promise<unknown>; cmd: string; args: unknown; answer: unknown; result?: unknown }[] = [
    { name: "start dragging", call: startDragging, cmd: "plugin:window|start_dragging", args: { label: "main" }, answer: null },
    { name: "minimize", call: minimize, cmd: "plugin:window|minimize", args: { label: "main" }, answer: null },
    { name: "close", call: close, cmd: "plugin:window|close", args: { label: "main" }, answer: null },
    {
      name: "home directory",
      call: homeDir,
      cmd: "plugin:path|resolve_directory",
      args: { directory: 21, path: null },
      answer: "/home/u",
      result: "/home/u",
    },
    { name: "mkdir", call: () => mkdir("/a/b", { recursive: true }), cmd: "plugin:fs|mkdir", args: { path: "/a/b", options: { recursive: true } }, answer: null },
    { name: "exists", call: () => exists("/a"), cmd: "plugin:fs|exists", args: { path: "/a", options: {} }, answer: true, result: true },
    { name: "remove a file", call: () => remove("/a"), cmd: "plugin:fs|remove", args: { path: "/a", options: {} }, answer: null },
    {
      name: "remove a tree",
      call: () => remove("/a", { recursive: true }),
      cmd: "plugin:fs|remove",
      args: { path: "/a", options: { recursive: true } },
      answer: null,
    },
    {
      name: "execute",
      call: () => execute("which", ["dnf"]),
      cmd: "plugin:shell|execute",
      args: { program: "which", args: ["dnf"], options: {} },
      answer: { code: 0, signal: null, stdout: "/usr/bin/dnf\n", stderr: "" },
      result: { code: 0, signal: null, stdout: "/usr/bin/dnf\n", stderr: "" },
    },
    { name: "log", call: () => log(LogRecordLevel.Warn, "careful"), cmd: "plugin:log|log", args: { level: 4, message: "careful" }, answer: null },
    { name: "version", call: getVersion, cmd: "plugin:app|version", args: undefined, answer: "1.0.0", result: "1.0.0" },
    { name: "name", call: getName, cmd: "plugin:app|name", args: undefined, answer: "Tessaly Client", result: "Tessaly Client" },
    { name: "identifier", call: getIdentifier, cmd: "plugin:app|identifier", args: undefined, answer: "com.quenby.tessalyclient", result: "com.quenby.tessalyclient" },
    { name: "current deep link", call: getCurrent, cmd: "plugin:deep-link|get_current", args: undefined, answer: null, result: null },
    { name: "set_log_level", call: () => setLogLevel("debug"), cmd: "set_log_level", args: { level: "debug" }, answer: null },
    { name: "log_system", call: () => logSystem("hello"), cmd: "log_system", args: { message: "hello" }, answer: null },
    {
      name: "get_wifi_status",
      call: getWifiStatus,
      cmd: "get_wifi_status",
      args: undefined,
      answer: { connected: true, ssid: "Corp" },
      result: { connected: true, ssid: "Corp" },
    },
    { name: "emit", call: () => emit("x", { a: 1 }), cmd: "plugin:event|emit", args: { event: "x", payload: { a: 1 } }, answer: null },
  ];

  it.each(cases)("$name", async ({ call, cmd, args, answer, result }) => {
    const host = installFakeHost(new FakeHost().on(cmd, answer));
    const value = await call();
    expect(host.calls).toEqual([{ cmd, args }]);
    if (result !== undefined) expect(value).toEqual(result);
  });
});

describe("files", () => {
  it("sends the text as a raw UTF-8 body with the path percent-encoded in a header", async () => {
    const host = installFakeHost(new FakeHost().on("plugin:fs|write_text_file", null));
    await writeTextFile("/home/u/ä b.json", "grüße");
    const [call] = host.calls;
    expect(call.cmd).toBe("plugin:fs|write_text_file");
    expect(ArrayBuffer.isView(call.args)).toBe(true);
    expect(new TextDecoder().decode(call.args as Uint8Array)).toBe("grüße");
    expect(call.options).toEqual({ headers: { path: "%2Fhome%2Fu%2F%C3%A4%20b.json", options: "{}" } });
  });

  it("decodes the bytes that read_text_file answers", async () => {
    const host = installFakeHost(new FakeHost().on("plugin:fs|read_text_file", new TextEncoder().encode("héllo").buffer));
    expect(await readTextFile("/f")).toBe("héllo");
    expect(host.calls[0].args).toEqual({ path: "/f", options: {} });
  });
});

describe("events", () => {
  it("listens, delivers payloads and unlistens with the host's event id", async () => {
    const host = installFakeHost();
    const seen: unknown[] = [];
    const stop = await listen<string>("deep-link-received", (e) => seen.push(e.payload));
    expect(host.calls[0]).toEqual({
      cmd: "plugin:event|listen",
      args: { event: "deep-link-received", target: { kind: "Any" }, handler: expect.any(Number) },
    });
    host.emit("deep-link-received", "tessalyclient://x");
    expect(seen).toEqual(["tessalyclient://x"]);
    stop();
    stop();
    await flush();
    expect(host.callsTo("plugin:event|unlisten")).toEqual([
      { cmd: "plugin:event|unlisten", args: { event: "deep-link-received", eventId: 1 } },
    ]);
    host.emit("deep-link-received", "again");
    expect(seen).toHaveLength(1);
  });

  it("drops the page callback when the host refuses the subscription", async () => {
    const host = installFakeHost(new FakeHost().fail("plugin:event|listen", "denied"));
    await expect(listen("x", () => undefined)).rejects.toBe("denied");
    const handler = (host.calls[0].args as { handler: number }).handler;
    expect(() => host.callback(handler, null)).toThrow(/not registered/);
  });

  it("reports focus and blur of the main window", async () => {
    const host = installFakeHost();
    const seen: boolean[] = [];
    const stop = await onFocusChanged((f) => seen.push(f));
    expect(host.listenTargets("window://focus")).toEqual([{ kind: "Window", label: "main" }]);
    expect(host.listenTargets("window://blur")).toEqual([{ kind: "Window", label: "main" }]);
    host.emit("window://blur", null);
    host.emit("window://focus", null);
    expect(seen).toEqual([false, true]);
    stop();
    expect(host.listenerCount("window://focus") + host.listenerCount("window://blur")).toBe(0);
  });

  it("hands the payloads of the program's own events to their handlers", async () => {
    const host = installFakeHost();
    const seen: unknown[] = [];
    await onWifiStatusChanged((s) => seen.push(s));
    await onDeepLinkReceived((l) => seen.push(l));
    await onOpenUrl((urls) => seen.push(urls));
    host.emit("wifi-status-changed", { connected: false, ssid: null });
    host.emit("deep-link-received", "link");
    host.emit("deep-link://new-url", ["a", "b"]);
    expect(seen).toEqual([{ connected: false, ssid: null }, "link", ["a", "b"]]);
  });
});

describe("http fetch", () => {
  const encode = (text: string) => btoa(text);

  it("sends the request, reads the body through the channel in index order and answers status, headers and text", async () => {
    const host = installFakeHost(
      new FakeHost()
        .on("plugin:http|fetch", 7)
        .on("plugin:http|fetch_send", {
          status: 201,
          statusText: "Created",
          url: "https://x.example/api",
          headers: [["Content-Type", "application/json"]],
          rid: 8,
        })
        .on("plugin:http|fetch_read_body", (args: { rid: number; streamChannel: number }, _o: unknown, h: FakeHost) => {
          h.callback(args.streamChannel, { index: 1, message: { chunk: encode('":1}') } });
          h.callback(args.streamChannel, { index: 0, message: { chunk: encode('{"a') } });
          h.callback(args.streamChannel, { index: 2, message: { end: true } });
          return null;
        }),
    );
    const response = await fetch("https://x.example/api", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: '{"q":1}',
    });
    expect(host.calls.map((c) => c.cmd)).toEqual(["plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body"]);
    expect(host.calls[0].args).toEqual({
      clientConfig: {
        method: "POST",
        url: "https://x.example/api",
        headers: [["Content-Type", "application/json"]],
        data: Array.from(new TextEncoder().encode('{"q":1}')),
      },
    });
    expect(host.calls[1].args).toEqual({ rid: 7 });
    expect(host.calls[2].args).toEqual({ rid: 8, streamChannel: expect.any(Number) });
    expect(response.status).toBe(201);
    expect(response.ok).toBe(true);
    expect(response.header("content-type")).toBe("application/json");
    expect(await response.json()).toEqual({ a: 1 });
  });

  it("waits for the end message when the call's answer overtakes the body", async () => {
    installFakeHost(
      new FakeHost()
        .on("plugin:http|fetch", 1)
        .on("plugin:http|fetch_send", { status: 200, statusText: "OK", url: "https://x.example/", headers: [], rid: 2 })
        .on("plugin:http|fetch_read_body", (args: { rid: number; streamChannel: number }, _o: unknown, h: FakeHost) => {
          setTimeout(() => {
            h.callback(args.streamChannel, { index: 0, message: { chunk: encode("late ") } });
            h.callback(args.streamChannel, { index: 1, message: { chunk: encode("body") } });
            h.callback(args.streamChannel, { index: 2, message: { end: true } });
          }, 20);
          return null;
        }),
    );
    const response = await fetch("https://x.example/");
    expect(await response.text()).toBe("late body");
  });

  it("sends no body as null data and cancels the request on abort", async () => {
    const send = deferred<unknown>();
    const host = installFakeHost(
      new FakeHost().on("plugin:http|fetch", 3).on("plugin:http|fetch_send", () => send.promise).on("plugin:http|fetch_cancel", null),
    );
    const controller = new AbortController();
    const pending = fetch("https://x.example/", { signal: controller.signal });
    await flush();
    expect((host.calls[0].args as { clientConfig: { data: unknown; method: string } }).clientConfig).toMatchObject({
      method: "GET",
      data: null,
    });
    controller.abort();
    await flush();
    expect(host.callsTo("plugin:http|fetch_cancel")).toEqual([{ cmd: "plugin:http|fetch_cancel", args: { rid: 3 } }]);
    send.reject("Request cancelled");
    await expect(pending).rejects.toBe("Request cancelled");
  });
});
