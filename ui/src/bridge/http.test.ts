import { describe, expect, it } from "vitest";
import { FakeHost, installFakeHost } from "../test/fakeHost";
import { deferred, flush } from "../test/async";
import { fetch } from "./http";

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
