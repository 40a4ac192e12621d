import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { CONFIG_DIR, CONFIG_PATH, standardHost } from "./test/fakeHost";
import { captureUnhandledRejections, flush } from "./test/async";
import type { EnrollmentData } from "./services/deepLinkHandler";
import type { UserData } from "./services/userData";

// The pages that report back to the layout are replaced by stubs that keep the properties each
// mounted instance was given, so a test can make a page report, also after it was removed.
const stubs = vi.hoisted(() => ({ mounts: [] as { name: string; props: Record<string, any> }[] }));

vi.mock("./views/onboarding/DownloadingView", () => ({ default: stubPage("DownloadingView") }));
vi.mock("./views/onboarding/InstallView", () => ({ default: stubPage("InstallView") }));
vi.mock("./views/onboarding/EnrollmentView", () => ({ default: stubPage("EnrollmentView") }));
vi.mock("./views/onboarding/CompleteView", () => ({ default: stubPage("CompleteView") }));
vi.mock("./views/AboutView", () => ({ default: stubPage("AboutView") }));

function stubPage(name: string) {
  return function Stub(props: Record<string, any>) {
    const index = useRef<number | null>(null);
    if (index.current === null) {
      index.current = stubs.mounts.length;
      stubs.mounts.push({ name, props });
    } else {
      stubs.mounts[index.current].props = props;
    }
    return <div className={`stub ${name}`} />;
  };
}

const { default: MainLayout } = await import("./MainLayout");

const PROFILE_PATH = `${CONFIG_DIR}/profile.json`;
// What the Network Profiles page is told when it opens.
const notConnected = { connected: false, ssid: null };
const answer: UserData = { org_name: "Quenby", nac: { ssid: "Corp", logo: "https://cdn.quenby.example/logo.png" } };

let linkCount = 0;
const newLink = (): EnrollmentData => ({ url: `https://h/api/v1/mobile/enroll/t${++linkCount}`, token: `t${linkCount}` });

const settle = () =>
  act(async () => {
    await flush(40);
    await new Promise((resolve) => setTimeout(resolve, 1));
    await flush(40);
  });

const pageClasses: Record<string, string> = {
  "landing-container": "Landing",
  "error-container": "Error",
  "networks-container": "NetworkProfile",
  "logs-container": "Logs",
};

function shownPage(): string {
  const page = document.querySelector(".page-transition")!.firstElementChild!;
  if (page.classList.contains("stub")) return page.classList[1];
  return pageClasses[page.classList[0]] ?? page.className;
}

const lastMount = (name: string) => [...stubs.mounts].reverse().find((m) => m.name === name)!;
const mountsOf = (name: string) => stubs.mounts.filter((m) => m.name === name).length;

async function start(files: Record<string, string> = {}) {
  stubs.mounts.length = 0;
  const host = standardHost(files).on("get_wifi_status", notConnected);
  let data: EnrollmentData | null = null;
  const view = render(<MainLayout enrollmentData={data} />);
  await settle();
  const layout = {
    host,
    view,
    async link() {
      data = newLink();
      view.rerender(<MainLayout enrollmentData={data} />);
      await settle();
    },
    async report(name: string, handler: string, ...args: unknown[]) {
      const mount = lastMount(name);
      await act(async () => {
        mount.props[handler](...args);
      });
      await settle();
    },
    async menu(label: string) {
      fireEvent.click(screen.getByAltText("Menu"));
      fireEvent.click(screen.getByText(label));
      await settle();
    },
    menuLabels: () => [...document.querySelectorAll(".sidemenu-text")].map((e) => e.textContent),
  };
  return layout;
}

type Layout = Awaited<ReturnType<typeof start>>;
type Step = [string, (l: Layout) => Promise<void>, string];

