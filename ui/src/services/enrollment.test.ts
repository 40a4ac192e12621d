import { afterEach, describe, expect, it, vi } from "vitest";
import { CONFIG_DIR, FakeHost, standardHost } from "../test/fakeHost";
import { CSR_BASE64, TRADITIONAL_KEY, tokenFor, fakeEnrollmentServer, fakeOpenssl } from "../test/onboardingHost";
import { EnrollmentService, usShortDate, usShortDateTime } from "./enrollment";
import type { UserData } from "./userData";
import { PROFILE_PATH } from "../test/profile";
import { streamBody, type ReadBodyArgs } from "../test/hostBody";

const KEY_PATH = `${CONFIG_DIR}/certs/private.key`;
const STORED_UUID = "7d444840-9dc0-41a8-8a49-d6d3a1f0b5c2";
const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const TOKEN = tokenFor({ email: "ann@quenby.example" });
const URL_ = `https://enroll.test.tessaly.cloud/api/v1/mobile/enroll/${TOKEN}`;
const storedProfile = (uuid: string) => ({ [PROFILE_PATH]: JSON.stringify({ uuid, name: "Old" }) });

const answer: UserData = {
  org_id: "org-7",
  org_name: "Quenby",
  nac: {
    ssid: "Quenby Staff",
    identity: "ann@quenby.example",
    name: "Quenby Wi-Fi",
    signed_cert: "CERT",
    nac_server_cert: "CA",
    eap_type: "wpa3",
    cert_expire_time: 30,
    enable_telemetry: true,
    logo: "https://cdn.quenby.example/logo.png",
  },
  extra: { kept: true },
};

function onboardingHost(files: Record<string, string> = {}, server: Parameters<typeof fakeEnrollmentServer>[1] = { body: answer }) {
  const host = standardHost(files);
  const runs = fakeOpenssl(host);
  const exchanges = fakeEnrollmentServer(host, server);
  return { host, runs, exchanges };
}

