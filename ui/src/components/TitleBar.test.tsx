import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render } from "@testing-library/react";
import { FakeHost, installFakeHost } from "../test/fakeHost";
import { captureUnhandledRejections, deferred, flush } from "../test/async";
import TitleBar from "./TitleBar";

function setup() {
  const drag = { current: deferred<null>() };
  const host = installFakeHost(
    new FakeHost()
      .on("plugin:window|start_dragging", () => drag.current.promise)
      .on("plugin:window|minimize", null)
      .on("plugin:window|close", null),
  );
  const view = render(<TitleBar />);
  const bar = view.container.querySelector(".titlebar") as HTMLElement;
  const q = (selector: string) => view.container.querySelector(selector) as HTMLElement;
  return { host, drag, view, bar, q };
}

const emit = async (host: FakeHost, event: string) => {
  await act(async () => {
    host.emit(event, null);
  });
};

describe("TitleBar", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("renders spacer, title and the two window buttons", async () => {
    const { q } = setup();
    await act(flush);
    expect(q(".titlebar-title").textContent).toBe("Tessaly Client");
    expect(q(".titlebar-button.minimize img").getAttribute("alt")).toBe("");
    expect(q(".titlebar-button.close img").className).toBe("icon");
  });

  it("dims on blur and brightens on focus", async () => {
    const { host, bar } = setup();
    await act(flush);
    expect(bar.className).toBe("titlebar");
    await emit(host, "window://blur");
    expect(bar.className).toBe("titlebar unfocused");
    await emit(host, "window://focus");
    expect(bar.className).toBe("titlebar");
  });

  it("starts a drag on a primary press only, and drops focus events until 100 ms after the drag answer", async () => {
    const { host, drag, bar, q } = setup();
    await act(flush);
    fireEvent.mouseDown(bar, { button: 2 });
    fireEvent.mouseDown(q(".titlebar-title"), { button: 1 });
    expect(host.callsTo("plugin:window|start_dragging")).toEqual([]);

    fireEvent.mouseDown(q(".titlebar-title"), { button: 0 });
    expect(host.callsTo("plugin:window|start_dragging")).toEqual([{ cmd: "plugin:window|start_dragging", args: { label: "main" } }]);
    await emit(host, "window://blur");
    expect(bar.className).toBe("titlebar");

    await act(async () => {
      drag.current.resolve(null);
      await flush();
    });
    await act(() => vi.advanceTimersByTimeAsync(99));
    await emit(host, "window://blur");
    expect(bar.className).toBe("titlebar");
    await act(() => vi.advanceTimersByTimeAsync(1));
    await emit(host, "window://blur");
    expect(bar.className).toBe("titlebar unfocused");
  });

  it("clears dragging 100 ms after a failed drag request too", async () => {
    const { host, drag, bar } = setup();
    await act(flush);
    const unhandled = captureUnhandledRejections();
    try {
      fireEvent.mouseDown(bar, { button: 0 });
      await act(async () => {
        drag.current.reject("no window");
        await flush();
      });
      await act(() => vi.advanceTimersByTimeAsync(100));
      await emit(host, "window://blur");
      expect(bar.className).toBe("titlebar unfocused");
      await new Promise((resolve) => setImmediate(resolve));
      // The failure is left to the global handler.
      expect(unhandled.reasons).toContain("no window");
    } finally {
      unhandled.restore();
    }
  });

  it("minimises and closes on the press of any button, without starting a drag", async () => {
    const { host, q } = setup();
    await act(flush);
    fireEvent.mouseDown(q(".titlebar-button.minimize"), { button: 2 });
    fireEvent.mouseDown(q(".titlebar-button.close"), { button: 0 });
    expect(host.commands().filter((c) => c.startsWith("plugin:window|"))).toEqual(["plugin:window|minimize", "plugin:window|close"]);
    expect(host.callsTo("plugin:window|close")[0].args).toEqual({ label: "main" });
  });

  it("starts a drag from the gap between the buttons", async () => {
    const { host, q } = setup();
    await act(flush);
    fireEvent.mouseDown(q(".titlebar-controls"), { button: 0 });
    expect(host.callsTo("plugin:window|start_dragging")).toHaveLength(1);
  });

  it("shows both icons while the pointer is over the controls", async () => {
    const { q } = setup();
    await act(flush);
    fireEvent.mouseEnter(q(".titlebar-button.close"));
    expect(q(".titlebar-button.minimize").className).toBe("titlebar-button minimize show-icon");
    expect(q(".titlebar-button.close").className).toBe("titlebar-button close show-icon");
    fireEvent.mouseLeave(q(".titlebar-controls"));
    expect(q(".titlebar-button.minimize").className).toBe("titlebar-button minimize");
  });

  it("ends its subscriptions when it goes away, also while they are still being set up", async () => {
    const { host, view } = setup();
    await act(flush);
    view.unmount();
    await flush();
    expect(host.listenerCount("window://focus") + host.listenerCount("window://blur")).toBe(0);

    const slow = deferred<number>();
    const late = installFakeHost(new FakeHost().once("plugin:event|listen", () => slow.promise));
    const second = render(<TitleBar />);
    second.unmount();
    slow.resolve(99);
    await flush(50);
    expect(late.callsTo("plugin:event|unlisten")).toEqual(
      expect.arrayContaining([{ cmd: "plugin:event|unlisten", args: { event: "window://focus", eventId: 99 } }]),
    );
    expect(late.listenerCount("window://blur")).toBe(0);
  });
});
