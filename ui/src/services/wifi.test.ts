import { afterAll, beforeAll, describe, expect, it } from "vitest";
import * as fs from "node:fs";
import * as os from "node:os";
import * as path from "node:path";
import { CONFIG_DIR, standardHost, type FakeHost } from "../test/fakeHost";
import { run } from "../test/nodeHost";
import { buildWiFiCommand, buildWiFiScript, judgeScriptResult, WiFiService, type WiFiScriptParams } from "./wifi";
import type { CommandResult } from "../infra/commandExecutor";
import type { UserData } from "./userData";

const CERTS = `${CONFIG_DIR}/certs`;
const params: WiFiScriptParams = {
  ssid: "Corp",
  connectionName: "Corp",
  identity: "ann@quenby.example",
  certPath: `${CERTS}/certificate.pem`,
  keyPath: `${CERTS}/private.key`,
  caCertPath: `${CERTS}/ca-certificate.pem`,
  stagedCertPath: `${CERTS}/new-1/certificate.pem`,
  stagedKeyPath: `${CERTS}/new-1/private.key`,
  stagedCaCertPath: `${CERTS}/new-1/ca-certificate.pem`,
  connectionUuid: "0b6c2f4e-5a1d-4c8e-9f3a-2d7e8b1c6a90",
  pmfSetting: "1",
};
const scriptValues = (p: WiFiScriptParams) => [
  p.connectionName, p.ssid, p.identity, p.certPath, p.keyPath, p.caCertPath, p.pmfSetting,
  p.stagedCertPath, p.stagedKeyPath, p.stagedCaCertPath, p.connectionUuid,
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
    for (const value of [hostile.ssid, hostile.identity, params.certPath, params.stagedKeyPath, params.connectionUuid])
      expect(script).not.toContain(value);
  });
});

