import { describe, expect, it } from "vitest";
import { FakeHost, installFakeHost } from "../test/fakeHost";
import { flush } from "../test/async";
import { itSendsOnTheWire } from "../test/wire";
import { emit, listen } from "./event";

describe("on the wire", () => {
  itSendsOnTheWire([
    { name: "emit", call: () => emit("x", { a: 1 }), cmd: "plugin:event|emit", args: { event: "x", payload: { a: 1 } }, answer: null },
  ]);
});

describe("listen", () => {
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
});
