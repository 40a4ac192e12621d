import { describe, expect, it, vi } from "vitest";
import { CONFIG_DIR, FakeHost, installFakeHost, standardHost } from "../test/fakeHost";
import { MAX_PROFILE_TEXT, NetworkProfileService } from "./networkProfile";
import { EnrollmentService } from "./enrollment";
import { answerLimits, parseUserData } from "./userData";
import { PROFILE_PATH, sampleProfile as profile } from "../test/profile";


describe("NetworkProfileService.loadProfile", () => {
  const cases: { name: string; files: Record<string, string>; result: unknown; lines: string[] }[] = [
    { name: "no file", files: {}, result: null, lines: [] },
    { name: "an empty file", files: { [PROFILE_PATH]: "" }, result: null, lines: ["ERROR Failed to read profile file"] },
    { name: "the JSON value null", files: { [PROFILE_PATH]: "null" }, result: null, lines: [] },
    { name: "a stored profile", files: { [PROFILE_PATH]: JSON.stringify(profile) }, result: profile, lines: [] },
  ];

  it.each(cases)("$name", async ({ files, result, lines }) => {
    const host = standardHost(files);
    expect(await new NetworkProfileService().loadProfile()).toEqual(result);
    expect(host.logLines()).toEqual(lines);
  });

  // A hand-edited file: a member of another type than the record's counts as absent.
  const { wiFi, ...rest } = profile;
  const edited: { name: string; stored: unknown; result: unknown }[] = [
    { name: "orgName an object", stored: { ...profile, orgName: { x: 1 } }, result: { ...profile, orgName: undefined } },
    { name: "every text a number", stored: { ...profile, uuid: 1, name: 2, identity: 3, expiredOn: 4, lastUpdatedOn: 5, logo: 6 }, result: { orgId: 42, orgName: "Quenby", wiFi, telemetryEnabled: false } },
    { name: "wiFi.ssid an object", stored: { ...profile, wiFi: { ssid: { x: 1 }, authType: "WPA2" } }, result: { ...profile, wiFi: { authType: "WPA2" } } },
    { name: "wiFi a text", stored: { ...profile, wiFi: "Corp" }, result: rest },
    { name: "wiFi an array", stored: { ...profile, wiFi: [wiFi] }, result: rest },
    { name: "telemetryEnabled a text", stored: { ...profile, telemetryEnabled: "yes" }, result: { ...profile, telemetryEnabled: undefined } },
    { name: "orgId an object, kept as stored", stored: { ...profile, orgId: { id: 7 } }, result: { ...profile, orgId: { id: 7 } } },
    { name: "logo null", stored: { ...profile, logo: null }, result: profile },
    { name: "members the record does not have", stored: { ...profile, extra: [1] }, result: profile },
    { name: "an array", stored: [profile], result: {} },
    { name: "a number", stored: 5, result: {} },
    { name: "the value false", stored: false, result: null },
  ];
  it.each(edited)("$name", async ({ stored, result }) => {
    const host = standardHost({ [PROFILE_PATH]: JSON.stringify(stored) });
    expect(await new NetworkProfileService().loadProfile()).toStrictEqual(JSON.parse(JSON.stringify(result)));
    expect(host.logLines()).toEqual([]);
  });

  // Sizes as the enrollment answer bounds them; a logo the window would not draw.
  const SVG_BOMB = "data:image/svg+xml;base64,PHN2Zz48ZyBpZD0iYSIvPjwvc3ZnPg==";
  const bounded: { name: string; stored: unknown; result: unknown; lines?: string[] }[] = [
    { name: "a 1 MiB name", stored: { ...profile, name: "n".repeat(1024 * 1024) }, result: { ...profile, name: undefined } },
    { name: "a name at its bound", stored: { ...profile, name: "n".repeat(256) }, result: { ...profile, name: "n".repeat(256) } },
    { name: "a long SSID", stored: { ...profile, wiFi: { ...wiFi, ssid: "s".repeat(257) } }, result: { ...profile, wiFi: { authType: wiFi.authType } } },
    { name: "a 10 KB orgId", stored: { ...profile, orgId: "7".repeat(10_000) }, result: { ...profile, orgId: undefined } },
    { name: "a raster logo", stored: { ...profile, logo: "data:image/png;base64,iVBORw0KGgo=" }, result: { ...profile, logo: "data:image/png;base64,iVBORw0KGgo=" } },
    {
      name: "an SVG logo",
      stored: { ...profile, logo: SVG_BOMB },
      result: profile,
      lines: ["WARN The organization's logo is not shown, the default logo is: its address is a data address that is not a base64 PNG, JPEG, GIF or WebP image"],
    },
    {
      name: "a logo of another scheme",
      stored: { ...profile, logo: "file:///etc/passwd" },
      result: profile,
      lines: ["WARN The organization's logo is not shown, the default logo is: its address is an address of the scheme file"],
    },
  ];
  it.each(bounded)("$name", async ({ stored, result, lines = [] }) => {
    const host = standardHost({ [PROFILE_PATH]: JSON.stringify(stored) });
    expect(await new NetworkProfileService().loadProfile()).toStrictEqual(JSON.parse(JSON.stringify(result)));
    expect(host.logLines()).toEqual(lines);
  });

  const refused: { name: string; text: string; message: string }[] = [
    {
      name: "a file larger than the largest profile written",
      text: JSON.stringify({ ...profile, extra: "x".repeat(MAX_PROFILE_TEXT) }),
      message: `profile.json is larger than ${MAX_PROFILE_TEXT} characters`,
    },
    { name: "orgId nested 100 000 deep", text: `{"orgId":${"[".repeat(100_000)}${"]".repeat(100_000)}}`, message: "profile.json nests deeper than 32 levels" },
  ];
  it.each(refused)("fails on $name as on a file that is not JSON", async ({ text, message }) => {
    const host = standardHost({ [PROFILE_PATH]: text });
    await expect(new NetworkProfileService().loadProfile()).rejects.toEqual(new Error(message));
    expect(host.logLines()).toEqual([`ERROR Failed to load network profile: ${message}`]);
  });

  it("fails on a file that is not JSON, after its line", async () => {
    const host = standardHost({ [PROFILE_PATH]: "{not json" });
    const failure = await new NetworkProfileService().loadProfile().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SyntaxError);
    expect(host.logLines()).toEqual([`ERROR Failed to load network profile: ${(failure as Error).message}`]);
  });

  it("answers null after the repository's line when the read fails", async () => {
    const host = standardHost({ [PROFILE_PATH]: "{}" }).fail("plugin:fs|read_text_file", "io error");
    expect(await new NetworkProfileService().loadProfile()).toBeNull();
    expect(host.logLines()).toEqual([`ERROR Failed to read file ${PROFILE_PATH}: io error`, "ERROR Failed to read profile file"]);
  });

  it("fails with the path service's failure", async () => {
    vi.resetModules();
    const { NetworkProfileService: Fresh } = await import("./networkProfile");
    const host = installFakeHost(new FakeHost().useLogging().useMemoryFs().fail("plugin:path|resolve_directory", "no home"));
    await expect(new Fresh().loadProfile()).rejects.toBe("no home");
    expect(host.logLines()).toEqual(["ERROR Failed to load network profile: no home"]);
  });
});

