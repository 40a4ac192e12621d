import { afterAll, beforeEach, describe, expect, it } from "vitest";
import * as fs from "node:fs";
import * as path from "node:path";
import { CONFIG_DIR, standardHost, type FakeHost } from "../test/fakeHost";
import { FakeNetworkManager, type Connection, type Faults } from "../test/fakeNetworkManager";
import { buildWiFiCommand, buildWiFiScript, judgeScriptResult, WiFiService, type WiFiScriptParams } from "./wifi";
import { CONNECTION_LOCK } from "./programConnections";
import type { CommandResult } from "../infra/commandExecutor";
import type { UserData } from "./userData";

const CERTS = `${CONFIG_DIR}/certs`;
const params: WiFiScriptParams = {
  ssid: "Corp",
  connectionName: "Corp",
  identity: "ann@quenby.example",
  certPath: `${CERTS}/e1/certificate.pem`,
  keyPath: `${CERTS}/e1/private.key`,
  caCertPath: `${CERTS}/e1/ca-certificate.pem`,
  certsDirectory: CERTS,
  enrollmentDirectory: `${CERTS}/e1`,
  connectionUuid: "0b6c2f4e-5a1d-4c8e-9f3a-2d7e8b1c6a90",
  pmfSetting: "1",
  lockPath: CONNECTION_LOCK,
  stagedProfile: `${CERTS}/e1/profile.json`,
  profilePath: `${CONFIG_DIR}/profile.json`,
};
const scriptValues = (p: WiFiScriptParams) => [
  p.connectionName, p.ssid, p.identity, p.certPath, p.keyPath, p.caCertPath, p.pmfSetting,
  p.certsDirectory, p.enrollmentDirectory, p.connectionUuid, p.lockPath, p.stagedProfile, p.profilePath,
]; // prettier-ignore

describe("judgeScriptResult", () => {
  const result = (code: number, stdout: string, stderr: string): CommandResult => ({ code, stdout, stderr });
  const cases: { name: string; result: CommandResult; verdict: unknown }[] = [
    { name: "exit 0", result: result(0, "Connection successfully activated", ""), verdict: "connected" },
    {
      name: "added, the network not found",
      result: result(4, "Connection 'Corp' (u) successfully added.\n", "Error: Connection activation failed: The Wi-Fi network could not be found\n"),
      verdict: "notInRange",
    },
    {
      name: "added, activation failed for another reason",
      result: result(4, "Connection 'Corp' (u) successfully added.\n", "Error: Connection activation failed: No suitable device found\n"),
      verdict: "notInRange",
    },
    {
      name: "the program's connection changed, then not activated",
      result: result(4, "Connection 'Corp' (u) successfully updated.\n", "Error: Connection activation failed: The Wi-Fi network could not be found.\n"),
      verdict: "notInRange",
    },
    {
      name: "added reported on standard error",
      result: result(4, "", "successfully added\nConnection activation failed"),
      verdict: "notInRange",
    },
    {
      name: "the add failed",
      result: result(2, "", "  Error: failed to modify 802-1x.client-cert: invalid certificate.\n"),
      verdict: { failure: "Failed to configure WiFi: Error: failed to modify 802-1x.client-cert: invalid certificate." },
    },
    {
      name: "activation failed without an add",
      result: result(4, "", "Error: Connection activation failed: x"),
      verdict: { failure: "Failed to configure WiFi: Error: Connection activation failed: x" },
    },
    { name: "a non-zero exit with empty standard error", result: result(3, "out", " \n"), verdict: { failure: "WiFi configuration failed with code 3" } },
    { name: "no exit code", result: result(-1, "", ""), verdict: { failure: "WiFi configuration failed with code -1" } },
  ];
  it.each(cases)("$name", ({ result: r, verdict }) => {
    expect(judgeScriptResult(r)).toEqual(verdict);
  });
});

