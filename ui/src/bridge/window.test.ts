import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { itSendsOnTheWire } from "../test/wire";
import { close, minimize, onFocusChanged, startDragging } from "./window";

describe("on the wire", () => {
  itSendsOnTheWire([
    { name: "start dragging", call: startDragging, cmd: "plugin:window|start_dragging", args: { label: "main" }, answer: null },
    { name: "minimize", call: minimize, cmd: "plugin:window|minimize", args: { label: "main" }, answer: null },
    { name: "close", call: close, cmd: "plugin:window|close", args: { label: "main" }, answer: null },
  ]);
});

describe("onFocusChanged", () => {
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
});
