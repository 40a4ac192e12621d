// A host for the tests that need the real openssl and real files: the fake host's bridge, with the
// file and process commands carried out by node in a temporary home directory. Only openssl and
// bash may run, and only paths inside the home directory are touched.
import { spawn } from "node:child_process";
import * as fs from "node:fs";
import * as os from "node:os";
import * as path from "node:path";
import type { ShellOutput } from "../bridge/shell";
import { FakeHost, installFakeHost } from "./fakeHost";

export interface NodeHost {
  host: FakeHost;
  home: string;
  /** The program's directory, as the storage paths name it. */
  configDir: string;
  remove(): void;
}

/** Runs a program to its end without a shell in between; never rejects for a failing program. */
export function run(program: string, args: string[], env?: NodeJS.ProcessEnv): Promise<ShellOutput> {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env: env ?? process.env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.setEncoding("utf8").on("data", (d: string) => (stdout += d));
    child.stderr.setEncoding("utf8").on("data", (d: string) => (stderr += d));
    child.on("error", reject);
    child.on("close", (code, signal) => resolve({ code, signal: signal ? os.constants.signals[signal] : null, stdout, stderr }));
  });
}

export function nodeHost(): NodeHost {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tessaly-home-"));
  const inside = (p: string) => {
    const resolved = path.resolve(p);
    if (resolved !== home && !resolved.startsWith(`${home}/`)) throw `forbidden path: ${p}`;
    return resolved;
  };
  const failing = <T>(fn: () => T) => {
    try {
      return fn();
    } catch (error) {
      return Promise.reject(typeof error === "string" ? error : String((error as Error).message));
    }
  };
  const host = new FakeHost().useConfigHome(`${home}/.config`).useLogging();
  host.on("plugin:fs|mkdir", (a: { path: string }) => failing(() => void fs.mkdirSync(inside(a.path), { recursive: true })) ?? null);
  host.on("plugin:fs|write_text_file", (body: Uint8Array, options?: { headers?: Record<string, string> }) =>
    failing(() => {
      fs.writeFileSync(inside(decodeURIComponent(options?.headers?.path ?? "")), body, { mode: 0o600 });
      return null;
    }),
  );
  host.on("plugin:fs|read_text_file", (a: { path: string }) => failing(() => Uint8Array.from(fs.readFileSync(inside(a.path))).buffer));
  host.on("plugin:fs|exists", (a: { path: string }) => failing(() => fs.existsSync(inside(a.path))));
  host.on("plugin:fs|remove", (a: { path: string; options: { recursive?: boolean } }) =>
    failing(() => {
      fs.rmSync(inside(a.path), { recursive: Boolean(a.options.recursive) });
      return null;
    }),
  );
  host.on("plugin:shell|execute", (a: { program: string; args: string[] }) => {
    if (a.program !== "openssl" && a.program !== "bash") return Promise.reject(`program not allowed: ${a.program}`);
    return run(a.program, a.args);
  });
  installFakeHost(host);
  return { host, home, configDir: `${home}/.config/tessalyclient`, remove: () => fs.rmSync(home, { recursive: true, force: true }) };
}