describe("EnrollmentService.fetchUserProfile", () => {
  it("posts device_id and csr as JSON to the enrollment address and answers the parsed reply", async () => {
    const { host, exchanges } = onboardingHost();
    const result = await new EnrollmentService().fetchUserProfile(URL_, TOKEN);
    expect(result).toEqual(answer);
    expect(exchanges).toHaveLength(1);
    const [exchange] = exchanges;
    expect(exchange.method).toBe("POST");
    expect(exchange.url).toBe(URL_);
    expect(exchange.headers).toEqual([["content-type", "application/json"]]);
    const deviceId = JSON.parse(exchange.body).device_id as string;
    expect(deviceId).toMatch(V4);
    expect(exchange.body).toBe(`{"device_id":"${deviceId}","csr":"${CSR_BASE64}"}`);
    // The key waits in memory for the Wi-Fi step; nothing of the program's is written but the
    // tool's working files.
    expect(host.files.has(KEY_PATH)).toBe(false);
    const written = host.callsTo("plugin:fs|write_text_file").map((c) => decodeURIComponent(c.options!.headers!.path));
    expect(written.filter((path) => !path.startsWith(`${CONFIG_DIR}/temp/`))).toEqual([]);
    expect(host.logLines().filter((l) => l.startsWith("ERROR"))).toEqual([]);
  });

  // Whatever fails, the installed key, certificates and profile stay as they were.
  const failing: { name: string; server: Parameters<typeof fakeEnrollmentServer>[1] }[] = [
    { name: "a refused status", server: { status: 403, statusText: "Forbidden", body: "no" } },
    { name: "a host that cannot be reached", server: { failure: "error sending request for url ({url}): Could not resolve host" } },
    { name: "an invalid answer", server: { body: { nac: { ssid: 5 } } } },
    { name: "a body that is not JSON", server: { body: "<html>" } },
  ];
  it.each(failing)("leaves the installed files as they were after $name", async ({ server }) => {
    const installed = {
      [KEY_PATH]: "INSTALLED KEY",
      [`${CONFIG_DIR}/certs/certificate.pem`]: "INSTALLED CERT",
      [`${CONFIG_DIR}/certs/ca-certificate.pem`]: "INSTALLED CA",
      ...storedProfile(STORED_UUID),
    };
    const { host } = onboardingHost(installed, server);
    await expect(new EnrollmentService().fetchUserProfile(URL_, TOKEN)).rejects.toBeDefined();
    for (const [path, text] of Object.entries(installed)) expect(host.files.get(path), path).toBe(text);
    const written = host.callsTo("plugin:fs|write_text_file").map((c) => decodeURIComponent(c.options!.headers!.path));
    expect(written.filter((path) => !path.startsWith(`${CONFIG_DIR}/temp/`))).toEqual([]);
    const removed = host.callsTo("plugin:fs|remove").map((c) => (c.args as { path: string }).path);
    expect(removed.filter((path) => !path.startsWith(`${CONFIG_DIR}/temp`))).toEqual([]);
  });

  it("sends the stored profile's UUID and names it in the request's subjectAltName", async () => {
    const { host, exchanges } = onboardingHost(storedProfile(STORED_UUID));
    let config = "";
    fakeOpenssl(host, {
      onRun: (which, args) => {
        if (which === "req-new") config = host.files.get(args[args.indexOf("-config") + 1])!;
      },
    });
    await new EnrollmentService().fetchUserProfile(URL_, TOKEN);
    expect(JSON.parse(exchanges[0].body).device_id).toBe(STORED_UUID);
    expect(config).toContain(`\nCN=ann@quenby.example\n`);
    expect(config.endsWith(`subjectAltName = DNS:${STORED_UUID}\n`)).toBe(true);
  });

  it("fails on a status outside 200 to 299 with the status text, logging the body", async () => {
    const { host } = onboardingHost({}, { status: 403, statusText: "Forbidden", body: '{"error":"token expired"}' });
    await expect(new EnrollmentService().fetchUserProfile(URL_, TOKEN)).rejects.toEqual(new Error("Enrollment failed: 403 Forbidden"));
    expect(host.logLines().filter((l) => l.startsWith("ERROR"))).toEqual([
      'ERROR Enrollment failed: 403 - {"error":"token expired"}',
      "ERROR Enrollment failed: Enrollment failed: 403 Forbidden",
    ]);
  });

  const notJson: { name: string; body: string }[] = [
    { name: "a body that is not JSON", body: "<html>oops</html>" },
    { name: "an answer without a body", body: "" },
  ];
  it.each(notJson)("fails with the parser's failure on $name", async ({ body }) => {
    const { host } = onboardingHost({}, { body });
    const failure = await new EnrollmentService().fetchUserProfile(URL_, TOKEN).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SyntaxError);
    expect(host.logLines().filter((l) => l.startsWith("ERROR"))).toEqual([`ERROR Enrollment failed: ${(failure as Error).message}`]);
  });

  const withNac = (nac: Record<string, unknown>) => ({ ...answer, nac: { ...answer.nac, ...nac } });
  // Each answer breaks the type of one member that the pages read, store or hand to nmcli.
  const broken: { name: string; body: unknown; fault: string }[] = [
    { name: "an array", body: [answer], fault: "the answer is not a JSON object" },
    { name: "a JSON text", body: '"answer"', fault: "the answer is not a JSON object" },
    { name: "a number", body: "5", fault: "the answer is not a JSON object" },
    { name: "org_name an object", body: { ...answer, org_name: { x: 1 } }, fault: "org_name is not a string" },
    { name: "nac.name an object", body: withNac({ name: { x: 1 } }), fault: "nac.name is not a string" },
    { name: "nac.ssid a number", body: withNac({ ssid: 5 }), fault: "nac.ssid is not a string" },
    { name: "nac.identity a boolean", body: withNac({ identity: true }), fault: "nac.identity is not a string" },
    { name: "nac.signed_cert an array", body: withNac({ signed_cert: ["CERT"] }), fault: "nac.signed_cert is not a string" },
    { name: "nac.nac_server_cert an object", body: withNac({ nac_server_cert: {} }), fault: "nac.nac_server_cert is not a string" },
    { name: "nac.eap_type a number", body: withNac({ eap_type: 3 }), fault: "nac.eap_type is not a string" },
    { name: "nac.logo an object", body: withNac({ logo: { src: "l.png" } }), fault: "nac.logo is not a string" },
    { name: "nac.cert_expire_time a text", body: withNac({ cert_expire_time: "30" }), fault: "nac.cert_expire_time is not a number" },
    { name: "nac.cert_expire_time beyond any number", body: JSON.stringify(answer).replace('"cert_expire_time":30', '"cert_expire_time":1e999'), fault: "nac.cert_expire_time is not a number" },
    { name: "nac.additional_cacerts a text", body: withNac({ additional_cacerts: "CA" }), fault: "nac.additional_cacerts is not an array of strings" },
    { name: "nac.additional_cacerts holding a number", body: withNac({ additional_cacerts: ["CA", 1] }), fault: "nac.additional_cacerts is not an array of strings" },
    // Sizes: each member read has a bound that real answers stay far below.
    { name: "org_id nested 100 000 deep", body: `{"org_id":${"[".repeat(100_000)}${"]".repeat(100_000)}}`, fault: "the answer nests deeper than 32 levels" },
    { name: "an unread member nested 33 deep", body: `{"x":${"[".repeat(32)}${"]".repeat(32)}}`, fault: "the answer nests deeper than 32 levels" },
    { name: "a 10 KB org_id", body: { ...answer, org_id: "7".repeat(10_000) }, fault: "org_id is longer than 256 characters as JSON" },
    { name: "an 8 MiB nac.name", body: withNac({ name: "n".repeat(8 * 1024 * 1024) }), fault: "nac.name is longer than 256 characters" },
    { name: "a long org_name", body: { ...answer, org_name: "Q".repeat(257) }, fault: "org_name is longer than 256 characters" },
    { name: "a long identity", body: withNac({ identity: "i".repeat(257) }), fault: "nac.identity is longer than 256 characters" },
    { name: "an SSID of 33 bytes", body: withNac({ ssid: "é".repeat(16) + "x" }), fault: "nac.ssid is longer than 32 bytes" },
    { name: "a 12 MiB logo", body: withNac({ logo: `data:image/png;base64,${"A".repeat(12 * 1024 * 1024)}` }), fault: "nac.logo is longer than 1048576 characters" },
    { name: "a signed certificate of 65 KiB", body: withNac({ signed_cert: "C".repeat(65 * 1024) }), fault: "nac.signed_cert is longer than 65536 characters" },
    { name: "a server CA of 65 KiB", body: withNac({ nac_server_cert: "C".repeat(65 * 1024) }), fault: "nac.nac_server_cert is longer than 65536 characters" },
    { name: "33 further CAs", body: withNac({ additional_cacerts: Array(33).fill("CA") }), fault: "nac.additional_cacerts holds more than 32 certificates" },
    { name: "a further CA of 65 KiB", body: withNac({ additional_cacerts: ["CA", "C".repeat(65 * 1024)] }), fault: "nac.additional_cacerts holds a certificate longer than 65536 characters" },
    { name: "a long eap_type", body: withNac({ eap_type: "wpa".repeat(6) }), fault: "nac.eap_type is longer than 16 characters" },
    { name: "a lifetime of 1e300 days", body: withNac({ cert_expire_time: 1e300 }), fault: "nac.cert_expire_time is not a number of days within 36525" },
    { name: "a lifetime of -1e308 days", body: withNac({ cert_expire_time: -1e308 }), fault: "nac.cert_expire_time is not a number of days within 36525" },
  ];
  it.each(broken)("refuses an answer with $name", async ({ body, fault }) => {
    const { host } = onboardingHost({}, { body });
    const message = `Enrollment failed: invalid answer: ${fault}`;
    await expect(new EnrollmentService().fetchUserProfile(URL_, TOKEN)).rejects.toEqual(new Error(message));
    expect(host.logLines().filter((l) => l.startsWith("ERROR"))).toEqual([`ERROR Enrollment failed: ${message}`]);
  });

  // null stands for a missing member; org_id may be anything, enable_telemetry counts by its truth.
  const kept: { name: string; body: unknown }[] = [
    // (a logo of null is dropped: see below)
    { name: "every optional member null", body: { org_id: null, org_name: null, nac: Object.fromEntries(Object.keys(answer.nac!).filter((k) => k !== "logo").map((k) => [k, null])) } },
    { name: "nac null", body: { org_id: 1, nac: null } },
    // A nac that is no object counts as none, as a missing one does.
    { name: "nac a text", body: { ...answer, nac: "Quenby" } },
    { name: "nac an array", body: { ...answer, nac: [answer.nac] } },
    { name: "nac a number", body: { ...answer, nac: 7 } },
    { name: "every member at its bound", body: withNac({ name: "n".repeat(256), ssid: "é".repeat(16), signed_cert: "C".repeat(65_536), additional_cacerts: Array(32).fill("CA"), cert_expire_time: -36_525, logo: `data:image/png;base64,${"A".repeat(1024 * 1024 - 22)}` }) },
    { name: "unread members nested 32 deep", body: `{"x":${"[".repeat(31)}"]["${"]".repeat(31)}}` },
    { name: "no members at all", body: {} },
    { name: "org_id an object", body: { ...answer, org_id: { id: 7 } } },
    { name: "enable_telemetry 0 and empty texts", body: withNac({ enable_telemetry: 0, ssid: "", additional_cacerts: [] }) },
    { name: "members the program does not read, of any type", body: { ...answer, extra: [1, { a: null }], nac: { ...answer.nac, vlan: 12 } } },
  ];
  it.each(kept)("answers an answer with $name unchanged", async ({ body }) => {
    const { host } = onboardingHost({}, { body });
    expect(await new EnrollmentService().fetchUserProfile(URL_, TOKEN)).toEqual(typeof body === "string" ? JSON.parse(body) : body);
    expect(host.logLines().filter((l) => l.startsWith("ERROR"))).toEqual([]);
  });

  it("answers null for the answer null: no answer at all", async () => {
    const { host } = onboardingHost({}, { body: "null" });
    expect(await new EnrollmentService().fetchUserProfile(URL_, TOKEN)).toBeNull();
    expect(host.logLines().filter((l) => l.startsWith("ERROR") || l.startsWith("WARN"))).toEqual([]);
  });

  const logos: { name: string; logo: unknown; kept: boolean; line?: string }[] = [
    { name: "a PNG in the address", logo: "data:image/png;base64,iVBORw0KGgo=", kept: true },
    { name: "a JPEG in the address", logo: "data:image/jpeg;base64,/9j/4AAQ", kept: true },
    { name: "an https address", logo: "https://cdn.quenby.example/logo.png", kept: true },
    { name: "null", logo: null, kept: false },
    {
      name: "an SVG image",
      logo: "data:image/svg+xml;base64,PHN2Zy8+",
      kept: false,
      line: "WARN The organization's logo is not shown, the default logo is: its address is a data address that is not a base64 PNG, JPEG, GIF or WebP image",
    },
    {
      name: "an http address",
      logo: "http://cdn.quenby.example/logo.png",
      kept: false,
      line: "WARN The organization's logo is not shown, the default logo is: its address is an address of the scheme http",
    },
    { name: "no address", logo: "logo.png", kept: false, line: "WARN The organization's logo is not shown, the default logo is: its address is not an address" },
  ];
  it.each(logos)("keeps a logo that the window draws and drops $name", async ({ logo, kept, line }) => {
    const { host } = onboardingHost({}, { body: withNac({ logo }) });
    const got = await new EnrollmentService().fetchUserProfile(URL_, TOKEN);
    expect(got!.nac).toEqual(kept ? withNac({ logo }).nac : (({ logo: _, ...rest }) => rest)(withNac({}).nac));
    expect(host.logLines().filter((l) => l.startsWith("WARN"))).toEqual(line ? [line] : []);
  });

  it("refuses a token without an e-mail address before making a key", async () => {
    const { host, runs } = onboardingHost();
    const token = tokenFor({ sub: "nobody" });
    await expect(new EnrollmentService().fetchUserProfile(`https://h.tessaly.cloud/api/v1/mobile/enroll/${token}`, token)).rejects.toEqual(
      new Error("Invalid JWT token - email not found"),
    );
    expect(runs).toEqual([]);
    expect(host.logLines()).toEqual(["ERROR Enrollment failed: Invalid JWT token - email not found"]);
  });

  it("fails when the stored profile is not JSON, after the store's line", async () => {
    const { host } = onboardingHost({ [PROFILE_PATH]: "{broken" });
    const failure = await new EnrollmentService().fetchUserProfile(URL_, TOKEN).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SyntaxError);
    const message = (failure as Error).message;
    expect(host.logLines()).toEqual([`ERROR Failed to load network profile: ${message}`, `ERROR Enrollment failed: ${message}`]);
  });

  const hostFailures = [
    "url not allowed on the configured scope: {url}",
    "error sending request for url ({url}): Could not connect to server",
  ];
  it.each(hostFailures)("passes the host's text on unchanged and logs it with the token masked: %s", async (failure) => {
    const { host } = onboardingHost({}, { failure });
    const rejected = await new EnrollmentService().fetchUserProfile(URL_, TOKEN).catch((e: unknown) => e);
    expect(rejected).toBe(failure.replace("{url}", URL_));
    const lines = host.logLines();
    expect(lines.at(-1)).toBe(`ERROR Enrollment failed: ${failure.replace("{url}", "https://enroll.test.tessaly.cloud/api/v1/mobile/enroll/***")}`);
    expect(lines.join("\n")).not.toContain(TOKEN);
  });

  it("masks the token in a refused answer's body too", async () => {
    const { host } = onboardingHost({}, { status: 401, statusText: "Unauthorized", body: `bad token ${TOKEN}` });
    await new EnrollmentService().fetchUserProfile(URL_, TOKEN).catch(() => undefined);
    expect(host.logLines()[host.logLines().length - 2]).toBe("ERROR Enrollment failed: 401 - bad token ***");
  });
});