describe("NetworkProfileService.saveProfile", () => {
  it("creates the directory, writes two-space JSON without a final line break and reports the install", async () => {
    const host = standardHost();
    await new NetworkProfileService().saveProfile({ ...profile, logo: "https://logo.example/l.png" });
    expect(host.dirs.has(CONFIG_DIR)).toBe(true);
    const text = host.files.get(PROFILE_PATH)!;
    expect(text).toBe(JSON.stringify({ ...profile, logo: "https://logo.example/l.png" }, null, 2));
    expect(text.endsWith("}")).toBe(true);
    const order = host.commands().filter((c) => c.startsWith("plugin:fs|mkdir") || c.startsWith("plugin:fs|write") || c === "log_system");
    expect(order).toEqual(["plugin:fs|mkdir", "plugin:fs|write_text_file", "log_system"]);
    expect(host.systemLines).toEqual(["Profile installed: Corp Wi-Fi"]);
  });

  it("replaces an earlier profile entirely", async () => {
    const host = standardHost({ [PROFILE_PATH]: JSON.stringify({ ...profile, extra: "x".repeat(500) }) });
    await new NetworkProfileService().saveProfile({ ...profile, name: "Second" });
    expect(JSON.parse(host.files.get(PROFILE_PATH)!)).toEqual({ ...profile, name: "Second" });
  });

  // Each member at its bound, in the characters JSON writes longest; the identifier nested as
  // deep as it may, a token to a line.
  it("loads back whatever an admitted answer gives, at every bound", async () => {
    const widest = (n: number) => "\u0001".repeat(n);
    const depth = answerLimits.depth - 1;
    const zeros = Math.floor((answerLimits.orgIdJson - 2 * depth - 1) / 2);
    const orgId = JSON.parse(`${"[".repeat(depth)}${"0,".repeat(zeros)}0${"]".repeat(depth)}`);
    const nac = {
      ssid: widest(answerLimits.ssidBytes),
      identity: widest(answerLimits.name),
      name: widest(answerLimits.name),
      eap_type: widest(answerLimits.eapType),
      signed_cert: "CERT",
      nac_server_cert: "CA",
      logo: `https://logo.example/${widest(answerLimits.logo - "https://logo.example/".length)}`,
    };
    const parsed = parseUserData(JSON.stringify({ org_id: orgId, org_name: widest(answerLimits.name), nac }));
    expect("userData" in parsed).toBe(true);
    const host = standardHost();
    const record = (await new EnrollmentService().createNetworkProfile((parsed as { userData: never }).userData))!;
    await new NetworkProfileService().saveProfile(record);
    expect(host.files.get(PROFILE_PATH)!.length).toBeGreaterThan(6 * answerLimits.logo);
    expect(await new NetworkProfileService().loadProfile()).toStrictEqual(JSON.parse(JSON.stringify(record)));
  });

  it("refuses to write a profile longer than the program reads back, keeping the file there", async () => {
    const host = standardHost({ [PROFILE_PATH]: "{}" });
    await expect(new NetworkProfileService().saveProfile({ ...profile, name: "x".repeat(MAX_PROFILE_TEXT) })).rejects.toThrow(
      `${PROFILE_PATH} would be larger than ${MAX_PROFILE_TEXT} characters, more than the program reads back`,
    );
    expect(host.files.get(PROFILE_PATH)).toBe("{}");
    expect(host.systemLines).toEqual([]);
  });

  it("logs a failed write twice (repository and store), fails and sends no install line", async () => {
    const host = standardHost().fail("plugin:fs|write_text_file", "disk full");
    await expect(new NetworkProfileService().saveProfile(profile)).rejects.toBe("disk full");
    expect(host.logLines()).toEqual([
      `ERROR Failed to write file ${PROFILE_PATH}: disk full`,
      "ERROR Failed to save network profile: disk full",
    ]);
  });
});

