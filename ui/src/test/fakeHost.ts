// An in-memory stand-in for the host's script API. It records every call and fails loudly
// (see setup.ts) when the code under test calls a command that the test did not program.
import type { InvokeOptions, TessalyHost } from "../bridge/host";

export const TEST_HOME = "/home/tester";
/** What the fake path service answers for the configuration directory. */
export const TEST_CONFIG_HOME = `${TEST_HOME}/.config`;
export const CONFIG_DIR = `${TEST_CONFIG_HOME}/tessalyclient`;
export const CONFIG_PATH = `${CONFIG_DIR}/config.json`;

export interface Call {
  cmd: string;
  args: unknown;
  options?: InvokeOptions;
}

export type Answer = (args: any, options: InvokeOptions | undefined, host: FakeHost) => unknown;

export interface LogRecord {
  level: number;
  message: string;
}

const levelWords: Record<number, string> = { 1: "TRACE", 2: "DEBUG", 3: "INFO", 4: "WARN", 5: "ERROR" };

export class FakeHost implements TessalyHost {
  readonly calls: Call[] = [];
  readonly unanswered: string[] = [];
  /** Records of "plugin:log|log" and "log_system" once useLogging() is on. */
  readonly records: LogRecord[] = [];
  readonly systemLines: string[] = [];
  files = new Map<string, string>();
  dirs = new Set<string>();

  private persistent = new Map<string, Answer>();
  private queued = new Map<string, Answer[]>();
  private callbacks = new Map<number, { fn: (value: unknown) => void; once: boolean }>();
  private nextCallback = 1;
  private listeners: { event: string; target: unknown; callback: number; eventId: number }[] = [];
  private nextEventId = 1;

  /** Answers every call of the command (a function is called with the arguments). */
  on(cmd: string, answer: Answer | unknown): this {
    this.persistent.set(cmd, typeof answer === "function" ? (answer as Answer) : () => answer);
    return this;
  }

  /** Answers the next call only, before any persistent answer. */
  once(cmd: string, answer: Answer | unknown): this {
    const list = this.queued.get(cmd) ?? [];
    list.push(typeof answer === "function" ? (answer as Answer) : () => answer);
    this.queued.set(cmd, list);
    return this;
  }

  /** Rejects every call of the command with the text, as the host does. */
  fail(cmd: string, text: string): this {
    return this.on(cmd, () => Promise.reject(text));
  }

