import { afterEach, describe, expect, it, vi } from "vitest";
import { CONFIG_DIR, FakeHost, installFakeHost, standardHost } from "../test/fakeHost";
import { CSR_BASE64, TRADITIONAL_KEY, tokenFor, fakeEnrollmentServer, fakeOpenssl } from "../test/onboardingHost";
import { EnrollmentService, usShortDate, usShortDateTime } from "./enrollment";
import type { UserData } from "./userData";
import { PROFILE_PATH } from "../test/profile";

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
    expect(host.files.get(KEY_PATH)).toBe(TRADITIONAL_KEY);
    expect(host.logLines().filter((l) => l.startsWith("ERROR"))).toEqual([]);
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
    { name: "the value null", body: "null", fault: "the answer is not a JSON object" },
    { name: "a JSON text", body: '"answer"', fault: "the answer is not a JSON object" },
    { name: "org_name an object", body: { ...answer, org_name: { x: 1 } }, fault: "org_name is not a string" },
    { name: "nac a text", body: { ...answer, nac: "Quenby" }, fault: "nac is not an object" },
    { name: "nac an array", body: { ...answer, nac: [answer.nac] }, fault: "nac is not an object" },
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
  ];
  it.each(broken)("refuses an answer with $name", async ({ body, fault }) => {
    const { host } = onboardingHost({}, { body });
    const message = `Enrollment failed: invalid answer: ${fault}`;
    await expect(new EnrollmentService().fetchUserProfile(URL_, TOKEN)).rejects.toEqual(new Error(message));
    expect(host.logLines().filter((l) => l.startsWith("ERROR"))).toEqual([`ERROR Enrollment failed: ${message}`]);
  });

  // null stands for a missing member; org_id may be anything, enable_telemetry counts by its truth.
  const kept: { name: string; body: unknown }[] = [
    { name: "every optional member null", body: { org_id: null, org_name: null, nac: Object.fromEntries(Object.keys(answer.nac!).map((k) => [k, null])) } },
    { name: "nac null", body: { org_id: 1, nac: null } },
    { name: "no members at all", body: {} },
    { name: "org_id an object", body: { ...answer, org_id: { id: 7 } } },
    { name: "enable_telemetry 0 and empty texts", body: withNac({ enable_telemetry: 0, ssid: "", additional_cacerts: [] }) },
    { name: "members the program does not read, of any type", body: { ...answer, extra: [1, { a: null }], nac: { ...answer.nac, vlan: 12 } } },
  ];
  it.each(kept)("answers an answer with $name unchanged", async ({ body }) => {
    const { host } = onboardingHost({}, { body });
    expect(await new EnrollmentService().fetchUserProfile(URL_, TOKEN)).toEqual(body);
    expect(host.logLines().filter((l) => l.startsWith("ERROR"))).toEqual([]);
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
  it("answers the key made for an answer of this page load, whatever the stored file holds by then", async () => {
    const { host } = onboardingHost();
    const service = new EnrollmentService();
    const got = await service.fetchUserProfile(URL_, TOKEN);
    host.files.set(KEY_PATH, "a newer download's key");
    expect(await service.getPrivateKey(got)).toBe(TRADITIONAL_KEY);
    expect(await service.getPrivateKey({ ...got })).toBe("a newer download's key");
    expect(await service.getPrivateKey()).toBe("a newer download's key");
  });

  it("logs and passes on a failure of the path service", async () => {
    vi.resetModules();
    const { EnrollmentService: Fresh } = await import("./enrollment");
    const host = installFakeHost(new FakeHost().useMemoryFs().useLogging().fail("plugin:path|resolve_directory", "no home"));
    await expect(new Fresh().getPrivateKey()).rejects.toBe("no home");
    expect(host.logLines()).toEqual(["ERROR Failed to get private key: no home"]);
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
    { name: "logo null", data: { org_id: 1, nac: { logo: null as unknown as string } }, expect: { logo: null } },
    { name: "org_id as a number", data: { org_id: 42, nac: {} }, expect: { orgId: 42 } },
  ];
  it.each(members)("$name", async ({ data, expect: wanted }) => {
    standardHost(storedProfile(STORED_UUID));
    at(2025, 2, 5, 15, 7);
    expect(await new EnrollmentService().createNetworkProfile(data)).toMatchObject(wanted);
  });

  it("leaves logo out when the answer has none", async () => {
    standardHost(storedProfile(STORED_UUID));
    const profile = await new EnrollmentService().createNetworkProfile({ org_id: 1, nac: {} });
    expect(Object.keys(profile!)).not.toContain("logo");
    expect(JSON.stringify(profile)).not.toContain("logo");
  });

  const none: { name: string; data: UserData }[] = [
    { name: "no nac", data: { org_id: 1 } },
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