describe("NetworkProfileService.deleteProfile", () => {
  it("removes an existing file and says so", async () => {
    const host = standardHost({ [PROFILE_PATH]: "{}" });
    await new NetworkProfileService().deleteProfile();
    expect(host.files.has(PROFILE_PATH)).toBe(false);
    expect(host.logLines()).toEqual(["INFO [NetworkProfileService] Profile file deleted"]);
  });

  it("does nothing and writes nothing without a file", async () => {
    const host = standardHost();
    await new NetworkProfileService().deleteProfile();
    expect(host.callsTo("plugin:fs|remove")).toEqual([]);
    expect(host.logLines()).toEqual([]);
  });

  it("logs and passes on a failed removal", async () => {
    const host = standardHost({ [PROFILE_PATH]: "{}" }).fail("plugin:fs|remove", "busy");
    await expect(new NetworkProfileService().deleteProfile()).rejects.toBe("busy");
    expect(host.logLines()).toEqual([
      `ERROR Failed to remove file ${PROFILE_PATH}: busy`,
      "ERROR [NetworkProfileService] Failed to delete profile: busy",
    ]);
  });
});

// The new profile waits in the enrollment's directory, beside the files its connection reads,
// until the connection reads them.
describe("the profile that waits beside an enrollment's files", () => {
  const CERTS = `${CONFIG_DIR}/certs`;
  const nmcliReading = (host: FakeHost, directory: string | null) =>
    host.on("plugin:shell|execute", (call: { args: string[] }) => {
      if (directory === null) return { code: 0, signal: null, stdout: "", stderr: "" };
      const block = `connection.uuid:u1\n802-1x.client-cert:${directory}/certificate.pem\n802-1x.private-key:${directory}/private.key\n802-1x.ca-cert:${directory}/ca-certificate.pem\n`;
      return { code: 0, signal: null, stdout: call.args[0] === "-g" ? "u1\n" : block, stderr: "" };
    });

  it("is written whole into the directory, as profile.json is, and nothing else changes", async () => {
    const host = standardHost({ [PROFILE_PATH]: "OLD" });
    const path = await new NetworkProfileService().stageProfile(profile, `${CERTS}/e1`);
    expect(path).toBe(`${CERTS}/e1/profile.json`);
    expect(JSON.parse(host.files.get(path)!)).toEqual(profile);
    expect(host.files.get(PROFILE_PATH)).toBe("OLD");
    expect(host.logLines()).toEqual([]);
  });

  it("fails as a failed save when it cannot be written", async () => {
    const host = standardHost().fail("plugin:fs|write_text_file", "No space left on device");
    await expect(new NetworkProfileService().stageProfile(profile, `${CERTS}/e1`)).rejects.toThrow("Failed to save network profile: No space left on device");
    expect(host.logLines().at(-1)).toBe("ERROR Failed to save network profile: No space left on device");
  });

  // At start: the set a connection reads -> what profile.json holds after.
  const starts: { name: string; read: string | null; files: Record<string, string>; after: string; waiting: string[] }[] = [
    {
      name: "a profile waiting in the set the connection reads takes its place",
      read: `${CERTS}/e2`,
      files: { [`${CERTS}/e1/certificate.pem`]: "C1", [`${CERTS}/e2/certificate.pem`]: "C2", [`${CERTS}/e2/profile.json`]: "NEW" },
      after: "NEW",
      waiting: [],
    },
    {
      name: "a profile waiting in a set no connection reads stays there (a run that waits, or the next run removes it)",
      read: `${CERTS}/e1`,
      files: { [`${CERTS}/e1/certificate.pem`]: "C1", [`${CERTS}/e2/profile.json`]: "NEW" },
      after: "OLD",
      waiting: [`${CERTS}/e2/profile.json`],
    },
    { name: "NetworkManager not telling changes nothing", read: null, files: { [`${CERTS}/e2/profile.json`]: "NEW" }, after: "OLD", waiting: [`${CERTS}/e2/profile.json`] },
  ];
  it.each(starts)("$name", async ({ read, files, after, waiting }) => {
    const host = standardHost({ [PROFILE_PATH]: "OLD", ...files });
    for (const dir of [CERTS, `${CERTS}/e1`, `${CERTS}/e2`]) host.dirs.add(dir);
    nmcliReading(host, read);
    await new NetworkProfileService().settleStagedProfiles();
    expect(host.files.get(PROFILE_PATH)).toBe(after);
    expect([...host.files.keys()].filter((f) => f.endsWith("/profile.json") && f !== PROFILE_PATH)).toEqual(waiting);
  });

  it("asks nothing of NetworkManager when no profile waits", async () => {
    const host = standardHost({ [PROFILE_PATH]: "OLD", [`${CERTS}/e1/certificate.pem`]: "C1" });
    host.dirs.add(CERTS);
    nmcliReading(host, `${CERTS}/e1`);
    await new NetworkProfileService().settleStagedProfiles();
    expect(host.callsTo("plugin:shell|execute")).toEqual([]);
  });

  it("reports a profile that cannot be put in place, and leaves it waiting", async () => {
    const host = standardHost({ [PROFILE_PATH]: "OLD", [`${CERTS}/e2/profile.json`]: "NEW" });
    host.fail("plugin:fs|write_text_file", "No space left on device");
    expect(await new NetworkProfileService().installStagedProfile(`${CERTS}/e2`)).toBe("Failed to save network profile: No space left on device");
    expect(host.files.get(PROFILE_PATH)).toBe("OLD");
    expect(host.files.get(`${CERTS}/e2/profile.json`)).toBe("NEW");
  });
});
