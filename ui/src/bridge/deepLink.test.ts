import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { itSendsOnTheWire } from "../test/wire";
import { getCurrent, onOpenUrl } from "./deepLink";

describe("on the wire", () => {
  itSendsOnTheWire([
    { name: "current deep link", call: getCurrent, cmd: "plugin:deep-link|get_current", args: undefined, answer: null, result: null },
  ]);
});

describe("onOpenUrl", () => {
  it("hands the links of the new-url event to the handler", async () => {
    const host = installFakeHost();
    const seen: unknown[] = [];
    await onOpenUrl((urls) => seen.push(urls));
    host.emit("deep-link://new-url", ["a", "b"]);
    expect(seen).toEqual([["a", "b"]]);
  });
});