const link: Step[0] = "a link";
const steps = {
  link: [link, (l) => l.link(), "DownloadingView"] as Step,
  downloaded: ["the download completes", (l) => l.report("DownloadingView", "onComplete", answer), "InstallView"] as Step,
  downloadFails: ["the download fails", (l) => l.report("DownloadingView", "onError", "Invalid JWT token - email not found"), "Error"] as Step,
  install: ["Install", (l) => l.report("InstallView", "onInstall"), "EnrollmentView"] as Step,
  configured: ["the configuration completes", (l) => l.report("EnrollmentView", "onComplete"), "CompleteView"] as Step,
  configureFails: ["the configuration fails", (l) => l.report("EnrollmentView", "onError", "Authentication failed"), "Error"] as Step,
  finish: ["Finish", (l) => l.report("CompleteView", "onFinish"), "NetworkProfile"] as Step,
  retry: [
    "Retry",
    async () => {
      fireEvent.click(screen.getByRole("button", { name: "Retry" }));
      await settle();
    },
    "Landing",
  ] as Step,
};

describe("MainLayout transitions", () => {
  const scenarios: { name: string; files?: Record<string, string>; path: Step[] }[] = [
    { name: "the whole onboarding", path: [steps.link, steps.downloaded, steps.install, steps.configured, steps.finish] },
    { name: "a failed download, then Retry", path: [steps.link, steps.downloadFails, steps.retry] },
    { name: "a failed configuration, then Retry", path: [steps.link, steps.downloaded, steps.install, steps.configureFails, steps.retry] },
    { name: "a new link on the landing page", path: [steps.link] },
    { name: "a new link at step 2", path: [steps.link, steps.downloaded, steps.link] },
    { name: "a new link at step 3", path: [steps.link, steps.downloaded, steps.install, steps.link] },
    { name: "a new link at step 4", path: [steps.link, steps.downloaded, steps.install, steps.configured, steps.link] },
    { name: "a new link on the error page", path: [steps.link, steps.downloadFails, steps.link] },
    { name: "a new link after Finish", path: [steps.link, steps.downloaded, steps.install, steps.configured, steps.finish, steps.link] },
  ];

  it.each(scenarios)("$name", async ({ files, path }) => {
    const layout = await start(files);
    expect(shownPage()).toBe("Landing");
    for (const [what, act_, page] of path) {
      const before = mountsOf("DownloadingView");
      await act_(layout);
      expect(shownPage(), `after ${what}`).toBe(page);
      if (what === link) expect(mountsOf("DownloadingView"), "a new downloading page").toBe(before + 1);
    }
  });

  it("keeps the running downloading page for a new link during step 1", async () => {
    const layout = await start();
    await layout.link();
    const first = lastMount("DownloadingView");
    expect([first.props.enrollmentUrl, first.props.jwtToken]).toEqual([`https://h/api/v1/mobile/enroll/t${linkCount}`, `t${linkCount}`]);
    await layout.link();
    expect(shownPage()).toBe("DownloadingView");
    expect(mountsOf("DownloadingView")).toBe(1);
    await layout.report("DownloadingView", "onComplete", answer);
    expect(shownPage()).toBe("InstallView");
    expect(lastMount("InstallView").props.userData).toBe(answer);
  });

  it("shows the error page with the reported text", async () => {
    const layout = await start();
    await layout.link();
    await layout.report("DownloadingView", "onError", "Enrollment failed: 500 Internal Server Error");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Enrollment Failed");
    expect(document.querySelector(".error-message")!.textContent).toBe("Enrollment failed: 500 Internal Server Error");
  });

  it("hands the organisation's logo to the complete page", async () => {
    const layout = await start();
    await layout.link();
    await layout.report("DownloadingView", "onComplete", answer);
    await layout.report("InstallView", "onInstall");
    await layout.report("EnrollmentView", "onComplete");
    expect(lastMount("CompleteView").props.logoUrl).toBe("https://cdn.quenby.example/logo.png");
  });
});