describe("buildWiFiCommand", () => {
  it("hands the values to bash as positional arguments after the script text", async () => {
    const command = await buildWiFiCommand(params);
    expect(command.path).toBe("bash");
    expect(command.args.slice(0, 2)).toEqual(["-c", buildWiFiScript(params)]);
    expect(command.args.slice(3)).toEqual(scriptValues(params));
  });

  it("never places a value in the script text", () => {
    const hostile = { ...params, ssid: "x$(id)", connectionName: "x$(id)", identity: "i`id`" };
    const script = buildWiFiScript(hostile);
    for (const value of [hostile.ssid, hostile.identity, params.certPath, params.enrollmentDirectory, params.connectionUuid])
      expect(script).not.toContain(value);
  });
});

// The script under the real bash, with the tests' NetworkManager behind nmcli and real files: each
// enrollment's set in a directory of its own, "cert-X", "key-X" and "ca-X" for enrollment X, so
// that a connection's certificate and key are a pair when their letters agree.
describe("the root script under bash", { timeout: 120_000 }, () => {
  const nm = new FakeNetworkManager();
  let base: string;
  let certs: string;
  afterAll(() => nm.remove());
  beforeEach(() => {
    base = fs.mkdtempSync(path.join(nm.dir, "home-"));
    certs = path.join(base, "certs");
  });

  let clock = Date.now() / 1000 - 3600;
  /** Enrollment X's set of files, each set newer than the one before. */
  function enrollment(letter: string): string {
    const directory = path.join(certs, `enrollment-${letter}`);
    fs.mkdirSync(directory, { recursive: true });
    for (const [name, text] of [["certificate.pem", `cert-${letter}`], ["private.key", `key-${letter}`], ["ca-certificate.pem", `ca-${letter}`]])
      fs.writeFileSync(path.join(directory, name), text);
    clock += 60;
    for (const made of [directory, path.join(directory, "certificate.pem")]) fs.utimesSync(made, clock, clock);
    return directory;
  }
  const filesOf = (directory: string) => ({
    "802-1x.client-cert": path.join(directory, "certificate.pem"),
    "802-1x.private-key": path.join(directory, "private.key"),
    "802-1x.ca-cert": path.join(directory, "ca-certificate.pem"),
  });
  const connection = (uuid: string, id: string, directory: string | null, autoconnect = "yes"): Connection => ({
    uuid,
    id,
    settings: { "802-11-wireless.ssid": id, "connection.autoconnect": autoconnect, ...(directory ? filesOf(directory) : {}) },
  });
  const profileFile = () => path.join(base, "profile.json");
  /** The SSID that a profile names: profile.json's, or the one waiting in a set. */
  const profileNames = (file = profileFile()) => (fs.existsSync(file) ? (JSON.parse(fs.readFileSync(file, "utf8")) as { ssid: string }).ssid : null);
  /** The page writes the profile into the set before the run; the set's age stays. */
  function stage(directory: string, ssid: string): string {
    const { atime, mtime } = fs.statSync(directory);
    const file = path.join(directory, "profile.json");
    fs.writeFileSync(file, JSON.stringify({ ssid }));
    fs.utimesSync(directory, atime, mtime);
    return file;
  }
  const paramsFor = (directory: string, ssid = "Corp"): WiFiScriptParams => ({
    ...params,
    stagedProfile: stage(directory, ssid),
    ssid,
    connectionName: ssid,
    ...{ certPath: filesOf(directory)["802-1x.client-cert"], keyPath: filesOf(directory)["802-1x.private-key"] },
    caCertPath: filesOf(directory)["802-1x.ca-cert"],
    certsDirectory: certs,
    enrollmentDirectory: directory,
    lockPath: path.join(base, "run", "connection.lock"),
    profilePath: profileFile(),
  });
  async function runScript(p: WiFiScriptParams, faults: Faults = {}) {
    nm.faults(faults);
    const command = await buildWiFiCommand(p);
    return nm.run(command.path, command.args);
  }
  const entries = () => (fs.existsSync(certs) ? fs.readdirSync(certs).sort() : []);
  const letterOf = (file: string | undefined) => (file && fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("-")[1] : null);
  const ours = () => nm.connections().filter((c) => c.settings["802-1x.client-cert"]?.startsWith(`${certs}/`));
  /** The connections of that name that read the program's files, with the enrollment whose certificate and key each reads. */
  const standing = (name: string) =>
    ours()
      .filter((c) => c.id === name)
      .map((c) => ({
        autoconnect: c.settings["connection.autoconnect"],
        certificate: letterOf(c.settings["802-1x.client-cert"]),
        key: letterOf(c.settings["802-1x.private-key"]),
        ca: letterOf(c.settings["802-1x.ca-cert"]),
      }));
  const stands = (letter: string) => [{ autoconnect: "yes", certificate: letter, key: letter, ca: letter }];

  it("adds the connection of a first enrollment under the name, on its own files", async () => {
    const a = enrollment("A");
    const out = await runScript(paramsFor(a), { inRange: true });
    expect(out.code, out.stderr).toBe(0);
    expect(out.stdout.trim().split("\n").at(-1)).toBe("WiFi configuration completed successfully");
    const add = out.calls.find((c) => c[1] === "add")!;
    expect(add).toEqual([
      "connection", "add", "type", "wifi", "con-name", "Corp", "connection.uuid", params.connectionUuid,
      "802-11-wireless.ssid", "Corp", "wifi-sec.key-mgmt", "wpa-eap", "wifi-sec.proto", "rsn", "wifi-sec.pmf", "1",
      "802-1x.eap", "tls", "802-1x.identity", params.identity, "802-1x.client-cert", `${a}/certificate.pem`,
      "802-1x.private-key", `${a}/private.key`, "802-1x.private-key-password-flags", "4",
      "802-1x.ca-cert", `${a}/ca-certificate.pem`, "802-1x.system-ca-certs", "false",
    ]); // prettier-ignore
    expect(out.calls.at(-3)).toEqual(["connection", "up", "uuid", params.connectionUuid]);
    expect(standing("Corp")).toEqual(stands("A"));
    expect(entries()).toEqual(["enrollment-A"]);
    expect(profileNames()).toBe("Corp");
    expect(fs.readdirSync(a).sort()).toEqual(["ca-certificate.pem", "certificate.pem", "private.key"]);
  });

  it("reads the machine's connections in a number of calls that does not grow with them", async () => {
    const a = enrollment("A");
    const others = Array.from({ length: 40 }, (_, i) => connection(`u-${i}`, `Net ${i}`, i % 2 ? null : path.join(base, `elsewhere-${i}`)));
    nm.reset([...others, connection("u-corp", "Corp", a)]);
    const out = await runScript(paramsFor(enrollment("B")));
    expect(out.code, out.stderr).toBe(4);
    expect(out.calls.map((c) => c.slice(0, 2).join(" "))).toEqual([
      "-g UUID", "-t -f", "-g connection.uuid", "connection modify", "connection up", "-g UUID", "-t -f",
    ]); // prettier-ignore
    expect(nm.connections()).toHaveLength(41);
    expect(standing("Corp")).toEqual(stands("B"));
  });

  it("changes the program's connection in place, then removes the set it read", async () => {
    const a = enrollment("A");
    const b = enrollment("B");
    nm.reset([connection("u-corp", "Corp", a)]);
    const out = await runScript(paramsFor(b));
    expect(out.code).toBe(4);
    expect(judgeScriptResult({ code: out.code ?? -1, stdout: out.stdout, stderr: out.stderr })).toBe("notInRange");
    expect(out.calls.filter((c) => ["add", "modify", "delete", "up"].includes(c[1])).map((c) => c.slice(0, 4))).toEqual([
      ["connection", "modify", "uuid", "u-corp"],
      ["connection", "up", "uuid", "u-corp"],
    ]);
    expect(nm.connections().map((c) => c.uuid)).toEqual(["u-corp"]);
    expect(standing("Corp")).toEqual(stands("B"));
    expect(entries()).toEqual(["enrollment-B"]);
    expect(profileNames()).toBe("Corp");
  });

  it("replaces the connection of the profile it replaces whatever its SSID, and every other of the program's or of the name", async () => {
    // What earlier versions left: a set of a run that was killed, and files read in place.
    const legacy = path.join(certs, "new-0000");
    const a = enrollment("A");
    fs.mkdirSync(legacy);
    fs.writeFileSync(path.join(certs, "private.key"), "key-O");
    for (const old of [legacy, path.join(certs, "private.key")]) fs.utimesSync(old, clock, clock);
    const b = enrollment("B");
    nm.reset([
      connection("u-old", "Old Net", a),
      connection("u-left", "Corp (new)", legacy, "no"),
      connection("u-user", "Corp", null),
      connection("u-home", "Home", null),
    ]);
    const out = await runScript(paramsFor(b));
    expect(out.code).toBe(4);
    expect(nm.connections().map((c) => [c.uuid, c.id])).toEqual([["u-old", "Corp"], ["u-home", "Home"]]);
    expect(nm.connections()[0].settings["802-11-wireless.ssid"]).toBe("Corp");
    expect(standing("Corp")).toEqual(stands("B"));
    expect(entries()).toEqual(["enrollment-B"]);
  });

  it("keeps a newer enrollment's set, which belongs to a run that waits", async () => {
    const a = enrollment("A");
    const b = enrollment("B");
    enrollment("C");
    nm.reset([connection("u-corp", "Corp", a)]);
    await runScript(paramsFor(b));
    expect(entries()).toEqual(["enrollment-B", "enrollment-C"]);
  });

  // Whatever call fails, and wherever the script is killed, one connection of the old or of the
  // new name reads a pair of files that exist, with autoconnect on, and the next run ends clean.
  const roads: { name: string; before: () => Connection[]; oldName: string | null }[] = [
    { name: "a first enrollment", before: () => [], oldName: null },
    {
      name: "an enrollment for another SSID, beside a leftover and a connection of the name",
      before: () => [connection("u-old", "Old Net", path.join(certs, "enrollment-A")), connection("u-left", "Corp (new)", path.join(certs, "new-0000"), "no"), connection("u-user", "Corp", null)],
      oldName: "Old Net",
    },
  ];
  it.each(roads)("never leaves the Wi-Fi half replaced: $name", { timeout: 600_000 }, async ({ before, oldName }) => {
    const setUp = () => {
      fs.rmSync(certs, { recursive: true, force: true });
      enrollment("A");
      fs.mkdirSync(path.join(certs, "new-0000"));
      fs.utimesSync(path.join(certs, "new-0000"), clock, clock);
      nm.reset(before());
      if (oldName) fs.writeFileSync(profileFile(), JSON.stringify({ ssid: oldName }));
      else fs.rmSync(profileFile(), { force: true });
      return enrollment("B");
    };
    const calls = (await runScript(paramsFor(setUp()))).calls;
    // A kill after a call that changes nothing is a kill before the next one.
    const changes = (call: number) => ["add", "modify", "delete", "up"].includes(calls[call - 1][1]);
    for (let call = 1; call <= calls.length; call++) {
      const faults: Faults[] = [{ failAt: call }, { killBefore: call }, ...(changes(call) ? [{ killAfter: call }] : [])];
      for (const fault of faults) {
        const b = setUp();
        const out = await runScript(paramsFor(b), fault);
        const state = [...(oldName ? standing(oldName) : []), ...standing("Corp")];
        const label = `${JSON.stringify(fault)} at ${JSON.stringify(out.calls.at(-1))}: ${JSON.stringify(nm.connections())}`;
        if (oldName === null && state.length === 0) {
          // Nothing stood before: a run that ends before its add leaves nothing.
          expect(out.calls.some((c) => c[1] === "add" && out.signal === null && out.code === 0), label).toBe(false);
          expect(profileNames(), label).toBeNull();
        } else {
          expect(state.length === 1 && (state[0].certificate === "A" || state[0].certificate === "B"), label).toBe(true);
          expect(state, label).toEqual(stands(state[0].certificate!));
          // The profile names the connection that stands, or waits in its set for the page.
          const name = oldName && standing(oldName).length ? oldName : "Corp";
          const waiting = path.join(certs, `enrollment-${state[0].certificate}`, "profile.json");
          expect([profileNames(), profileNames(waiting)], label).toContain(name);
        }
        // The next enrollment works, and leaves nothing of this one.
        const again = await runScript(paramsFor(enrollment("C")));
        expect(again.code, `${label}, then: ${again.stderr}`).toBe(4);
        expect(nm.connections().filter((c) => c.id === "Corp" || c.id === oldName || c.id === "Corp (new)").length, label).toBe(1);
        expect(standing("Corp"), label).toEqual(stands("C"));
        expect(entries(), label).toEqual(["enrollment-C"]);
        expect(profileNames(), label).toBe("Corp");
      }
    }
  });

  it("gives every hostile value to nmcli as one argument with exactly its characters, and runs nothing", async () => {
    const canary = path.join(base, "ran");
    const ssid = `a"b'c $(touch ${canary}) \`touch ${canary}\` $HOME \\n\nline2; touch ${canary} # x: \\`;
    certs = path.join(base, "with space", "$(x)", "a:b\\c", "certs");
    const a = enrollment("A");
    const b = enrollment("B");
    nm.reset([connection("u-corp", ssid, a)]);
    const hostile = { ...paramsFor(b, ssid), identity: `' ; touch ${canary}; '` };
    const out = await runScript(hostile);
    expect(out.code, out.stderr).toBe(4);
    const modify = out.calls.find((c) => c[1] === "modify")!;
    expect(modify.slice(0, 8)).toEqual(["connection", "modify", "uuid", "u-corp", "connection.id", ssid, "connection.autoconnect", "yes"]);
    expect(modify.slice(8, 10)).toEqual(["802-11-wireless.ssid", ssid]);
    expect(modify[modify.indexOf("802-1x.identity") + 1]).toBe(hostile.identity);
    expect(standing(ssid)).toEqual(stands("B"));
    expect(entries()).toEqual(["enrollment-B"]);
    expect(fs.existsSync(canary)).toBe(false);
  });

  it("passes an empty identity as an empty argument", async () => {
    const out = await runScript({ ...paramsFor(enrollment("A")), identity: "" });
    const add = out.calls.find((c) => c[1] === "add")!;
    expect(add[add.indexOf("802-1x.identity") + 1]).toBe("");
    expect(add).toHaveLength(30);
  });

  it("leaves the connection and its files as they were when NetworkManager refuses the new files", async () => {
    const a = enrollment("A");
    const b = enrollment("B");
    fs.writeFileSync(path.join(b, "certificate.pem"), "NOT A CERTIFICATE");
    nm.reset([connection("u-corp", "Corp", a)]);
    fs.writeFileSync(profileFile(), JSON.stringify({ ssid: "Old Corp" }));
    const out = await runScript(paramsFor(b));
    expect(out.code).toBe(2);
    expect(judgeScriptResult({ code: out.code ?? -1, stdout: out.stdout, stderr: out.stderr })).toEqual({
      failure: "Failed to configure WiFi: Error: failed to modify 802-1x.client-cert: 802-1x.client-cert: invalid certificate.",
    });
    expect(standing("Corp")).toEqual(stands("A"));
    expect(entries()).toEqual(["enrollment-A"]);
    expect(profileNames()).toBe("Old Corp");
  });

  it("waits for another run that holds the lock, which lies where root alone may enter", async () => {
    const a = enrollment("A");
    const lock = path.join(base, "run", "connection.lock");
    // What an older version may have left: a directory and a lock that others may open.
    fs.mkdirSync(path.dirname(lock), { mode: 0o755 });
    fs.writeFileSync(lock, "", { mode: 0o666 });
    const held = path.join(base, "held");
    const holder = nm.run("flock", [lock, "sh", "-c", `touch '${held}'; sleep 1`]);
    for (let i = 0; i < 600 && !fs.existsSync(held); i++) await new Promise((resolve) => setTimeout(resolve, 50));
    const started = Date.now();
    const out = await runScript({ ...paramsFor(a), lockPath: lock });
    expect(Date.now() - started).toBeGreaterThan(500);
    expect((await holder).code).toBe(0);
    expect(out.code, out.stderr).toBe(4);
    expect(fs.statSync(path.dirname(lock)).mode & 0o777).toBe(0o700);
  });

  it("says so, and changes nothing, when the lock cannot be opened", async () => {
    const a = enrollment("A");
    fs.symlinkSync(base, path.join(base, "elsewhere"));
    const out = await runScript({ ...paramsFor(a), lockPath: path.join(base, "elsewhere", "connection.lock") });
    expect(out.code).toBe(1);
    expect(out.stderr).toBe(`Error: the lock ${path.join(base, "elsewhere", "connection.lock")} of the changes of the Wi-Fi connection cannot be opened\n`);
    expect(out.calls).toEqual([]);
  });
});

