import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { FakeHost, standardHost } from "../test/fakeHost";
import { deferred, flush } from "../test/async";
import { defaultLogoPath, wifiConnectedIconPath, wifiDisconnectedIconPath } from "../constants/assets";
import NetworksView from "./NetworksView";
import { PROFILE_PATH, sampleProfile as profile } from "../test/profile";
import { PNG_BYTES, serveLogos } from "../test/logoServer";

const EVENT = "wifi-status-changed";

const stored = (record: unknown = profile) => ({ [PROFILE_PATH]: JSON.stringify(record) });

const settle = () =>
  act(async () => {
    for (let i = 0; i < 3; i++) {
      await flush(40);
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  });

/** The page on a host that answers get_wifi_status with `status` (a text: the host rejects with it). */
async function open(files: Record<string, string>, status: unknown = { connected: false, ssid: null }, host?: FakeHost) {
  const h = host ?? standardHost(files);
  if (typeof status === "string") h.fail("get_wifi_status", status);
  else h.on("get_wifi_status", status);
  const view = render(<NetworksView />);
  await settle();
  return { host: h, view };
}

const emit = async (host: FakeHost, payload: unknown) => {
  await act(async () => host.emit(EVENT, payload));
  await settle();
};

const statusIcon = () => screen.getByRole("img", { name: /^(Connected|Disconnected)$/ });
const wifiLines = (host: FakeHost) => host.logLines().filter((l) => l.includes("WiFi"));
const unlistened = (host: FakeHost) =>
  host.callsTo("plugin:event|unlisten").map((c) => (c.args as { eventId: number }).eventId);

describe("NetworksView while it loads", () => {
  it("shows the spinner over its text, then the page", async () => {
    const read = deferred<boolean>();
    const host = standardHost(stored()).on("get_wifi_status", { connected: false, ssid: null });
    host.once("plugin:fs|exists", () => read.promise);
    const { container } = render(<NetworksView />);
    await settle();
    expect(screen.getByText("Loading profiles...")).toBeTruthy();
    expect(container.querySelector(".networks-container > .networks-content > .networks-loading .spinner.rotating")).not.toBeNull();
    expect(screen.queryByRole("heading")).toBeNull();

    await act(async () => read.resolve(true));
    await settle();
    expect(screen.queryByText("Loading profiles...")).toBeNull();
    expect(screen.getByRole("heading", { level: 1, name: "Network Profile" })).toBeTruthy();
  });
});

describe("NetworksView without a profile", () => {
  const cases = [
    { name: "no profile file", files: {} as Record<string, string>, lines: [] as string[] },
    { name: "the JSON value null", files: { [PROFILE_PATH]: "null" }, lines: [] },
  ];

  it.each(cases)("$name: the empty page with the fallback logo; no status asked, nothing followed", async ({ files, lines }) => {
    const { host } = await open(files);
    expect(screen.getByRole("heading", { level: 1, name: "Network Profile" }).className).toBe("networks-heading");
    const logo = screen.getByRole("img", { name: "Organization Logo" });
    expect(logo.getAttribute("src")).toBe(defaultLogoPath);
    expect(logo.className).toBe("networks-logo default-logo");
    expect(screen.getByText("No network profile found")).toBeTruthy();
    expect(screen.getByText("Complete enrollment to create a profile").className).toBe("networks-empty-hint");
    expect(screen.queryByText("Connected Network")).toBeNull();
    expect(host.callsTo("get_wifi_status")).toEqual([]);
    expect(host.callsTo("plugin:event|listen")).toEqual([]);
    expect(host.logLines()).toEqual(lines);
  });

  const broken = [
    {
      name: "a profile without wiFi",
      files: stored({ ...profile, wiFi: undefined }),
      lines: ["INFO WiFi disconnected", "ERROR [NetworksView] Failed to load profile: the profile has no wiFi settings"],
    },
    {
      name: "a hand-edited profile whose wiFi is a text",
      files: stored({ ...profile, wiFi: "Corp" }),
      lines: ["INFO WiFi disconnected", "ERROR [NetworksView] Failed to load profile: the profile has no wiFi settings"],
    },
    {
      name: "a profile file that is not JSON",
      files: { [PROFILE_PATH]: "{not json" },
      lines: [
        expect.stringMatching(/^ERROR Failed to load network profile: /),
        expect.stringMatching(/^ERROR \[NetworksView\] Failed to load profile: \S/),
      ],
    },
  ];

  it.each(broken)("$name: its line, the empty page and no subscription", async ({ files, lines }) => {
    const { host } = await open(files);
    expect(screen.getByText("No network profile found")).toBeTruthy();
    expect(host.logLines()).toEqual(lines);
    expect(host.callsTo("plugin:event|listen")).toEqual([]);
  });
});

describe("NetworksView with a stored profile", () => {
  it("shows the header, the profile's network and its collapsed row", async () => {
    const { host, view } = await open(stored());
    expect(host.callsTo("get_wifi_status")).toEqual([{ cmd: "get_wifi_status", args: undefined }]);
    expect(screen.getByRole("img", { name: "Organization Logo" }).className).toBe("networks-logo default-logo");

    const sections = [...view.container.querySelectorAll(".networks-content > .networks-section")];
    expect(sections.map((s) => s.querySelector(".networks-section-title")!.textContent)).toEqual([
      "Connected Network",
      "My Profiles",
    ]);
    const cell = sections[0].querySelector(".network-cell")!;
    expect(cell.querySelector(".network-details > .network-ssid")!.textContent).toBe("Corp");
    expect(cell.querySelector(".network-auth")!.textContent).toBe("Security: WPA2 - Enterprise");
    expect(view.container.querySelector(".networks-content")!.lastElementChild!.className).toBe("networks-spacer");

    const row = sections[1].querySelector(".profile-cell")!;
    expect(row.className).toBe("profile-cell collapsed");
    const header = screen.getByRole("button", { name: /Corp Wi-Fi/ });
    expect(header.getAttribute("aria-expanded")).toBe("false");
    expect(screen.getByText("Last updated: Mar 5, 2025, 3:07 PM").className).toBe("profile-updated visible");
    expect(screen.getByText("Quenby").className).toBe("profile-org hidden");
    expect(screen.getByRole("img", { name: "Expand" }).className).toBe("chevron-icon");
    const details = [...row.querySelectorAll(".profile-expandable.collapsed .profile-details .profile-detail-row")];
    expect(details.map((d) => [d.querySelector(".profile-detail-label")!.textContent, d.querySelector(".profile-detail-value")!.textContent])).toEqual([
      ["Last updated", "Mar 5, 2025, 3:07 PM"],
      ["Expires", "Mar 5, 2026"],
      ["Identity", "ann@quenby.example"],
    ]);
    expect(row.querySelector(".profile-expandable > .profile-divider")).not.toBeNull();
  });

  it("shows a hand-edited profile without its members of another type", async () => {
    const edited = { ...profile, orgName: { x: 1 }, name: ["Corp Wi-Fi"], logo: { src: "l.png" }, wiFi: { ssid: { x: 1 }, authType: "WPA2" } };
    const { host, view } = await open(stored(edited), { connected: true, ssid: "Corp" });
    expect(view.container.querySelector(".network-ssid")!.textContent).toBe("");
    expect(view.container.querySelector(".network-auth")!.textContent).toBe("Security: WPA2 - Enterprise");
    expect(statusIcon().getAttribute("alt")).toBe("Disconnected");
    expect(view.container.querySelector(".profile-name")!.textContent).toBe("");
    expect(view.container.querySelector(".profile-org")!.textContent).toBe("");
    expect(screen.getByText("Last updated: Mar 5, 2025, 3:07 PM")).toBeTruthy();
    expect(screen.getByRole("img", { name: "Organization Logo" }).getAttribute("src")).toBe(defaultLogoPath);
    expect(host.logLines().filter((l) => l.startsWith("ERROR"))).toEqual([]);
  });

  it.each([
    { logo: "https://cdn.quenby.tessaly.cloud/logo.png", src: `data:image/png;base64,${btoa(String.fromCharCode(...PNG_BYTES))}`, className: "networks-logo" },
    { logo: "", src: defaultLogoPath, className: "networks-logo default-logo" },
  ])("shows the organisation's logo $logo in its own colours, else the fallback", async ({ logo, src, className }) => {
    const host = standardHost(stored({ ...profile, logo }));
    serveLogos(host, { [logo]: { body: PNG_BYTES } });
    await open({}, undefined, host);
    const img = screen.getByRole("img", { name: "Organization Logo" });
    expect(img.getAttribute("src")).toBe(src);
    expect(img.className).toBe(className);
  });

  // status from get_wifi_status (a text: rejected with it) -> icon shown, log line
  const statuses = [
    { name: "on the profile's network", status: { connected: true, ssid: "Corp" }, icon: "Connected", line: "INFO WiFi connected: Corp" },
    { name: "on a network whose name differs only in case", status: { connected: true, ssid: "corp" }, icon: "Disconnected", line: "INFO WiFi connected: corp" },
    { name: "on a wired connection", status: { connected: true, ssid: "Wired connection 1" }, icon: "Disconnected", line: "INFO WiFi connected: Wired connection 1" },
    { name: "on the profile's name with a blank more", status: { connected: true, ssid: "Corp " }, icon: "Disconnected", line: "INFO WiFi connected: Corp " },
    { name: "not connected", status: { connected: false, ssid: null }, icon: "Disconnected", line: "INFO WiFi disconnected" },
    { name: "connected without a name", status: { connected: true, ssid: "" }, icon: "Disconnected", line: "INFO WiFi disconnected" },
    { name: "the status rejected", status: "Failed to connect to D-Bus: no bus", icon: "Disconnected", line: "INFO WiFi disconnected" },
  ];

  it.each(statuses)("$name: the $icon icon and its log line", async ({ status, icon, line }) => {
    const { host } = await open(stored(), status);
    const img = statusIcon();
    expect(img.getAttribute("alt")).toBe(icon);
    expect(img.className).toBe(`network-status-icon ${icon.toLowerCase()}`);
    expect(img.getAttribute("src")).toBe(icon === "Connected" ? wifiConnectedIconPath : wifiDisconnectedIconPath);
    expect(host.logLines()).toEqual([line]);
    // The network shown is always the profile's own.
    expect(screen.getByText("Corp").className).toBe("network-ssid");
  });

  it("opens a row on a click and closes it on the next, showing the organisation while open", async () => {
    const { view } = await open(stored());
    const header = screen.getByRole("button", { name: /Corp Wi-Fi/ });
    const row = view.container.querySelector(".profile-cell")!;

    fireEvent.click(header);
    expect(row.className).toBe("profile-cell expanded");
    expect(header.getAttribute("aria-expanded")).toBe("true");
    expect(row.querySelector(".profile-expandable")!.className).toBe("profile-expandable expanded");
    expect(screen.getByText("Quenby").className).toBe("profile-org visible");
    expect(screen.getByText("Last updated: Mar 5, 2025, 3:07 PM").className).toBe("profile-updated hidden");
    expect(screen.getByRole("img", { name: "Expand" }).className).toBe("chevron-icon expanded");

    fireEvent.click(header);
    expect(row.className).toBe("profile-cell collapsed");
    expect(row.querySelector(".profile-expandable")!.className).toBe("profile-expandable collapsed");
    expect(screen.getByText("Quenby").className).toBe("profile-org hidden");
  });

  it("loads afresh on every visit: a new status request and the row collapsed again", async () => {
    const { host, view } = await open(stored());
    fireEvent.click(screen.getByRole("button", { name: /Corp Wi-Fi/ }));
    view.unmount();
    await settle();
    render(<NetworksView />);
    await settle();
    expect(host.callsTo("get_wifi_status")).toHaveLength(2);
    expect(document.querySelector(".profile-cell")!.className).toBe("profile-cell collapsed");
  });
});

describe("NetworksView following wifi-status-changed", () => {
  it("turns connected and back without a reload; the latest event decides", async () => {
    const { host } = await open(stored());
    expect(host.listenerCount(EVENT)).toBe(1);
    expect(statusIcon().getAttribute("alt")).toBe("Disconnected");

    // payload -> icon
    const events: [unknown, string][] = [
      [{ connected: true, ssid: "Corp" }, "Connected"],
      [{ connected: true, ssid: "CORP" }, "Disconnected"],
      [{ connected: true, ssid: "Corp" }, "Connected"],
      [{ ssid: "Corp" }, "Disconnected"],
      [{ connected: true, ssid: "Corp" }, "Connected"],
      [{ connected: false, ssid: null }, "Disconnected"],
    ];
    for (const [payload, icon] of events) {
      await emit(host, payload);
      expect(statusIcon().getAttribute("alt"), JSON.stringify(payload)).toBe(icon);
    }
    expect(wifiLines(host)).toEqual([
      "INFO WiFi disconnected",
      "INFO WiFi connected: Corp",
      "INFO WiFi connected: CORP",
      "INFO WiFi connected: Corp",
      "INFO WiFi disconnected",
      "INFO WiFi connected: Corp",
      "INFO WiFi disconnected",
    ]);
    expect(host.callsTo("get_wifi_status")).toHaveLength(1);
  });

  it("keeps the rest of the entry and the open row when an event comes", async () => {
    const { host } = await open(stored());
    fireEvent.click(screen.getByRole("button", { name: /Corp Wi-Fi/ }));
    await emit(host, { connected: true, ssid: "Corp" });
    expect(screen.getByRole("button", { name: /Corp Wi-Fi/ }).getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("ann@quenby.example")).toBeTruthy();
    expect(screen.getByText("Security: WPA2 - Enterprise")).toBeTruthy();
  });

  it("subscribes afresh after every change of the profiles, removing the previous subscription", async () => {
    const { host } = await open(stored());
    const first = host.callsTo("plugin:event|listen");
    expect(first).toHaveLength(1);
    expect(first[0].args).toMatchObject({ event: EVENT, target: { kind: "Any" } });

    await emit(host, { connected: true, ssid: "Corp" });
    expect(host.callsTo("plugin:event|listen")).toHaveLength(2);
    expect(unlistened(host)).toEqual([1]);
    expect(host.listenerCount(EVENT)).toBe(1);

    await emit(host, { connected: false, ssid: null });
    expect(host.callsTo("plugin:event|listen")).toHaveLength(3);
    expect(unlistened(host)).toEqual([1, 2]);
    expect(host.listenerCount(EVENT)).toBe(1);
    // Each event was handled once.
    expect(wifiLines(host)).toEqual(["INFO WiFi disconnected", "INFO WiFi connected: Corp", "INFO WiFi disconnected"]);
  });

  it("loses no event while the fresh subscription is being registered, and acts on each one once", async () => {
    const { host } = await open(stored());
    // The host takes the fresh listener at once but its answer is late.
    const answer = deferred<number>();
    let freshHandler = 0;
    host.once("plugin:event|listen", (args: { handler: number }) => {
      freshHandler = args.handler;
      return answer.promise;
    });
    await emit(host, { connected: true, ssid: "Corp" });
    expect(freshHandler).not.toBe(0);

    // An event now reaches both the previous listener and the fresh one.
    await act(async () => {
      host.emit(EVENT, { connected: false, ssid: null });
      host.callback(freshHandler, { event: EVENT, id: 50, payload: { connected: false, ssid: null } });
    });
    await settle();
    expect(statusIcon().getAttribute("alt")).toBe("Disconnected");
    expect(wifiLines(host)).toEqual(["INFO WiFi disconnected", "INFO WiFi connected: Corp", "INFO WiFi disconnected"]);

    // That change asked for one more subscription, so the late one is given up when it comes.
    await act(async () => answer.resolve(50));
    await settle();
    expect(unlistened(host)).toContain(50);
    expect(host.listenerCount(EVENT)).toBe(1);
    await emit(host, { connected: true, ssid: "Corp" });
    expect(statusIcon().getAttribute("alt")).toBe("Connected");
    expect(wifiLines(host)).toHaveLength(4);
  });

  it("leaves no listener behind when it goes away", async () => {
    const { host, view } = await open(stored());
    await emit(host, { connected: true, ssid: "Corp" });
    view.unmount();
    await settle();
    expect(host.listenerCount(EVENT)).toBe(0);
    host.emit(EVENT, { connected: false, ssid: null });
    await settle();
    expect(wifiLines(host)).toEqual(["INFO WiFi disconnected", "INFO WiFi connected: Corp"]);
  });

  it("removes a subscription whose registration completes after the page has gone", async () => {
    const answer = deferred<number>();
    const host = standardHost(stored());
    host.once("plugin:event|listen", () => answer.promise);
    const { view } = await open({}, { connected: false, ssid: null }, host);
    expect(host.callsTo("plugin:event|listen")).toHaveLength(1);
    view.unmount();
    await settle();
    expect(unlistened(host)).toEqual([]);

    await act(async () => answer.resolve(77));
    await settle();
    expect(host.callsTo("plugin:event|unlisten")).toEqual([{ cmd: "plugin:event|unlisten", args: { event: EVENT, eventId: 77 } }]);
    expect(host.listenerCount(EVENT)).toBe(0);
  });

  it("still follows events after a rejected status request", async () => {
    const { host } = await open(stored(), "Failed to get primary connection: NetworkManager is not running");
    expect(statusIcon().getAttribute("alt")).toBe("Disconnected");
    await emit(host, { connected: true, ssid: "Corp" });
    expect(statusIcon().getAttribute("alt")).toBe("Connected");
    expect(host.logLines().join("\n")).not.toContain("NetworkManager is not running");
  });
});