describe("MainLayout late reports", () => {
  it("a menu choice during step 3 shows the page at once; the configuration's end still moves to step 4", async () => {
    const layout = await start();
    await layout.link();
    await layout.report("DownloadingView", "onComplete", answer);
    await layout.report("InstallView", "onInstall");
    const configuring = lastMount("EnrollmentView");
    await layout.menu("About");
    expect(shownPage()).toBe("AboutView");
    await act(async () => configuring.props.onComplete());
    await settle();
    expect(shownPage()).toBe("CompleteView");
    // The menu choice dropped the kept answer.
    expect(lastMount("CompleteView").props.logoUrl).toBeUndefined();
  });

  it("a late failure of step 3 shows the error page", async () => {
    const layout = await start();
    await layout.link();
    await layout.report("DownloadingView", "onComplete", answer);
    await layout.report("InstallView", "onInstall");
    const configuring = lastMount("EnrollmentView");
    await layout.menu("Network Onboarding");
    expect(shownPage()).toBe("Landing");
    await act(async () => configuring.props.onError("Not authorized"));
    await settle();
    expect(shownPage()).toBe("Error");
    expect(document.querySelector(".error-message")!.textContent).toBe("Not authorized");
  });

  it("a late completion of a replaced download moves to step 2 with its answer", async () => {
    const layout = await start();
    await layout.link();
    const downloading = lastMount("DownloadingView");
    await layout.menu("About");
    const late = { org_name: "Late Org", nac: {} };
    await act(async () => downloading.props.onComplete(late));
    await settle();
    expect(shownPage()).toBe("InstallView");
    expect(lastMount("InstallView").props.userData).toBe(late);
  });

  it("a late failure of a replaced download shows the error page", async () => {
    const layout = await start();
    await layout.link();
    const downloading = lastMount("DownloadingView");
    await layout.link();
    await layout.report("DownloadingView", "onComplete", answer);
    expect(shownPage()).toBe("InstallView");
    await layout.link();
    await act(async () => downloading.props.onError("Unknown error"));
    await settle();
    expect(shownPage()).toBe("Error");
  });

  it("choosing the active entry during step 2 ends the onboarding", async () => {
    const layout = await start();
    await layout.link();
    await layout.report("DownloadingView", "onComplete", answer);
    await layout.menu("Network Onboarding");
    expect(shownPage()).toBe("Landing");
    expect(document.querySelector(".sidemenu-overlay")!.className).toBe("sidemenu-overlay");
  });
});

