import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { itSendsOnTheWire } from "../test/wire";
import { getWifiStatus, logSystem, onDeepLinkReceived, onWifiStatusChanged, setLogLevel } from "./commands";

describe("on the wire", () => {
  itSendsOnTheWire([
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
  ]);
});

describe("the program's events", () => {
  it("hands the payloads to their handlers", async () => {
    const host = installFakeHost();
    const seen: unknown[] = [];
    await onWifiStatusChanged((s) => seen.push(s));
    await onDeepLinkReceived((l) => seen.push(l));
    host.emit("wifi-status-changed", { connected: false, ssid: null });
    host.emit("deep-link-received", "link");
    expect(seen).toEqual([{ connected: false, ssid: null }, "link"]);
  });
});
