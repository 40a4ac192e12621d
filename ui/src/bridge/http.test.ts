import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeHost, installFakeHost } from "../test/fakeHost";
import { deferred, flush } from "../test/async";
import { fetch, type HttpResponse } from "./http";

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
    // The body waits in the host until it is asked for.
    expect(host.calls.map((c) => c.cmd)).toEqual(["plugin:http|fetch", "plugin:http|fetch_send"]);
    expect(await response.json()).toEqual({ a: 1 });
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

  describe("reading the start of a body", () => {
    afterEach(() => vi.restoreAllMocks());
    const PIECE = 64 * 1024;
    const MAX_BODY = 16 * 1024 * 1024;
    // Three whole pieces and a short last one, which base64 pads with "==".
    const body = Uint8Array.from({ length: 3 * PIECE + 1000 }, (_, i) => (i * 7 + (i >> 9)) & 0xff);
    const base64 = (bytes: Uint8Array) => {
      let binary = "";
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(binary);
    };
    const pieces = Array.from({ length: Math.ceil(body.length / PIECE) }, (_, k) => base64(body.subarray(k * PIECE, (k + 1) * PIECE)));

    type ReadArgs = { rid: number; streamChannel: number; limit?: number };
    // The body as the host sends it: given a limit, the pieces that hold that start and the whole
    // length with the end; the second piece overtaken by the third.
    function answer(
      messages: (args: ReadArgs) => unknown[] = (args) =>
        args.limit === undefined ? pieces.map((chunk) => ({ chunk })) : pieces.slice(0, Math.ceil(args.limit / PIECE)).map((chunk) => ({ chunk })),
      end: (args: ReadArgs) => unknown = (args) => (args.limit === undefined ? { end: true } : { end: true, length: body.length }),
    ): Promise<{ response: HttpResponse; host: FakeHost }> {
      const host = installFakeHost(
        new FakeHost()
          .on("plugin:http|fetch", 1)
          .on("plugin:http|fetch_send", { status: 403, statusText: "Forbidden", url: "https://x.example/", headers: [], rid: 2 })
          .on("plugin:http|fetch_read_body", (args: ReadArgs, _o: unknown, h: FakeHost) => {
            const sent = [...messages(args), end(args)];
            const order = sent.map((_, k) => k);
            if (order.length > 3) [order[1], order[2]] = [order[2], order[1]];
            for (const k of order) h.callback(args.streamChannel, { index: k, message: sent[k] });
            return null;
          }),
      );
      return fetch("https://x.example/").then((response) => ({ response, host }));
    }
    const readArgs = (host: FakeHost) => host.callsTo("plugin:http|fetch_read_body").map((c) => c.args);

    const limits: { name: string; limit: number; decoded: number[] }[] = [
      { name: "nothing", limit: 0, decoded: [] },
      { name: "a part of the first piece", limit: 1000, decoded: [1336] },
      { name: "the first piece", limit: PIECE, decoded: [pieces[0].length] },
      { name: "one byte past a piece, in the group of four that holds it", limit: PIECE + 1, decoded: [pieces[0].length, 4] },
      { name: "a part of the second piece", limit: 100_000, decoded: [pieces[0].length, 45_952] },
      { name: "the whole body and more", limit: 10 * PIECE, decoded: pieces.map((p) => p.length) },
    ];
    it.each(limits)("asks the host for $name, keeps it, takes the told length and decodes only what it keeps", async ({ limit, decoded }) => {
      const { response, host } = await answer();
      const atob = vi.spyOn(globalThis, "atob");
      const { bytes, length } = await response.firstBytes(limit);
      expect(readArgs(host)).toEqual([{ rid: 2, streamChannel: expect.any(Number), limit }]);
      expect(length).toBe(body.length);
      expect(base64(bytes) === base64(body.subarray(0, limit))).toBe(true);
      expect(atob.mock.calls.map(([text]) => text.length)).toEqual(decoded);
    });

    // The host refuses a limit that is not a whole number of bytes up to the largest body it holds.
    it.each([
      { limit: Infinity, sent: MAX_BODY },
      { limit: MAX_BODY + 1, sent: MAX_BODY },
      { limit: -5, sent: 0 },
      { limit: NaN, sent: 0 },
      { limit: 1000.7, sent: 1000 },
    ])("asks for a limit of $limit as $sent", async ({ limit, sent }) => {
      const { response, host } = await answer();
      const { bytes, length } = await response.firstBytes(limit);
      expect(readArgs(host)).toEqual([{ rid: 2, streamChannel: expect.any(Number), limit: sent }]);
      expect([bytes.length, length]).toEqual([Math.min(sent, body.length), body.length]);
    });

    it("reads a whole body without a limit, its length the pieces' own", async () => {
      const { response, host } = await answer();
      expect(base64(await response.bytes()) === base64(body)).toBe(true);
      expect(readArgs(host)).toEqual([{ rid: 2, streamChannel: expect.any(Number) }]);
    });

    it("reads a body once, whole or in part", async () => {
      const { response } = await answer();
      expect((await response.firstBytes(10)).length).toBe(body.length);
      await expect(response.firstBytes(10)).rejects.toBe("the body has already been read");
      await expect(response.text()).rejects.toBe("the body has already been read");
    });

    it.each([
      { name: "no length", end: { end: true } },
      { name: "a length that is no number", end: { end: true, length: "262144" } },
      { name: "a length that is no whole number", end: { end: true, length: 1.5e5 + 0.5 } },
      { name: "a length shorter than the pieces sent", end: { end: true, length: PIECE } },
    ])("fails on a limited read's end with $name", async ({ end }) => {
      const { response } = await answer(undefined, () => end);
      await expect(response.firstBytes(PIECE + 1)).rejects.toBe("the host sent no length of the body");
    });

    it.each([
      { name: "a piece whose length is no base64", message: { chunk: "QUJDRA" } },
      { name: "a piece that is no text", message: { chunk: 5 } },
    ])("fails on $name", async ({ message }) => {
      const { response } = await answer(() => [{ chunk: pieces[0] }, message]);
      await expect(response.firstBytes(10)).rejects.toBe("the host sent a body piece that is not base64");
    });
  });
});
