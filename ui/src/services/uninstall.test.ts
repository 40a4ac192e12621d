import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import { CONFIG_DIR, CONFIG_PATH, standardHost, type FakeHost } from "../test/fakeHost";
import { FakeNetworkManager, type Connection } from "../test/fakeNetworkManager";
import { FORGET_SCRIPT } from "./programConnections";
import { shellWord, uninstallCommandLine, UninstallService } from "./uninstall";
import { PROFILE_PATH } from "../test/profile";

const LEVEL_INFO = '{\n  "logLevel": 2\n}';
const profile = (ssid: unknown) =>
  JSON.stringify({ uuid: "u-1", orgId: 7, orgName: "Org", identity: "id@org", name: "Corp", wiFi: { ssid, authType: "EAP-TLS" } }, null, 2);

// Values that would act on the shell if they reached it unprotected.
const hostile = [
  "Office",
  "Guest WiFi",
  "it's",
  "'; touch pwned; '",
  "$(touch pwned)",
  "`touch pwned`",
  "a;b && c || d | e",
  "\\'\\\\",
  "line\nbreak",
  "*",
  "-rf",
  "'",
  "''",
  "$HOME ${PATH} $1",
  "",
];

describe("shellWord", () => {
  it.each(hostile)("bash reads %j back as exactly one literal word", (value) => {
    const dir = mkdtempSync(join(tmpdir(), "tessaly-word-"));
    try {
      const out = spawnSync("bash", ["-c", `printf '%s\\0' ${shellWord(value)}`], { cwd: dir, encoding: "utf8", timeout: 60_000 });
      expect(out.stdout).toBe(`${value}\0`);
      expect(existsSync(join(dir, "pwned"))).toBe(false);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("the uninstall command line, run by bash", () => {
  const nm = new FakeNetworkManager();
  let dir: string;
  const argvLog = () => join(dir, "argv");
  afterAll(() => nm.remove());

  beforeEach(() => {
    dir = mkdtempSync(join(nm.dir, "line-"));
    // Stand-ins for the package managers: each writes its name and arguments, NUL-separated, each run ended by \\1.
    const bin = join(dir, "bin");
    mkdirSync(bin);
    for (const tool of ["apt", "dnf"]) {
      const path = join(bin, tool);
      writeFileSync(path, `#!/bin/bash\n{ printf '%s\\0' ${tool} "$@"; printf '\\1'; } >> ${shellWord(argvLog())}\nexit 0\n`);
      chmodSync(path, 0o755);
    }
  });
  afterEach(() => rmSync(dir, { recursive: true, force: true }));

  const run = (line: string) => nm.run("bash", ["-c", line], { PATH: `${nm.dir}:${join(dir, "bin")}:/usr/bin:/bin` });
  const runs = () =>
    existsSync(argvLog())
      ? readFileSync(argvLog(), "utf8")
          .split("\x01")
          .filter(Boolean)
          .map((l) => l.split("\0").slice(0, -1))
      : [];
  const reading = (uuid: string, id: string, directory: string | null): Connection => ({
    uuid,
    id,
    settings: directory === null ? {} : { "802-1x.client-cert": `${directory}/certificate.pem`, "802-1x.private-key": `${directory}/private.key` },
  });
  /** A data directory with an installed set that a connection reads and a set that an abandoned run left. */
  function data(name: string) {
    const home = join(dir, "home", name.replaceAll("/", "_"), ".config", "tessalyclient");
    const installed = join(home, "certs", "enrolled");
    const abandoned = join(home, "certs", "abandoned");
    for (const set of [installed, abandoned]) {
      mkdirSync(set, { recursive: true });
      writeFileSync(join(set, "private.key"), "KEY");
    }
    writeFileSync(join(home, "profile.json"), "{}");
    return { home, certs: join(home, "certs"), installed, abandoned };
  }
  const removal = (certs: string, ssid: string | null) => ({ certsDirectory: certs, ssid, lockPath: join(dir, "lock") });

  it.each(hostile.filter((v) => v !== ""))("deletes the program's connections, the one named %j and the data directory, and nothing else", async (value) => {
    const d = data(value);
    mkdirSync(join(dir, "home", "keep"), { recursive: true });
    nm.reset([reading("u-ours", "Corp", d.installed), reading("u-left", "Corp (new)", `${d.certs}/new-1`), reading("u-named", value, null), reading("u-home", "Home", null)]);

    const out = await run(uninstallCommandLine("apt", removal(d.certs, value), d.home));

    expect(out.code, out.stderr).toBe(0);
    expect(nm.connections().map((c) => c.id)).toEqual(["Home"]);
    expect(runs()).toEqual([["apt", "remove", "tessaly-client", "-y"]]);
    expect(existsSync(d.home)).toBe(false);
    expect(existsSync(join(dir, "home", value.replaceAll("/", "_"), ".config"))).toBe(true);
    expect(existsSync(join(dir, "home", "keep"))).toBe(true);
    expect(existsSync(join(dir, "pwned"))).toBe(false);
  });

  // With the clean uninstall switched off, the certificates stay: a set goes only when it is
  // sure to be of no use, read by a connection the uninstall deleted or older than the set the
  // profile's connection reads.
  const setsKept: { name: string; ssid: string | null; connections: (d: ReturnType<typeof data>) => Connection[]; kept: string[] }[] = [
    {
      name: "the profile connection's set and newer ones no connection read, not the older ones nor one a deleted connection read",
      ssid: "Office",
      connections: (d) => [reading("u-ours", "Office", d.installed), reading("u-left", "Office (new)", join(d.certs, "later"))],
      kept: ["enrolled", "newer"],
    },
    { name: "every set when no connection of the profile's name stands", ssid: "Office", connections: (d) => [reading("u-left", "Old", d.abandoned)], kept: ["abandoned", "enrolled", "later", "leftover", "newer"] },
    { name: "every set when the profile's connection reads none of them", ssid: "Office", connections: () => [reading("u-admin", "Office", "/etc/wifi")], kept: ["abandoned", "enrolled", "later", "leftover", "newer"] },
    { name: "every set without a profile", ssid: null, connections: (d) => [reading("u-ours", "Office", d.installed)], kept: ["abandoned", "enrolled", "later", "leftover", "newer"] },
  ];
  it.each(setsKept)("without the data piece keeps $name", async ({ ssid, connections, kept }) => {
    const d = data("Office");
    const hour = Date.now() / 1000 - 3600;
    for (const [set, age] of [["leftover", 0], ["abandoned", 60], ["enrolled", 120], ["newer", 180], ["later", 240]] as const) {
      mkdirSync(join(d.certs, set), { recursive: true });
      utimesSync(join(d.certs, set), hour + age, hour + age);
    }
    nm.reset(connections(d));
    const out = await run(uninstallCommandLine("apt", removal(d.certs, ssid), null));
    expect(out.code, out.stderr).toBe(0);
    expect(nm.connections().filter((c) => c.id !== "Old" && c.uuid !== "u-admin")).toEqual([]);
    expect(readdirSync(d.certs).sort()).toEqual(kept);
    expect(existsSync(join(d.home, "profile.json"))).toBe(true);
  });

  it("keeps every file when NetworkManager cannot tell which the profile's connection reads", async () => {
    const d = data("Office");
    nm.reset([reading("u-ours", "Office", d.installed)], { failAt: 1 });
    const out = await run(uninstallCommandLine("apt", removal(d.certs, "Office"), null));
    expect(out.code, out.stderr).toBe(0);
    expect(readdirSync(d.certs).sort()).toEqual(["abandoned", "enrolled"]);
    expect(runs()).toEqual([["apt", "remove", "tessaly-client", "-y"]]);
  });

  it("removes the package when NetworkManager is not running", async () => {
    const d = data("Office");
    nm.reset([], { down: true });
    const out = await run(uninstallCommandLine("apt", removal(d.certs, "Office"), d.home));
    expect(out.code, out.stderr).toBe(0);
    expect(runs()).toEqual([["apt", "remove", "tessaly-client", "-y"]]);
    expect(existsSync(d.home)).toBe(false);
  });

  it("holds only the package command without a connection and a data directory, and uses dnf when told", async () => {
    expect(uninstallCommandLine("dnf", null, null)).toBe("dnf remove tessaly-client -y");
    expect((await run(uninstallCommandLine("dnf", null, null))).code).toBe(0);
    expect(runs()).toEqual([["dnf", "remove", "tessaly-client", "-y"]]);
  });

  it("stops at a failing data removal, and the package stays", async () => {
    const d = data("Office");
    nm.reset([reading("u-ours", "Office", d.installed)]);
    const line = uninstallCommandLine("apt", removal(d.certs, "Office"), join(dir, "data"));
    // A data removal that fails: the package command must not run then.
    writeFileSync(join(dir, "bin", "rm"), "#!/bin/bash\nexit 1\n");
    chmodSync(join(dir, "bin", "rm"), 0o755);
    expect((await run(line)).code).not.toBe(0);
    expect(nm.connections()).toEqual([]);
    expect(runs()).toEqual([]);
  });
});

describe("UninstallService", () => {
  type Which = Partial<Record<"dnf" | "apt", number | "fail">>;
  interface World {
    which?: Which;
    pkexec?: { code: number | null; stdout?: string; stderr?: string } | "fail";
    files?: Record<string, string>;
  }

  function world({ which = { apt: 0 }, pkexec = { code: 0 }, files = {} }: World): FakeHost {
    return standardHost(files).on("plugin:shell|execute", (args: { program: string; args: string[] }) => {
      if (args.program === "which") {
        const answer = which[args.args[0] as "dnf" | "apt"] ?? 1;
        if (answer === "fail") return Promise.reject(`failed to spawn which`);
        return { code: answer, signal: null, stdout: "", stderr: "" };
      }
      expect(args.program).toBe("pkexec");
      if (pkexec === "fail") return Promise.reject("program not allowed on the configured shell scope: pkexec");
      return { signal: null, stdout: "", stderr: "", ...pkexec };
    });
  }

  const rootLines = (host: FakeHost) =>
    host
      .callsTo("plugin:shell|execute")
      .map((c) => c.args as { program: string; args: string[] })
      .filter((a) => a.program === "pkexec")
      .map((a) => a.args);

  describe("detectPackageManager", () => {
    const cases: { name: string; which: Which; answer: string; lines: string[] }[] = [
      { name: "dnf first when both are there", which: { dnf: 0, apt: 0 }, answer: "dnf", lines: ["INFO Detected package manager: dnf"] },
      { name: "apt when dnf is missing", which: { dnf: 1, apt: 0 }, answer: "apt", lines: ["INFO Detected package manager: apt"] },
      {
        name: "apt after a failed run of which for dnf",
        which: { dnf: "fail", apt: 0 },
        answer: "apt",
        lines: ["INFO dnf not found, checking apt...", "INFO Detected package manager: apt"],
      },
      { name: "neither", which: { dnf: 1, apt: 1 }, answer: "unknown", lines: ["ERROR No supported package manager found"] },
      {
        name: "which cannot run at all",
        which: { dnf: "fail", apt: "fail" },
        answer: "unknown",
        lines: ["INFO dnf not found, checking apt...", "INFO apt not found", "ERROR No supported package manager found"],
      },
    ];

    it.each(cases)("$name", async ({ which, answer, lines }) => {
      const host = world({ which });
      expect(await new UninstallService().detectPackageManager()).toBe(answer);
      expect(host.logLines()).toEqual(lines);
      for (const call of host.callsTo("plugin:shell|execute")) {
        expect(call.args).toEqual({ program: "which", args: [expect.stringMatching(/^(dnf|apt)$/)], options: {} });
      }
    });
  });

  describe("uninstall", () => {
    // The script as one shell word: in single quotes, each of its own as '\''.
    const script = `'${FORGET_SCRIPT.split("'").join("'\\''")}'`;

    it("holds uninstall's script as one line of bash", () => {
      expect(FORGET_SCRIPT).not.toContain("\n");
      expect(FORGET_SCRIPT).toMatch(/^set -u; shopt -s dotglob nullglob; read_connections\(\) \{ .*; certs=\$1; lock "\$3"; .*; true$/);
    });

    it("removes the connection, the data directory and the package in one root line", async () => {
      const host = world({ files: { [PROFILE_PATH]: profile("it's $(x)"), [CONFIG_PATH]: LEVEL_INFO } });
      const result = await new UninstallService().uninstall({ removeProfiles: true, cleanUninstall: true });
      const line = `bash -c ${script} tessaly-uninstall '/home/tester/.config/tessalyclient/certs' 'it'\\''s $(x)' '/run/tessalyclient/connection.lock' && rm -rf -- '/home/tester/.config/tessalyclient' && apt remove tessaly-client -y`;
      expect(result).toEqual({ success: true, message: "Tessaly Client has been uninstalled successfully." });
      expect(rootLines(host)).toEqual([["env", "DISPLAY=:0", "bash", "-c", line]]);
      expect(host.logLines()).toEqual([
        "INFO Starting uninstall process...",
        'INFO Options: {"removeProfiles":true,"cleanUninstall":true}',
        "INFO Detected package manager: apt",
        "INFO Removing NetworkManager connection: it's $(x)",
        "INFO Removing data directory..",
        `INFO Executing: ${line}`,
        "INFO Uninstall completed successfully",
        "INFO [NetworkProfileService] Profile file deleted",
      ]);
    });

    it("with the switch off keeps the data and deletes only the profile file, as the user", async () => {
      const host = world({ which: { dnf: 0 }, files: { [PROFILE_PATH]: profile("Office"), [CONFIG_PATH]: LEVEL_INFO } });
      const result = await new UninstallService().uninstall({ removeProfiles: true, cleanUninstall: false });
      expect(result.success).toBe(true);
      const line = `bash -c ${script} tessaly-uninstall '/home/tester/.config/tessalyclient/certs' 'Office' '/run/tessalyclient/connection.lock' && dnf remove tessaly-client -y`;
      expect(rootLines(host)).toEqual([["env", "DISPLAY=:0", "bash", "-c", line]]);
      expect(host.files.has(PROFILE_PATH)).toBe(false);
      expect(host.files.get(CONFIG_PATH)).toBe(LEVEL_INFO);
      expect(host.logLines()).not.toContain("INFO Removing data directory..");
    });

    // stored profile.json -> whether the line deletes a connection
    const profiles: { name: string; files: Record<string, string> }[] = [
      { name: "no profile", files: {} },
      { name: "an empty SSID", files: { [PROFILE_PATH]: profile("") } },
      { name: "no wiFi member", files: { [PROFILE_PATH]: '{"uuid":"u"}' } },
      { name: "the JSON value null", files: { [PROFILE_PATH]: "null" } },
    ];

    it.each(profiles)("removes the program's connections but names none with $name", async ({ files }) => {
      const host = world({ files });
      expect((await new UninstallService().uninstall({ removeProfiles: true, cleanUninstall: false })).success).toBe(true);
      const line = `bash -c ${script} tessaly-uninstall '/home/tester/.config/tessalyclient/certs' '' '/run/tessalyclient/connection.lock' && apt remove tessaly-client -y`;
      expect(rootLines(host)).toEqual([["env", "DISPLAY=:0", "bash", "-c", line]]);
      expect(host.logLines().some((l) => l.startsWith("INFO Removing NetworkManager connection"))).toBe(false);
    });

    it("leaves the connection when profiles are not to be removed", async () => {
      const host = world({ files: { [PROFILE_PATH]: profile("Office") } });
      await new UninstallService().uninstall({ removeProfiles: false, cleanUninstall: true });
      expect(rootLines(host)).toEqual([["env", "DISPLAY=:0", "bash", "-c", `rm -rf -- '${CONFIG_DIR}' && apt remove tessaly-client -y`]]);
    });

    const failures: { name: string; world: World; message: string | RegExp; root: boolean }[] = [
      {
        name: "no package manager: no root command, no prompt",
        world: { which: { dnf: 1, apt: 1 } },
        message: "No supported package manager found. Please uninstall manually.",
        root: false,
      },
      {
        name: "a profile that is not JSON",
        world: { files: { [PROFILE_PATH]: "{oops" } },
        message: /^Uninstall failed: .*JSON/,
        root: false,
      },
      {
        name: "polkit's authentication failure",
        world: { pkexec: { code: 127, stderr: "Error executing command as another user: Authentication failure\n" } },
        message: "Authentication failed",
        root: true,
      },
      {
        name: "polkit's refusal",
        world: { pkexec: { code: 127, stderr: "Error executing command as another user: Not authorized\n" } },
        message: "Not authorized",
        root: true,
      },
      {
        name: "a failed package removal",
        world: {
          pkexec: {
            code: 1,
            stderr: "GDBus.Error:org.freedesktop.PolicyKit1.Error.Failed: An authentication agent already exists for the given subject\nE: Unable to locate package tessaly-client\n",
          },
        },
        message: "Uninstall failed with exit code 1: E: Unable to locate package tessaly-client\n",
        root: true,
      },
      {
        name: "the host refusing pkexec",
        world: { pkexec: "fail" },
        message: "program not allowed on the configured shell scope: pkexec",
        root: true,
      },
    ];

    it.each(failures)("answers a failure for $name", async ({ world: w, message, root }) => {
      const host = world(w);
      const result = await new UninstallService().uninstall({ removeProfiles: true, cleanUninstall: true });
      expect(result.success).toBe(false);
      if (typeof message === "string") expect(result.message).toBe(`Uninstall failed: ${message}`);
      else expect(result.message).toMatch(message);
      expect(host.logLines().at(-1)).toEqual(`ERROR ${result.message}`);
      expect(rootLines(host).length).toBe(root ? 1 : 0);
      expect(host.logLines()).not.toContain("INFO Uninstall completed successfully");
    });

    it("fails when the configuration directory cannot be had", async () => {
      const host = world({}).on("plugin:path|resolve_directory", () => Promise.reject("unknown path"));
      expect(await new UninstallService().uninstall({ removeProfiles: true, cleanUninstall: true })).toEqual({
        success: false,
        message: "Uninstall failed: unknown path",
      });
      expect(rootLines(host)).toEqual([]);
    });

    it("stays a success when the profile file cannot be deleted afterwards", async () => {
      const host = world({ files: { [PROFILE_PATH]: profile("Office") } });
      host.on("plugin:fs|remove", () => Promise.reject("permission denied"));
      const result = await new UninstallService().uninstall({ removeProfiles: true, cleanUninstall: false });
      expect(result.success).toBe(true);
      expect(host.logLines().slice(-2)).toEqual([
        "ERROR [NetworkProfileService] Failed to delete profile: permission denied",
        "ERROR Failed to delete profile file: permission denied",
      ]);
    });
  });
});