describe("EnrollmentService.fetchUserProfile on a refused answer's long body", () => {
  afterEach(() => vi.restoreAllMocks());
  const PIECE = 64 * 1024;
  const encoder = new TextEncoder();

  async function refusedLine(body: Uint8Array): Promise<string> {
    const { host } = onboardingHost({}, { status: 403, statusText: "Forbidden", body: "" });
    host.on("plugin:http|fetch_read_body", (args: ReadBodyArgs, _o: unknown, h: FakeHost) => streamBody(h, args, body));
    await expect(new EnrollmentService().fetchUserProfile(URL_, TOKEN)).rejects.toEqual(new Error("Enrollment failed: 403 Forbidden"));
    // Only the start that the line and the mask need: the host sends the two pieces that hold it.
    const [read] = host.callsTo("plugin:http|fetch_read_body");
    expect((read.args as ReadBodyArgs).limit).toBeGreaterThan(PIECE);
    expect((read.args as ReadBodyArgs).limit).toBeLessThanOrEqual(2 * PIECE);
    const errors = host.logLines().filter((l) => l.startsWith("ERROR"));
    expect(errors).toHaveLength(2);
    expect(errors[1]).toBe("ERROR Enrollment failed: Enrollment failed: 403 Forbidden");
    return errors[0];
  }

  const page = "<p>Forbidden: this device is not enrolled</p>\n";
  const fill = (length: number) => page.repeat(Math.ceil(length / page.length)).slice(0, length);
  const sizes: { name: string; text: string; line: string }[] = [
    { name: "of 64 KiB whole", text: fill(PIECE), line: fill(PIECE) },
    { name: "one byte longer cut", text: fill(PIECE + 1), line: `${fill(PIECE)} (only the first 65536 of 65537 bytes are shown)` },
    // "x" and then characters of two bytes: the cut goes through one.
    { name: "cut before a character that the cut goes through", text: `x${"é".repeat(40_000)}`, line: `x${"é".repeat(32_767)} (only the first 65536 of 80001 bytes are shown)` },
  ];
  it.each(sizes)("logs a body $name", async ({ text, line }) => {
    expect(await refusedLine(encoder.encode(text))).toBe(`ERROR Enrollment failed: 403 - ${line}`);
  });

  const hex = (ch: string, digits: number) => ch.charCodeAt(0).toString(16).padStart(digits, "0");
  const spellings: { name: string; spell: (token: string) => string }[] = [
    { name: "as sent", spell: (token) => token },
    { name: "as JSON escapes spelled in percent escapes", spell: (token) => [...token].map((ch) => `%5Cu${hex(ch, 4)}`).join("") },
    { name: "with every byte escaped twice", spell: (token) => [...token].map((ch) => `%25${hex(ch, 2)}`).join("") },
  ];
  it.each(spellings)("logs the start of 16 MiB that echo the token $name near the start and across the cut, and decodes no more", async ({ spell }) => {
    const spelled = spell(TOKEN);
    const head = `{"error":"refused","token":"${spelled}"}\n`;
    // The cut goes through the middle of the second echo.
    const before = `${head}${fill(PIECE - Math.floor(spelled.length / 2) - head.length)}`;
    const text = `${before}${spelled}${fill(16 * 1024 * 1024 - before.length - spelled.length)}`;
    const atob = vi.spyOn(globalThis, "atob");
    const line = await refusedLine(encoder.encode(text));
    const shown = `{"error":"refused","token":"***"}\n${before.slice(head.length)}***`;
    expect(line).toBe(`ERROR Enrollment failed: 403 - ${shown} (only the first 65536 of 16777216 bytes are shown)`);
    // The kept bytes lie in the first two pieces, the only ones the host sends.
    const decoded = atob.mock.calls.reduce((sum, [piece]) => sum + piece.length, 0);
    expect(decoded).toBeLessThanOrEqual((2 * PIECE * 4) / 3);
  });
});