describe("MainLayout with stored state", () => {
  it("shows the landing page first and the Network Profiles page once the profile is read", async () => {
    stubs.mounts.length = 0;
    standardHost({ [PROFILE_PATH]: '{"uuid":"u","name":"Corp"}' }).on("get_wifi_status", notConnected);
    render(<MainLayout enrollmentData={null} />);
    expect(shownPage()).toBe("Landing");
    await settle();
    expect(shownPage()).toBe("NetworkProfile");
  });

  it("starts onboarding with a link and a stored profile, and shows the profiles after Finish", async () => {
    const layout = await start({ [PROFILE_PATH]: '{"uuid":"u"}' });
    await layout.link();
    expect(shownPage()).toBe("DownloadingView");
    expect(document.querySelector(".sidemenu-item.active .sidemenu-text")!.textContent).toBe("Network Profiles");
    await layout.report("DownloadingView", "onComplete", answer);
    await layout.report("InstallView", "onInstall");
    await layout.report("EnrollmentView", "onComplete");
    await layout.report("CompleteView", "onFinish");
    expect(shownPage()).toBe("NetworkProfile");
  });

  it("keeps Network Profiles in the menu after Retry while a profile is installed", async () => {
    const layout = await start({ [PROFILE_PATH]: '{"uuid":"u"}' });
    await layout.link();
    await layout.report("DownloadingView", "onError", "x");
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await settle();
    expect(shownPage()).toBe("Landing");
    expect(layout.menuLabels()).toEqual(["Network Profiles", "About"]);
    expect(document.querySelector(".sidemenu-item.active")).toBeNull();
  });

  it("takes debug mode from config.json and from the About page", async () => {
    const on = await start({ [CONFIG_PATH]: '{"debugModeEnabled":true,"logLevel":2}' });
    expect(on.menuLabels()).toEqual(["Network Onboarding", "Logs", "About"]);
    on.view.unmount();

    const off = await start();
    expect(off.menuLabels()).toEqual(["Network Onboarding", "About"]);
    await off.menu("About");
    expect(lastMount("AboutView").props.debugModeEnabled).toBe(false);
    await act(async () => lastMount("AboutView").props.onDebugModeChange(true));
    expect(off.menuLabels()).toEqual(["Network Onboarding", "Logs", "About"]);
    await off.menu("Logs");
    expect(shownPage()).toBe("Logs");
  });

  it("takes debug mode off from the side menu at once, leaving the Logs page", async () => {
    const cases: { files: Record<string, string>; from: string; to: string; menu: string; labels: string[] }[] = [
      { files: {}, from: "Logs", to: "Landing", menu: "sidemenu-overlay", labels: ["Network Onboarding", "About"] },
      { files: { [PROFILE_PATH]: '{"uuid":"u"}' }, from: "Logs", to: "NetworkProfile", menu: "sidemenu-overlay", labels: ["Network Profiles", "About"] },
      { files: {}, from: "About", to: "AboutView", menu: "sidemenu-overlay show", labels: ["Network Onboarding", "About"] },
    ];
    for (const { files, from, to, menu, labels } of cases) {
      const layout = await start({ ...files, [CONFIG_PATH]: '{"debugModeEnabled":true,"logLevel":2}' });
      await layout.menu(from);
      fireEvent.click(screen.getByAltText("Menu"));
      fireEvent.click(document.querySelector(".sidemenu-toggle-switch input")!);
      await settle();
      expect(shownPage(), `from ${from}`).toBe(to);
      expect(document.querySelector(".sidemenu-overlay")!.className).toBe(menu);
      expect(layout.menuLabels()).toEqual(labels);
      expect(document.querySelector(".sidemenu-debug-toggle")).toBeNull();
      expect(JSON.parse(layout.host.files.get(CONFIG_PATH)!).debugModeEnabled).toBe(false);
      layout.view.unmount();
    }
  });

  it("leaves an unreadable profile to the global handler and stays on the landing page", async () => {
    const unhandled = captureUnhandledRejections();
    try {
      const layout = await start({ [PROFILE_PATH]: "{broken" });
      await new Promise((resolve) => setImmediate(resolve));
      expect(shownPage()).toBe("Landing");
      expect(layout.menuLabels()).toEqual(["Network Onboarding", "About"]);
      expect(layout.host.logLines()[0]).toMatch(/^ERROR Failed to load network profile: /);
      expect(unhandled.reasons).toHaveLength(1);
      expect(unhandled.reasons[0]).toBeInstanceOf(SyntaxError);
    } finally {
      unhandled.restore();
    }
  });

  it("leaves a config.json holding null to the global handler, with debug mode off", async () => {
    const unhandled = captureUnhandledRejections();
    try {
      const layout = await start({ [CONFIG_PATH]: "null" });
      await new Promise((resolve) => setImmediate(resolve));
      expect(layout.menuLabels()).toEqual(["Network Onboarding", "About"]);
      expect(unhandled.reasons).toHaveLength(1);
      expect(unhandled.reasons[0]).toBeInstanceOf(TypeError);
    } finally {
      unhandled.restore();
    }
  });
});

describe("MainLayout frame", () => {
  it("holds the title bar, one kept page wrapper, the menu button and the side menu", async () => {
    const layout = await start();
    const wrapper = document.querySelector(".page-transition");
    expect(document.querySelector(".app-layout > .titlebar")).not.toBeNull();
    expect(screen.getByAltText("Menu").className).toBe("hamburger-button");
    fireEvent.click(screen.getByAltText("Menu"));
    expect(document.querySelector(".sidemenu-overlay")!.className).toBe("sidemenu-overlay show");
    fireEvent.click(document.querySelector(".sidemenu-backdrop")!);
    expect(document.querySelector(".sidemenu-overlay")!.className).toBe("sidemenu-overlay");
    await layout.link();
    await layout.menu("About");
    expect(document.querySelector(".page-transition")).toBe(wrapper);
  });
});
