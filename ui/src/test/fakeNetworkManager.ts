// NetworkManager as the root scripts see it through nmcli, for tests that run the scripts under
// the real bash: the tests' own nmcli (nmcli.py) first on PATH, which keeps the connections in a
// JSON file and answers the calls the scripts make as the real tool does. A test can make one
// call fail, or kill the script's whole process group before or after a call, to see what each
// step leaves.
import * as fs from "node:fs";
import * as os from "node:os";
import * as path from "node:path";
import { spawn } from "node:child_process";

export interface Connection {
  uuid: string;
  id: string;
  settings: Record<string, string>;
}

export interface Faults {
  /** The call (counted from 1) that fails as nmcli fails, changing nothing. */
  failAt?: number;
  /** The call before which the script's process group is killed. */
  killBefore?: number;
  /** The call after which (its change made) the script's process group is killed. */
  killAfter?: number;
  /** Whether an activation finds the network; by default it is out of range. */
  inRange?: boolean;
  /** NetworkManager is not running: every call fails. */
  down?: boolean;
}

export interface ScriptRun {
  code: number | null;
  signal: string | null;
  stdout: string;
  stderr: string;
  /** The arguments of every nmcli call, in order. */
  calls: string[][];
}

// nmcli.py: Python, for a start-up several times quicker than node's; a run makes a dozen calls.
const NMCLI = path.join(import.meta.dirname, "nmcli.py");

export class FakeNetworkManager {
  readonly dir = fs.mkdtempSync(path.join(os.tmpdir(), "tessaly-nm-"));

  constructor() {
    fs.copyFileSync(NMCLI, path.join(this.dir, "nmcli"));
    fs.chmodSync(path.join(this.dir, "nmcli"), 0o755);
    this.reset([]);
  }

  reset(connections: Connection[], faults: Faults = {}): void {
    fs.writeFileSync(path.join(this.dir, "connections.json"), JSON.stringify(connections));
    this.faults(faults);
  }

  /** The faults from now on, the calls counted anew. */
  faults(faults: Faults): void {
    fs.writeFileSync(path.join(this.dir, "faults.json"), JSON.stringify(faults));
    fs.rmSync(path.join(this.dir, "calls"), { force: true });
  }

  connections(): Connection[] {
    return JSON.parse(fs.readFileSync(path.join(this.dir, "connections.json"), "utf8")) as Connection[];
  }

  calls(): string[][] {
    const file = path.join(this.dir, "calls");
    if (!fs.existsSync(file)) return [];
    return fs
      .readFileSync(file, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line) as string[]);
  }

  /** Runs a program in a process group of its own, with this nmcli first on PATH. */
  run(program: string, args: string[], env: Record<string, string> = {}): Promise<ScriptRun> {
    return new Promise((resolve, reject) => {
      const child = spawn(program, args, {
        detached: true,
        // As pkexec tells the script who asked for it.
        env: { PATH: `${this.dir}:/usr/bin:/bin`, FAKE_NM_DIR: this.dir, PKEXEC_UID: String(process.getuid?.() ?? 0), ...env },
        stdio: ["ignore", "pipe", "pipe"],
      });
      let stdout = "";
      let stderr = "";
      child.stdout.setEncoding("utf8").on("data", (d: string) => (stdout += d));
      child.stderr.setEncoding("utf8").on("data", (d: string) => (stderr += d));
      child.on("error", reject);
      child.on("close", (code, signal) => resolve({ code, signal, stdout, stderr, calls: this.calls() }));
    });
  }

  remove(): void {
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}
