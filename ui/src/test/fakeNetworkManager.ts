// NetworkManager as the root scripts see it through nmcli, for tests that run the scripts under
// the real bash: an nmcli of the tests' own, on PATH, that keeps the connections in a JSON file
// and answers the calls the scripts make with the real tool's output and exit codes. Like
// NetworkManager it refuses a certificate file that is missing or does not read as one. A test
// can make one call fail, or kill the script's whole process group before or after a call, to
// see what each step leaves.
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

// Python, for a start-up several times quicker than node's: a run makes a dozen calls.
const NMCLI = String.raw`#!/usr/bin/python3 -S
import json, os, signal, sys, uuid

directory = os.environ["FAKE_NM_DIR"]
state_path = os.path.join(directory, "connections.json")

def load(path, otherwise):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return otherwise

state = load(state_path, [])
faults = load(os.path.join(directory, "faults.json"), {})
args = sys.argv[1:]
with open(os.path.join(directory, "calls"), "a") as f:
    f.write(json.dumps(args) + "\n")
with open(os.path.join(directory, "calls")) as f:
    call = sum(1 for line in f if line.strip())

def fail(code, text):
    sys.stderr.write(text + "\n")
    sys.exit(code)

def kill_group():
    os.killpg(os.getpgrp(), signal.SIGKILL)

def done():
    if faults.get("killAfter") == call:
        kill_group()
    sys.exit(0)

def save():
    with open(state_path, "w") as f:
        json.dump(state, f)

if faults.get("killBefore") == call:
    kill_group()
if faults.get("down"):
    fail(8, "Error: NetworkManager is not running.")
if faults.get("failAt") == call:
    fail(1, "Error: Failed to reach NetworkManager (injected).")

FILES = ("802-1x.client-cert", "802-1x.private-key", "802-1x.ca-cert")
ALIASES = {"ssid": "802-11-wireless.ssid"}
escape = lambda v: v.replace("\\", "\\\\").replace(":", "\\:")
by_uuid = lambda u: next((c for c in state if c["uuid"] == u), None)

def settings_of(pairs):
    settings = {ALIASES.get(pairs[i], pairs[i]): pairs[i + 1] for i in range(0, len(pairs), 2)}
    for name in FILES:
        if name not in settings:
            continue
        try:
            with open(settings[name]) as f:
                text = f.read()
        except OSError:
            fail(2, f'Error: failed to modify {name}: {name}: Failed to open file "{settings[name]}": No such file or directory.')
        if text.startswith("NOT A CERTIFICATE"):
            fail(2, f"Error: failed to modify {name}: {name}: invalid certificate.")
    return settings

get = fields = None
if args[:1] == ["-g"]:
    get, args = args[1], args[2:]
if args[:2] == ["-t", "-f"]:
    fields, args = args[2].split(","), args[3:]
if args[:1] != ["connection"] or len(args) < 2:
    fail(2, f"Error: argument '{args[0] if args else ''}' not understood.")
verb, rest = args[1], args[2:]

if verb == "show":
    if get == "UUID" and not rest:
        sys.stdout.write("".join(c["uuid"] + "\n" for c in state))
        done()
    if get == "connection.uuid" and rest[:1] == ["id"]:
        found = [c for c in state if c["id"] == rest[1]]
        if not found:
            fail(10, f"Error: {rest[1]} - no such connection profile.")
        sys.stdout.write("\n".join(c["uuid"] + "\n" for c in found))
        done()
    if fields:
        blocks = []
        for i in range(0, len(rest), 2):
            c = by_uuid(rest[i + 1])
            if c is None:
                sys.stdout.write("\n".join(blocks))
                fail(10, f"Error: {rest[i + 1]} - no such connection profile.")
            blocks.append("".join(f"{f}:{escape(c['settings'][f])}\n" for f in fields if f in c["settings"]))
        sys.stdout.write("\n".join(blocks))
        done()
if verb == "add":
    name = rest[rest.index("con-name") + 1]
    settings = settings_of(rest[4:])
    ident = settings.pop("connection.uuid", None) or str(uuid.uuid4())
    if by_uuid(ident):
        fail(2, "Error: failed to add connection: a connection with this UUID exists.")
    settings.setdefault("connection.autoconnect", "yes")
    state.append({"uuid": ident, "id": name, "settings": settings})
    save()
    print(f"Connection '{name}' ({ident}) successfully added.")
    done()
if verb == "modify" and rest[:1] == ["uuid"]:
    c = by_uuid(rest[1])
    if c is None:
        fail(10, f"Error: unknown connection '{rest[1]}'.")
    settings = settings_of(rest[2:])
    if "connection.id" in settings:
        c["id"] = settings.pop("connection.id")
    c["settings"].update(settings)
    save()
    done()
if verb == "delete":
    key = "uuid" if rest[0] == "uuid" else "id"
    found = [c for c in state if c[key] == rest[1]]
    if not found:
        fail(10, f"Error: unknown connection '{rest[1]}'.")
    for c in found:
        state.remove(c)
        print(f"Connection '{c['id']}' ({c['uuid']}) successfully deleted.")
    save()
    done()
if verb == "up" and rest[:1] == ["uuid"]:
    if by_uuid(rest[1]) is None:
        fail(10, f"Error: unknown connection '{rest[1]}'.")
    if not faults.get("inRange"):
        fail(4, "Error: Connection activation failed: The Wi-Fi network could not be found.")
    print("Connection successfully activated (D-Bus active path: /org/freedesktop/NetworkManager/ActiveConnection/1)")
    done()
fail(2, "Error: the tests' nmcli does not know: " + " ".join(sys.argv[1:]))
`;

export class FakeNetworkManager {
  readonly dir = fs.mkdtempSync(path.join(os.tmpdir(), "tessaly-nm-"));

  constructor() {
    fs.writeFileSync(path.join(this.dir, "nmcli"), NMCLI, { mode: 0o755 });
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