describe("EnrollmentService.getClientUUID", () => {
  it("answers the stored profile's UUID", async () => {
    standardHost(storedProfile(STORED_UUID));
    expect(await new EnrollmentService().getClientUUID()).toBe(STORED_UUID);
  });

  it.each([{}, storedProfile(""), { [PROFILE_PATH]: "null" }])("draws a new version-4 UUID at each call without a stored one", async (files) => {
    const host = standardHost(files);
    const service = new EnrollmentService();
    const [a, b] = [await service.getClientUUID(), await service.getClientUUID()];
    expect(a).toMatch(V4);
    expect(b).toMatch(V4);
    expect(a).not.toBe(b);
    expect(host.callsTo("plugin:fs|write_text_file")).toEqual([]);
  });
});

describe("EnrollmentService.getPrivateKey", () => {
  it("answers the key made for an answer of this page load, and for any other answer none, whatever is stored", async () => {
    const { host } = onboardingHost();
    const service = new EnrollmentService();
    const got = await service.fetchUserProfile(URL_, TOKEN);
    host.files.set(KEY_PATH, "an older enrollment's key");
    const reads = host.callsTo("plugin:fs|read_text_file").length;
    expect(await service.getPrivateKey(got)).toBe(TRADITIONAL_KEY);
    expect(await service.getPrivateKey({ ...got })).toBeNull();
    expect(await service.getPrivateKey()).toBeNull();
    expect(host.callsTo("plugin:fs|read_text_file")).toHaveLength(reads);
  });
});