// The script under the real bash, with an nmcli of the tests' own on PATH that writes down each
// argument it was given and answers as the real one does, and real files in a directory of the
// test's that stand for the installed and the new set.
describe("the root script under bash", { timeout: 30_000 }, () => {
  let dir: string;
  let nmcliLog: string;
  beforeAll(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "tessaly-nmcli-"));
    nmcliLog = path.join(dir, "calls");
    const stub = `#!/bin/bash
{ printf '%s\\0' "$@"; printf '\\n--\\n'; } >> "${nmcliLog}"
case "$2" in
  delete) if [ "$3" = id ] && [ -n "$NOTHING_TO_DELETE" ]; then echo "Error: unknown connection '$4'." >&2; exit 10; fi
          echo "Connection '$4' (uuid) successfully deleted." ;;
  add)    if [ -n "$FAIL_ADD" ]; then echo "Error: failed to modify 802-1x.client-cert: invalid certificate." >&2; exit 2; fi
          echo "Connection '$6' ($8) successfully added." ;;
  modify) if [ -n "$FAIL_MODIFY" ]; then echo "Error: Failed to modify connection." >&2; exit 1; fi ;;
  up)     if [ -n "$FAIL_UP" ]; then echo "Error: Connection activation failed: The Wi-Fi network could not be found" >&2; exit 4; fi
          echo "Connection successfully activated" ;;
esac
`;
    fs.writeFileSync(path.join(dir, "nmcli"), stub, { mode: 0o755 });
  });
  afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));

  // The installed set holds "old ..." texts, the staged one "new ..." texts.
  function files(base: string): WiFiScriptParams {
    const certs = path.join(base, "certs");
    fs.rmSync(certs, { recursive: true, force: true });
    fs.mkdirSync(path.join(certs, "new-1"), { recursive: true });
    const p = {
      ...params,
      certPath: path.join(certs, "certificate.pem"),
      keyPath: path.join(certs, "private.key"),
      caCertPath: path.join(certs, "ca-certificate.pem"),
      stagedCertPath: path.join(certs, "new-1", "certificate.pem"),
      stagedKeyPath: path.join(certs, "new-1", "private.key"),
      stagedCaCertPath: path.join(certs, "new-1", "ca-certificate.pem"),
    };
    for (const [file, text] of [
      [p.certPath, "old cert"], [p.keyPath, "old key"], [p.caCertPath, "old ca"],
      [p.stagedCertPath, "new cert"], [p.stagedKeyPath, "new key"], [p.stagedCaCertPath, "new ca"],
    ]) fs.writeFileSync(file, text); // prettier-ignore
    return p;
  }
  const installed = (p: WiFiScriptParams) => [p.certPath, p.keyPath, p.caCertPath].map((f) => fs.readFileSync(f, "utf8"));
  const staged = (p: WiFiScriptParams) => [p.stagedCertPath, p.stagedKeyPath, p.stagedCaCertPath].filter((f) => fs.existsSync(f));

  async function runScript(p: WiFiScriptParams, env: Record<string, string> = {}) {
    fs.rmSync(nmcliLog, { force: true });
    const command = await buildWiFiCommand(p);
    const out = await run(command.path, command.args, { PATH: `${dir}:/usr/bin:/bin`, ...env });
    const calls = fs.existsSync(nmcliLog)
      ? fs
          .readFileSync(nmcliLog, "utf8")
          .split("\n--\n")
          .filter(Boolean)
          .map((c) => c.split("\0").slice(0, -1))
      : [];
    return { ...out, calls };
  }

  const expectedAdd = (p: WiFiScriptParams) => [
    "connection", "add", "type", "wifi", "con-name", `${p.connectionName} (new)`, "connection.uuid", p.connectionUuid,
    "connection.autoconnect", "no", "ssid", p.ssid,
    "wifi-sec.key-mgmt", "wpa-eap", "wifi-sec.proto", "rsn", "wifi-sec.pmf", p.pmfSetting,
    "802-1x.eap", "tls", "802-1x.identity", p.identity, "802-1x.client-cert", p.stagedCertPath,
    "802-1x.private-key", p.stagedKeyPath, "802-1x.private-key-password-flags", "4",
    "802-1x.ca-cert", p.stagedCaCertPath, "802-1x.system-ca-certs", "false",
  ]; // prettier-ignore
  const expectedModify = (p: WiFiScriptParams) => [
    "connection", "modify", "uuid", p.connectionUuid, "connection.id", p.connectionName, "connection.autoconnect", "yes",
    "802-1x.client-cert", p.certPath, "802-1x.private-key", p.keyPath, "802-1x.ca-cert", p.caCertPath,
  ]; // prettier-ignore
  const road = (p: WiFiScriptParams) => [
    expectedAdd(p),
    ["connection", "delete", "id", p.connectionName],
    expectedModify(p),
    ["connection", "up", "uuid", p.connectionUuid],
  ];

  it("adds the new connection on the new files, then gives it the files and the name of the old one", async () => {
    const p = files(dir);
    const out = await runScript(p);
    expect(out.code, out.stderr).toBe(0);
    expect(out.calls).toEqual(road(p));
    expect(installed(p)).toEqual(["new cert", "new key", "new ca"]);
    expect(staged(p)).toEqual([]);
    expect(out.stdout.trim().split("\n").at(-1)).toBe("WiFi configuration completed successfully");
  });

  it("gives every hostile value to nmcli as one argument with exactly its characters, and runs nothing", async () => {
    const canary = path.join(dir, "ran");
    const ssid = `a"b'c $(touch ${canary}) \`touch ${canary}\` $HOME \\n\nline2; touch ${canary} # x`;
    const hostile = { ...files(path.join(dir, "with space", "$(x)")), ssid, connectionName: ssid, identity: `' ; touch ${canary}; '` };
    const out = await runScript(hostile);
    expect(out.code, out.stderr).toBe(0);
    expect(out.calls).toEqual(road(hostile));
    expect(installed(hostile)).toEqual(["new cert", "new key", "new ca"]);
    expect(fs.existsSync(canary)).toBe(false);
  });

  it("passes an empty identity as an empty argument", async () => {
    const out = await runScript({ ...files(dir), identity: "" });
    expect(out.calls[0][21]).toBe("");
    expect(out.calls[0]).toHaveLength(32);
  });

  it("goes on when there is no old connection, discarding that error", async () => {
    const p = files(dir);
    const out = await runScript(p, { NOTHING_TO_DELETE: "1" });
    expect(out.code).toBe(0);
    expect(out.stderr).toBe("");
    expect(out.calls).toEqual(road(p));
  });

  // Until the new connection stands, the old one and its files stay exactly as they were.
  const refused: { name: string; env: Record<string, string>; missing?: keyof WiFiScriptParams; code: number }[] = [
    { name: "NetworkManager refuses the new files", env: { FAIL_ADD: "1" }, code: 2 },
    { name: "a new file is missing", env: {}, missing: "stagedKeyPath", code: 1 },
  ];
  it.each(refused)("removes the new connection and touches nothing else when $name", async ({ env, missing, code }) => {
    const p = files(dir);
    if (missing) fs.rmSync(p[missing]);
    const out = await runScript(p, env);
    expect(out.code).toBe(code);
    expect(out.calls).toEqual([expectedAdd(p), ["connection", "delete", "uuid", p.connectionUuid]]);
    expect(installed(p)).toEqual(["old cert", "old key", "old ca"]);
    expect(out.stdout).not.toContain("completed successfully");
  });

  it("ends with nmcli's status when the activation fails, the new connection in place", async () => {
    const p = files(dir);
    const out = await runScript(p, { FAIL_UP: "1" });
    expect(out.code).toBe(4);
    expect(out.calls).toEqual(road(p));
    expect(installed(p)).toEqual(["new cert", "new key", "new ca"]);
    expect(out.stdout).toContain("successfully added");
    expect(out.stdout).not.toContain("completed successfully");
    expect(judgeScriptResult({ code: out.code ?? -1, stdout: out.stdout, stderr: out.stderr })).toBe("notInRange");
  });

  it("reports a failed modify as a failure, not as a network out of range", async () => {
    const out = await runScript(files(dir), { FAIL_MODIFY: "1" });
    expect(out.code).toBe(1);
    expect(judgeScriptResult({ code: out.code ?? -1, stdout: out.stdout, stderr: out.stderr })).toEqual({
      failure: "Failed to configure WiFi: Error: Failed to modify connection.",
    });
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

  function pkexec(host: FakeHost, answer: unknown): { program: string; args: string[] }[] {
    const runs: { program: string; args: string[] }[] = [];
    host.on("plugin:shell|execute", (call: { program: string; args: string[] }) => {
      runs.push(call);
      return typeof answer === "function" ? answer() : answer;
    });
    return runs;
  }
  const ok = { code: 0, signal: null, stdout: "Connection successfully activated\nWiFi configuration completed successfully\n", stderr: "" };

  // The fake host's root script installs nothing: what the page leaves is what it wrote itself.
  const INSTALLED = { [`${CERTS}/certificate.pem`]: "OLD CERT", [`${CERTS}/private.key`]: "OLD KEY", [`${CERTS}/ca-certificate.pem`]: "OLD CA" };
  const stagingOf = (host: FakeHost) => host.callsTo("plugin:fs|mkdir").map((c) => (c.args as { path: string }).path).find((p) => p.startsWith(`${CERTS}/new-`))!;

  it("writes the three new files apart, runs the script once as root with both sets, then removes the new set's directory", async () => {
    const host = standardHost(INSTALLED);
    const runs = pkexec(host, ok);
    const result = await new WiFiService().configureWiFi(data(), "KEY", "CERT");
    expect(result).toEqual({ success: true, message: "Successfully connected to Corp" });
    const staging = stagingOf(host);
    expect(staging).toMatch(/\/certs\/new-[0-9a-f-]{36}$/);
    const writes = host.callsTo("plugin:fs|write_text_file").map((c) => [decodeURIComponent(c.options!.headers!.path), new TextDecoder().decode(c.args as Uint8Array)]);
    expect(writes).toEqual([
      [`${staging}/certificate.pem`, "CERT"],
      [`${staging}/private.key`, "KEY"],
      [`${staging}/ca-certificate.pem`, "SERVER CA\nEXTRA CA"],
    ]);
    expect(runs).toHaveLength(1);
    const uuid = runs[0].args.at(-1)!;
    expect(uuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const command = await buildWiFiCommand({
      ...params,
      identity: "ann@quenby.example",
      stagedCertPath: `${staging}/certificate.pem`,
      stagedKeyPath: `${staging}/private.key`,
      stagedCaCertPath: `${staging}/ca-certificate.pem`,
      connectionUuid: uuid,
    });
    expect(runs[0]).toEqual({ program: "pkexec", args: ["env", "DISPLAY=:0", "bash", ...command.args], options: {} });
    expect(host.callsTo("plugin:fs|remove").map((c) => c.args)).toEqual([{ path: staging, options: { recursive: true } }]);
    expect(host.logLines()).toEqual([
      "INFO Adding 1 additional CA certificate(s) to bundle",
      "INFO Configuring WiFi with single sudo prompt using script...",
      "INFO WiFi configured and connected successfully",
    ]);
  });

  it("takes the answer's signed certificate when none is passed", async () => {
    const host = standardHost();
    pkexec(host, ok);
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
    const runs = pkexec(host, ok);
    await new WiFiService().configureWiFi(data({ eap_type: eap, identity: undefined }), "KEY");
    // After pkexec's env, DISPLAY, bash, -c, the script and its name: the values in their order.
    expect(runs[0].args[5 + 7]).toBe(setting);
    expect(runs[0].args[5 + 3]).toBe("");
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

  const results: { name: string; answer: unknown; result: unknown; lines: string[] }[] = [
    {
      name: "polkit refuses",
      answer: { code: 127, signal: null, stdout: "", stderr: "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n" },
      result: { success: false, message: "Not authorized" },
      lines: ["ERROR Failed to execute privileged command: bash - Error: Not authorized", "ERROR ❌ Script execution threw exception: Error: Not authorized"],
    },
    {
      name: "authentication fails",
      answer: { code: 127, signal: null, stdout: "", stderr: "pam_authenticate failed: Authentication failure" },
      result: { success: false, message: "Authentication failed" },
      lines: ["ERROR Failed to execute privileged command: bash - Error: Authentication failed", "ERROR ❌ Script execution threw exception: Error: Authentication failed"],
    },
    {
      name: "the process service refuses",
      answer: () => Promise.reject("program not allowed on the configured shell scope: pkexec"),
      result: { success: false, message: "Unknown error occurred" },
      lines: [
        "ERROR Failed to execute privileged command: bash - program not allowed on the configured shell scope: pkexec",
        "ERROR ❌ Script execution threw exception: program not allowed on the configured shell scope: pkexec",
      ],
    },
    {
      name: "the add fails",
      answer: { code: 2, signal: null, stdout: "", stderr: "Error: failed to modify 802-1x.ca-cert: invalid certificate.\n" },
      result: { success: false, message: "Failed to configure WiFi: Error: failed to modify 802-1x.ca-cert: invalid certificate." },
      lines: [],
    },
    {
      name: "the network is not in range",
      answer: {
        code: 4,
        signal: null,
        stdout: "Connection 'Corp' (u) successfully added.\n",
        stderr: "Error: Connection activation failed: The Wi-Fi network could not be found\n",
      },
      result: { success: true, message: "Successfully connected to Corp" },
      lines: ["INFO WiFi profile created (network not in range, will auto-connect)"],
    },
    {
      name: "a non-zero exit with nothing on standard error",
      answer: { code: 1, signal: null, stdout: "", stderr: "" },
      result: { success: false, message: "WiFi configuration failed with code 1" },
      lines: [],
    },
    {
      name: "no exit code",
      answer: { code: null, signal: 9, stdout: "", stderr: "" },
      result: { success: false, message: "WiFi configuration failed with code -1" },
      lines: [],
    },
  ];
  it.each(results)("when $name, leaving the installed files as they were", async ({ answer, result, lines }) => {
    const host = standardHost(INSTALLED);
    pkexec(host, answer);
    expect(await new WiFiService().configureWiFi(data({ additional_cacerts: undefined }), "KEY")).toEqual(result);
    expect(host.logLines().slice(1)).toEqual(lines);
    for (const [file, text] of Object.entries(INSTALLED)) expect(host.files.get(file)).toBe(text);
    const staging = stagingOf(host);
    expect([...host.files.keys()].filter((file) => file.startsWith(staging))).toEqual([]);
    expect(host.dirs.has(staging)).toBe(false);
  });

  it("reports a file that cannot be written as a failed step, before running anything", async () => {
    const host = standardHost(INSTALLED);
    host.once("plugin:fs|write_text_file", () => null).failOnce("plugin:fs|write_text_file", "disk full");
    const runs = pkexec(host, ok);
    expect(await new WiFiService().configureWiFi(data(), "KEY")).toEqual({ success: false, message: "Unknown error occurred" });
    expect(runs).toEqual([]);
    for (const [file, text] of Object.entries(INSTALLED)) expect(host.files.get(file)).toBe(text);
    expect(host.dirs.has(stagingOf(host))).toBe(false);
  });
});