  failOnce(cmd: string, text: string): this {
    return this.once(cmd, () => Promise.reject(text));
  }

  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown> {
    this.calls.push(options === undefined ? { cmd, args } : { cmd, args, options });
    const answer = this.queued.get(cmd)?.shift() ?? this.persistent.get(cmd) ?? this.builtIn(cmd);
    if (!answer) {
      this.unanswered.push(cmd);
      return Promise.reject(`FakeHost: no answer programmed for ${cmd}`);
    }
    try {
      return Promise.resolve(answer(args, options, this));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  transformCallback(fn: (value: unknown) => void, once = false): number {
    const id = this.nextCallback++;
    this.callbacks.set(id, { fn, once });
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  /** Calls a registered callback as the host would. */
  callback(id: number, value: unknown): void {
    const entry = this.callbacks.get(id);
    if (!entry) throw new Error(`FakeHost: callback ${id} is not registered`);
    if (entry.once) this.callbacks.delete(id);
    entry.fn(value);
  }

  /** Delivers a host event to every page listener of that name. */
  emit(event: string, payload: unknown): void {
    for (const l of this.listeners.filter((x) => x.event === event)) {
      this.callback(l.callback, { event, id: l.eventId, payload });
    }
  }

  listenerCount(event: string): number {
    return this.listeners.filter((l) => l.event === event && this.callbacks.has(l.callback)).length;
  }

  listenTargets(event: string): unknown[] {
    return this.listeners.filter((l) => l.event === event).map((l) => l.target);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  callsTo(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Answers the configuration-directory request; a request for any other directory fails the test. */
  useConfigHome(configHome = TEST_CONFIG_HOME): this {
    return this.on("plugin:path|resolve_directory", (args: { directory: number }) => {
      if (args.directory === 3) return configHome;
      this.unanswered.push(`plugin:path|resolve_directory (directory ${args.directory})`);
      return Promise.reject(`FakeHost: no answer programmed for directory ${args.directory}`);
    });
  }

  /** Answers the file commands from an in-memory tree. */
  useMemoryFs(files: Record<string, string> = {}): this {
    for (const [path, text] of Object.entries(files)) this.files.set(path, text);
    const missing = (path: string) => Promise.reject(`failed to open file at path: ${path} with error: No such file or directory (os error 2)`);
    this.on("plugin:fs|mkdir", (args: { path: string }) => {
      this.dirs.add(args.path);
      return null;
    });
    this.on("plugin:fs|write_text_file", (body: Uint8Array, options?: InvokeOptions) => {
      const path = decodeURIComponent(options?.headers?.path ?? "");
      this.files.set(path, new TextDecoder().decode(body));
      return null;
    });
    this.on("plugin:fs|read_text_file", (args: { path: string }) => {
      const text = this.files.get(args.path);
      if (text === undefined) return missing(args.path);
      return new TextEncoder().encode(text).buffer;
    });
    this.on("plugin:fs|exists", (args: { path: string }) => this.files.has(args.path) || this.dirs.has(args.path));
    this.on("plugin:fs|read_dir", (args: { path: string }) => {
      if (!this.dirs.has(args.path)) return missing(args.path);
      const entries = new Map<string, boolean>();
      for (const p of [...this.dirs, ...this.files.keys()]) {
        if (!p.startsWith(`${args.path}/`)) continue;
        const [name, ...deeper] = p.slice(args.path.length + 1).split("/");
        entries.set(name, deeper.length > 0 || this.dirs.has(`${args.path}/${name}`) || entries.get(name) === true);
      }
      return [...entries.keys()].sort().map((name) => ({ name, isDirectory: entries.get(name)!, isFile: !entries.get(name), isSymlink: false }));
    });
    this.on("plugin:fs|remove", (args: { path: string; options: { recursive?: boolean } }) => {
      if (this.files.delete(args.path)) return null;
      if (!this.dirs.has(args.path)) return missing(args.path);
      this.dirs.delete(args.path);
      if (args.options.recursive) {
        for (const p of [...this.files.keys()]) if (p.startsWith(`${args.path}/`)) this.files.delete(p);
      }
      return null;
    });
    return this;
  }

  /** Accepts log records and system lines and keeps them. */
  useLogging(): this {
    this.on("plugin:log|log", (args: LogRecord) => {
      this.records.push({ level: args.level, message: args.message });
      return null;
    });
    this.on("log_system", (args: { message: string }) => {
      this.systemLines.push(args.message);
      return null;
    });
    return this;
  }

  /** Records and system lines as "LEVEL message", in the order they arrived. */
  logLines(): string[] {
    const lines: string[] = [];
    for (const call of this.calls) {
      if (call.cmd === "plugin:log|log") {
        const a = call.args as LogRecord;
        lines.push(`${levelWords[a.level]} ${a.message}`);
      } else if (call.cmd === "log_system") {
        lines.push(`SYSTEM ${(call.args as { message: string }).message}`);
      }
    }
    return lines;
  }

  private builtIn(cmd: string): Answer | undefined {
    if (cmd === "plugin:event|listen") {
      return (args: { event: string; target: unknown; handler: number }) => {
        const eventId = this.nextEventId++;
        this.listeners.push({ event: args.event, target: args.target, callback: args.handler, eventId });
        return eventId;
      };
    }
    if (cmd === "plugin:event|unlisten") {
      return (args: { event: string; eventId: number }) => {
        this.listeners = this.listeners.filter((l) => !(l.event === args.event && l.eventId === args.eventId));
        return null;
      };
    }
    return undefined;
  }
}

/** The usual host: a configuration directory, an in-memory file tree and logging. */
export function standardHost(files: Record<string, string> = {}): FakeHost {
  return installFakeHost(new FakeHost().useConfigHome().useMemoryFs(files).useLogging());
}

export function installFakeHost(host = new FakeHost()): FakeHost {
  window.__TESSALY__ = host;
  return host;
}