describe("EnrollmentService.createNetworkProfile", () => {
  afterEach(() => vi.useRealTimers());
  const at = (...parts: [number, number, number, number, number]) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(...parts));
  };

  it("builds the record with its members in order from a stored profile's UUID", async () => {
    standardHost(storedProfile(STORED_UUID));
    at(2025, 2, 5, 15, 7);
    const profile = await new EnrollmentService().createNetworkProfile(answer);
    expect(JSON.stringify(profile, null, 2)).toBe(
      JSON.stringify(
        {
          uuid: STORED_UUID,
          orgId: "org-7",
          orgName: "Quenby",
          identity: "ann@quenby.example",
          name: "Quenby Wi-Fi",
          expiredOn: "Apr 4, 2025",
          lastUpdatedOn: "Mar 5, 2025, 3:07 PM",
          wiFi: { ssid: "Quenby Staff", authType: "WPA3" },
          telemetryEnabled: true,
          logo: "https://cdn.quenby.example/logo.png",
        },
        null,
        2,
      ),
    );
  });

  it("carries the UUID that the first enrollment sent as device_id", async () => {
    const { exchanges } = onboardingHost();
    const service = new EnrollmentService();
    const got = await service.fetchUserProfile(URL_, TOKEN);
    const profile = await new EnrollmentService().createNetworkProfile(got);
    expect(profile!.uuid).toBe(JSON.parse(exchanges[0].body).device_id);
  });

  const members: { name: string; data: UserData; expect: Record<string, unknown> }[] = [
    { name: "no lifetime", data: { org_id: 1, nac: {} }, expect: { expiredOn: "Mar 5, 2026" } },
    { name: "lifetime 0", data: { org_id: 1, nac: { cert_expire_time: 0 } }, expect: { expiredOn: "Mar 5, 2026" } },
    { name: "half a day", data: { org_id: 1, nac: { cert_expire_time: 0.5 } }, expect: { expiredOn: "Mar 6, 2025" } },
    { name: "no eap_type", data: { org_id: 1, nac: {} }, expect: { wiFi: { ssid: "", authType: "WPA2" } } },
    { name: "wpa2", data: { org_id: 1, nac: { eap_type: "wpa2", ssid: "S" } }, expect: { wiFi: { ssid: "S", authType: "WPA2" } } },
    { name: "no names", data: { org_id: 1, nac: {} }, expect: { orgName: "", identity: "", name: "" } },
    { name: "no telemetry", data: { org_id: 1, nac: {} }, expect: { telemetryEnabled: false } },
    { name: "org_id as a number", data: { org_id: 42, nac: {} }, expect: { orgId: 42 } },
  ];
  it.each(members)("$name", async ({ data, expect: wanted }) => {
    standardHost(storedProfile(STORED_UUID));
    at(2025, 2, 5, 15, 7);
    expect(await new EnrollmentService().createNetworkProfile(data)).toMatchObject(wanted);
  });

  it.each([{ org_id: 1, nac: {} }, { org_id: 1, nac: { logo: null } }])("leaves logo out when the answer has none: %j", async (data) => {
    standardHost(storedProfile(STORED_UUID));
    const profile = await new EnrollmentService().createNetworkProfile(data);
    expect(Object.keys(profile!)).not.toContain("logo");
    expect(JSON.stringify(profile)).not.toContain("logo");
  });

  const none: { name: string; data: UserData }[] = [
    { name: "no nac", data: { org_id: 1 } },
    { name: "a nac that is no object", data: { org_id: 1, nac: "Quenby" as unknown as UserData["nac"] } },
    { name: "no org_id", data: { nac: {} } },
    { name: "org_id 0", data: { org_id: 0, nac: {} } },
    { name: "org_id empty", data: { org_id: "", nac: {} } },
    { name: "org_id null", data: { org_id: null, nac: {} } },
  ];
  it.each(none)("answers null for $name", async ({ data }) => {
    standardHost();
    expect(await new EnrollmentService().createNetworkProfile(data)).toBeNull();
  });
});

describe("US short dates", () => {
  const cases: { at: Date; date: string; dateTime: string }[] = [
    { at: new Date(2025, 2, 5, 15, 7), date: "Mar 5, 2025", dateTime: "Mar 5, 2025, 3:07 PM" },
    { at: new Date(2025, 0, 1, 0, 0), date: "Jan 1, 2025", dateTime: "Jan 1, 2025, 12:00 AM" },
    { at: new Date(2024, 11, 31, 12, 5), date: "Dec 31, 2024", dateTime: "Dec 31, 2024, 12:05 PM" },
    { at: new Date(2026, 5, 10, 9, 30), date: "Jun 10, 2026", dateTime: "Jun 10, 2026, 9:30 AM" },
    { at: new Date(2026, 8, 9, 23, 59), date: "Sep 9, 2026", dateTime: "Sep 9, 2026, 11:59 PM" },
  ];
  it.each(cases)("$dateTime", ({ at, date, dateTime }) => {
    expect(usShortDate(at)).toBe(date);
    expect(usShortDateTime(at)).toBe(dateTime);
  });
});
