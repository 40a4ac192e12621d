// The whole onboarding through the real pages and services, on the fake host: a link, the four
// steps in order, the files they leave and the Network Profiles page at the end.
import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { CONFIG_DIR, standardHost } from "./test/fakeHost";
import { flush } from "./test/async";
import { tokenFor, TRADITIONAL_KEY, fakeEnrollmentServer, fakeOpenssl } from "./test/onboardingHost";
import type { UserData } from "./services/userData";
import App from "./App";

const TOKEN = tokenFor({ email: "ann@quenby.example" });
const LINK = `tessalyclient://enroll.test.tessaly.cloud/api/v1/mobile/enroll/${TOKEN}`;
const answer: UserData = {
  org_id: 7,
  org_name: "Quenby",
  nac: { ssid: "Quenby Staff", identity: "ann@quenby.example", name: "Quenby Wi-Fi", signed_cert: "CERT", nac_server_cert: "CA", eap_type: "wpa2" },
};

function world(current: string[] | null, body: unknown = answer) {
  const host = standardHost()
    .on("plugin:deep-link|get_current", current)
    .on("get_wifi_status", { connected: false, ssid: null });
  const privileged: string[][] = [];
  // The directory of the set that the connection reads, once the root script has run.
  let reads: string | null = null;
  fakeOpenssl(host, {
    otherPrograms: (call) => {
      if (call.program === "pkexec") {
        privileged.push(call.args);
        // After env, DISPLAY, bash, -c, the script and its name: the values, the enrollment's
        // directory ninth.
        reads = call.args.slice(6)[8];
        return { code: 0, signal: null, stdout: "WiFi configuration completed successfully\n", stderr: "" };
      }
      if (call.program === "nmcli") {
        // The script is not run here, so the page puts the waiting profile in place itself.
        const files = ["client-cert:certificate.pem", "private-key:private.key", "ca-cert:ca-certificate.pem"].map((f) => `802-1x.${f.replace(":", `:${reads}/`)}\n`);
        const stdout = call.args[0] === "-g" ? (reads ? "u1\n" : "") : `connection.uuid:u1\n${files.join("")}`;
        return { code: 0, signal: null, stdout, stderr: "" };
      }
      return { code: 0, signal: null, stdout: "OS: Test", stderr: "" };
    },
  });
  const exchanges = fakeEnrollmentServer(host, { body });
  return { host, privileged, exchanges };
}

const page = () => document.querySelector(".page-transition")!.firstElementChild!;
const heading = () => page().querySelector(".onboarding-heading")?.textContent;
const settle = () =>
  act(async () => {
    await flush(60);
    await new Promise((resolve) => setTimeout(resolve, 1));
    await flush(60);
  });

describe("the onboarding in the App", () => {
  it("runs from the launch link through the four pages to the Network Profiles page", async () => {
    const { host, privileged, exchanges } = world([LINK]);
    render(<App />);
    await waitFor(() => expect(heading()).toBe("Install Network Profile"));
    expect(exchanges).toHaveLength(1);
    expect(page().querySelector(".onboarding-message")!.textContent).toBe("Install the network profile to connect to Quenby Staff from Quenby.");
    expect(privileged).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    await waitFor(() => expect(heading()).toBe("Setup Complete"));
    expect(privileged).toHaveLength(1);
    const directory = privileged[0].slice(6)[8];
    expect(directory).toMatch(new RegExp(`^${CONFIG_DIR}/certs/[0-9a-f-]{36}$`));
    expect(host.files.get(`${directory}/private.key`)).toBe(TRADITIONAL_KEY);
    const profile = JSON.parse(host.files.get(`${CONFIG_DIR}/profile.json`)!);
    expect(profile.uuid).toBe(JSON.parse(exchanges[0].body).device_id);

    fireEvent.click(screen.getByRole("button", { name: "Finish" }));
    await settle();
    expect(page().className).toBe("networks-container");
    await waitFor(() => expect(page().textContent).toContain("Quenby Wi-Fi"));
    expect(host.logLines().join("\n")).not.toContain(TOKEN);
  });

  it("starts with a link handed over by a second launch", async () => {
    const { host, exchanges } = world(null);
    render(<App />);
    await settle();
    expect(page().className).toBe("landing-container");
    await act(async () => host.emit("deep-link-received", LINK));
    await waitFor(() => expect(heading()).toBe("Install Network Profile"));
    expect(exchanges.map((e) => e.url)).toEqual([`https://enroll.test.tessaly.cloud/api/v1/mobile/enroll/${TOKEN}`]);
  });

  it("ends an answer whose nac.name is no text on the error page, with nothing stored or configured", async () => {
    const { host, privileged, exchanges } = world([LINK], { ...answer, nac: { ...answer.nac, name: { x: 1 } } });
    render(<App />);
    // Generous: the whole road runs on a machine that may be loaded.
    await waitFor(() => expect(page().className).toBe("error-container"), { timeout: 10000 });
    expect(exchanges).toHaveLength(1);
    expect(page().querySelector(".error-heading")!.textContent).toBe("Enrollment Failed");
    expect(page().querySelector(".error-message")!.textContent).toBe("Enrollment failed: invalid answer: nac.name is not a string");
    expect(privileged).toEqual([]);
    expect([...host.files.keys()]).toEqual([]);
    expect(host.logLines().filter((l) => l.startsWith("ERROR"))).toEqual([
      "ERROR Enrollment failed: Enrollment failed: invalid answer: nac.name is not a string",
      "ERROR Error message: Enrollment failed: invalid answer: nac.name is not a string",
    ]);
  });

  // No answer at all, and a nac that is no object, take the roads of a missing answer and a
  // missing nac: the install page with the defaults, then the configuring page's failure.
  const roads: { name: string; body: unknown; install: string; shown: string; line: string }[] = [
    {
      name: "the answer null",
      body: "null",
      install: "Install the network profile to connect to Network from your organization.",
      shown: "No user data available",
      line: "ERROR ✗ No user data available",
    },
    {
      name: "a nac that is a text",
      body: { ...answer, nac: "Quenby Staff" },
      install: "Install the network profile to connect to Network from Quenby.",
      shown: "Signed certificate not found in user data",
      line: "ERROR Error message: Signed certificate not found in user data",
    },
  ];
  it.each(roads)("takes $name to the install page and then to the error page, with nothing stored", async ({ body, install, shown, line }) => {
    const { host, privileged } = world([LINK], body);
    render(<App />);
    await waitFor(() => expect(heading()).toBe("Install Network Profile"), { timeout: 10000 });
    expect(page().querySelector(".onboarding-message")!.textContent).toBe(install);
    expect(page().querySelector(".onboarding-logo-image")!.classList.contains("custom-logo")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    await waitFor(() => expect(page().className).toBe("error-container"), { timeout: 10000 });
    expect(page().querySelector(".error-message")!.textContent).toBe(shown);
    expect(privileged).toEqual([]);
    expect([...host.files.keys()]).toEqual([]);
    expect(host.logLines().filter((l) => l.startsWith("ERROR"))).toEqual([line]);
  });
});