describe("WiFiService.configureWiFi", () => {
  const nac = {
    ssid: "Corp",
    identity: "ann@quenby.example",
    signed_cert: "CERT FROM ANSWER",
    nac_server_cert: "SERVER CA\n",
    additional_cacerts: ["EXTRA CA"],
    eap_type: "wpa2",
  };
  const data = (over: Record<string, unknown> = {}): UserData => ({ org_id: 1, nac: { ...nac, ...over } });
  const OLD = `${CERTS}/old`;
  const INSTALLED = { [`${OLD}/certificate.pem`]: "OLD CERT", [`${OLD}/private.key`]: "OLD KEY", [`${OLD}/ca-certificate.pem`]: "OLD CA" };
  // nmcli's block for the connection, as the real one prints it.
  const block = (directory: string) =>
    ["connection.uuid:u-corp", ...["client-cert:certificate.pem", "private-key:private.key", "ca-cert:ca-certificate.pem"].map((line) => `802-1x.${line.replace(":", `:${directory}/`)}`)].join("\n");

  interface Road {
    /** What pkexec answers, or a function that answers (or fails) as the host would. */
    root: unknown;
    /** The directory the connection reads after the root run: the old one unless the run got that far. */
    readsAfter?: "old" | "new";
    /** Whether nmcli tells the user which files the connections read. */
    nmcliTells?: boolean;
  }
  /** The host's process service with pkexec and the user's nmcli; the runs in order. */
  function programs(host: FakeHost, road: Road): { program: string; args: string[] }[] {
    const runs: { program: string; args: string[] }[] = [];
    let reads = OLD;
    host.on("plugin:shell|execute", (call: { program: string; args: string[] }) => {
      runs.push(call);
      if (call.program === "pkexec") {
        const directory = call.args[5 + 9];
        if (road.readsAfter === "new") reads = directory;
        return typeof road.root === "function" ? road.root() : road.root;
      }
      if (call.program !== "nmcli") return Promise.reject(`program not allowed on the configured shell scope: ${call.program}`);
      if (road.nmcliTells === false) return { code: 8, signal: null, stdout: "", stderr: "Error: NetworkManager is not running.\n" };
      if (call.args[0] === "-g") return { code: 0, signal: null, stdout: "u-corp\n", stderr: "" };
      return { code: 0, signal: null, stdout: `${block(reads)}\n`, stderr: "" };
    });
    return runs;
  }
  const ok = { code: 0, signal: null, stdout: "Connection successfully activated\nWiFi configuration completed successfully\n", stderr: "" };
  const directoryOf = (host: FakeHost) =>
    host
      .callsTo("plugin:fs|mkdir")
      .map((c) => (c.args as { path: string }).path)
      .find((p) => p.startsWith(`${CERTS}/`))!;

  it("writes the set into a directory of its own, runs the script once as root on it, and keeps it for the connection", async () => {
    const host = standardHost(INSTALLED);
    const runs = programs(host, { root: ok, readsAfter: "new" });
    const result = await new WiFiService().configureWiFi(data(), "KEY", "CERT");
    expect(result).toEqual({ success: true, message: "Successfully connected to Corp" });
    const directory = directoryOf(host);
    expect(directory).toMatch(/\/certs\/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const writes = host.callsTo("plugin:fs|write_text_file").map((c) => [decodeURIComponent(c.options!.headers!.path), new TextDecoder().decode(c.args as Uint8Array)]);
    expect(writes).toEqual([
      [`${directory}/certificate.pem`, "CERT"],
      [`${directory}/private.key`, "KEY"],
      [`${directory}/ca-certificate.pem`, "SERVER CA\nEXTRA CA"],
    ]);
    const root = runs.filter((r) => r.program === "pkexec");
    expect(root).toHaveLength(1);
    const uuid = root[0].args.at(-4)!;
    expect(uuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const command = await buildWiFiCommand({
      ...params,
      identity: "ann@quenby.example",
      certPath: `${directory}/certificate.pem`,
      keyPath: `${directory}/private.key`,
      caCertPath: `${directory}/ca-certificate.pem`,
      enrollmentDirectory: directory,
      connectionUuid: uuid,
      stagedProfile: "",
    });
    expect(root[0]).toEqual({ program: "pkexec", args: ["env", "DISPLAY=:0", "bash", ...command.args], options: {} });
    expect(host.callsTo("plugin:fs|remove")).toEqual([]);
    for (const [file, text] of Object.entries(INSTALLED)) expect(host.files.get(file)).toBe(text);
    expect(host.logLines()).toEqual([
      "INFO Adding 1 additional CA certificate(s) to bundle",
      "INFO Configuring WiFi with single sudo prompt using script...",
      "INFO WiFi configured and connected successfully",
    ]);
  });

  it("takes the answer's signed certificate when none is passed", async () => {
    const host = standardHost();
    programs(host, { root: ok, readsAfter: "new" });
    await new WiFiService().configureWiFi(data(), "KEY");
    const cert = host.callsTo("plugin:fs|write_text_file").find((c) => c.options!.headers!.path.endsWith("certificate.pem"))!;
    expect(new TextDecoder().decode(cert.args as Uint8Array)).toBe("CERT FROM ANSWER");
  });

  const pmf: { eap: string | undefined; setting: string }[] = [
    { eap: "wpa3", setting: "2" },
    { eap: "WPA3", setting: "1" },
    { eap: "wpa2", setting: "1" },
    { eap: undefined, setting: "1" },
  ];
  it.each(pmf)("sets protected management frames to $setting for eap_type $eap", async ({ eap, setting }) => {
    const host = standardHost();
    const runs = programs(host, { root: ok, readsAfter: "new" });
    await new WiFiService().configureWiFi(data({ eap_type: eap, identity: undefined }), "KEY");
    // After pkexec's env, DISPLAY, bash, -c, the script and its name: the values in their order.
    const root = runs.find((r) => r.program === "pkexec")!;
    expect(root.args[5 + 7]).toBe(setting);
    expect(root.args[5 + 3]).toBe("");
  });

  it.each([{ nac: undefined }, { nac: { ssid: "" } }, null])("fails without nac or its ssid: %j", async (answer) => {
    standardHost();
    await expect(new WiFiService().configureWiFi(answer as UserData | null, "KEY")).rejects.toEqual(new Error("NAC configuration or SSID not found"));
  });

  const missing: { name: string; over: Record<string, unknown>; line: string }[] = [
    { name: "no signed certificate", over: { signed_cert: "" }, line: "ERROR [WiFiService] Signed certificate not found in user data" },
    { name: "no server CA", over: { nac_server_cert: undefined }, line: "ERROR [WiFiService] NAC server certificate (nac_server_cert) not found in user data" },
  ];
  it.each(missing)("answers null with $name, before anything is written or run", async ({ over, line }) => {
    const host = standardHost();
    expect(await new WiFiService().configureWiFi(data(over), "KEY")).toBeNull();
    expect(host.logLines()).toEqual([line]);
    expect(host.callsTo("plugin:fs|write_text_file")).toEqual([]);
  });

  const results: { name: string; road: Road; result: unknown; lines: string[]; kept?: boolean }[] = [
    {
      name: "polkit refuses",
      road: { root: { code: 127, signal: null, stdout: "", stderr: "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n" } },
      result: { success: false, message: "Not authorized" },
      lines: ["ERROR Failed to execute privileged command: bash - Error: Not authorized", "ERROR ❌ Script execution threw exception: Error: Not authorized"],
    },
    {
      name: "authentication fails",
      road: { root: { code: 127, signal: null, stdout: "", stderr: "pam_authenticate failed: Authentication failure" } },
      result: { success: false, message: "Authentication failed" },
      lines: ["ERROR Failed to execute privileged command: bash - Error: Authentication failed", "ERROR ❌ Script execution threw exception: Error: Authentication failed"],
    },
    {
      name: "the process service refuses",
      road: { root: () => Promise.reject("program not allowed on the configured shell scope: pkexec") },
      result: { success: false, message: "program not allowed on the configured shell scope: pkexec" },
      lines: [
        "ERROR Failed to execute privileged command: bash - program not allowed on the configured shell scope: pkexec",
        "ERROR ❌ Script execution threw exception: program not allowed on the configured shell scope: pkexec",
      ],
    },
    {
      name: "NetworkManager refuses the files",
      road: { root: { code: 2, signal: null, stdout: "", stderr: "Error: failed to modify 802-1x.ca-cert: invalid certificate.\n" } },
      result: { success: false, message: "Failed to configure WiFi: Error: failed to modify 802-1x.ca-cert: invalid certificate." },
      lines: [],
    },
    {
      name: "the network is not in range",
      road: {
        root: { code: 4, signal: null, stdout: "Connection 'Corp' (u) successfully updated.\n", stderr: "Error: Connection activation failed: The Wi-Fi network could not be found\n" },
        readsAfter: "new",
      },
      result: { success: true, message: "Successfully connected to Corp" },
      lines: ["INFO WiFi profile created (network not in range, will auto-connect)"],
      kept: true,
    },
    {
      name: "a non-zero exit with nothing on standard error",
      road: { root: { code: 1, signal: null, stdout: "", stderr: "" } },
      result: { success: false, message: "WiFi configuration failed with code 1" },
      lines: [],
    },
    {
      name: "the script is killed before its change",
      road: { root: { code: null, signal: 9, stdout: "", stderr: "environment: line 14: echo: write error: Broken pipe\n" } },
      result: { success: false, message: "Failed to configure WiFi: the script was killed (signal 9)" },
      lines: [],
    },
    {
      name: "the script is killed after the connection took the new set",
      road: { root: { code: null, signal: 9, stdout: "Connection 'Corp' (u) successfully updated.\n", stderr: "" }, readsAfter: "new" },
      result: { success: false, message: "Failed to configure WiFi: the script was killed (signal 9)" },
      lines: [],
      kept: true,
    },
    {
      name: "the script fails and nmcli cannot tell what the connections read",
      road: { root: { code: 1, signal: null, stdout: "", stderr: "" }, nmcliTells: false },
      result: { success: false, message: "WiFi configuration failed with code 1" },
      lines: [],
      kept: true,
    },
  ];
  it.each(results)("when $name: the installed set stays, and the new one unless a connection reads it", async ({ road, result, lines, kept }) => {
    const host = standardHost(INSTALLED);
    programs(host, road);
    expect(await new WiFiService().configureWiFi(data({ additional_cacerts: undefined }), "KEY")).toEqual(result);
    expect(host.logLines().slice(1)).toEqual(lines);
    for (const [file, text] of Object.entries(INSTALLED)) expect(host.files.get(file)).toBe(text);
    const directory = directoryOf(host);
    expect([...host.files.keys()].filter((file) => file.startsWith(`${directory}/`))).toHaveLength(kept ? 3 : 0);
    expect(host.dirs.has(directory)).toBe(Boolean(kept));
  });

  it("reports a file that cannot be written as a failed step with the host's cause, before running anything", async () => {
    const host = standardHost(INSTALLED);
    host.once("plugin:fs|write_text_file", () => null).failOnce("plugin:fs|write_text_file", "No space left on device");
    const runs = programs(host, { root: ok });
    expect(await new WiFiService().configureWiFi(data(), "KEY")).toEqual({ success: false, message: "No space left on device" });
    expect(runs.filter((r) => r.program === "pkexec")).toEqual([]);
    for (const [file, text] of Object.entries(INSTALLED)) expect(host.files.get(file)).toBe(text);
    expect(host.dirs.has(directoryOf(host))).toBe(false);
  });
});
