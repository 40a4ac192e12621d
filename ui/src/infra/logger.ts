import { log, LogRecordLevel } from "../bridge/log";
import { logSystem } from "../bridge/commands";
import { LogLevel, readDebugConfigQuietly } from "./configFile";

const CACHE_MS = 100;

// The level as read from config.json (any JSON value), shared by the whole user interface.
let cache: { level: unknown; at: number } | null = null;
// One flag for every forwarded console method: set while a forwarded record is on its way.
let forwarding = false;

/** The user interface's level: config.json's logLevel, read at most once per 100 ms. */
export async function getCurrentLogLevel(): Promise<unknown> {
  const now = Date.now();
  if (cache !== null && now - cache.at < CACHE_MS) return cache.level;
  // Unlogged: every failure of the read gives the defaults, whose level is Info.
  const config = await readDebugConfigQuietly();
  // The document null has no members: Info, and the cache stays as it was.
  if (config === null) return LogLevel.Info;
  cache = { level: config.logLevel, at: now };
  return cache.level;
}

export function clearLogLevelCache(): void {
  cache = null;
}

function gated(minimum: number, recordLevel: LogRecordLevel) {
  return async (message: string): Promise<void> => {
    const level = await getCurrentLogLevel();
    // Relational comparison, as the stored value may be a numeric text, null or missing.
    if (!(Number(level) >= minimum)) return;
    await log(recordLevel, message);
  };
}

export const uiLogger = {
  error: gated(LogLevel.Error, LogRecordLevel.Error),
  warn: gated(LogLevel.Info, LogRecordLevel.Warn),
  info: gated(LogLevel.Info, LogRecordLevel.Info),
  debug: gated(LogLevel.Debug, LogRecordLevel.Debug),
  trace: gated(LogLevel.Debug, LogRecordLevel.Trace),
  /** Always written, whatever the level; a failure is ignored. */
  async system(message: string): Promise<void> {
    try {
      await logSystem(message);
    } catch {
      // The host could not take the line; there is nowhere else to report it.
    }
  },
};

export type ConsoleMethod = "log" | "debug" | "info" | "warn" | "error";

function argumentText(value: unknown): string {
  if (value === null || typeof value === "object") {
    try {
      return JSON.stringify(value, null, 2) ?? String(value);
    } catch {
      return "[unserializable value]";
    }
  }
  return String(value);
}

/** Sends every call of the console method to the sink as well; the console still shows it. */
export function forwardConsole(method: ConsoleMethod, sink: (message: string) => Promise<void>): void {
  const original = console[method].bind(console);
  console[method] = (...args: unknown[]) => {
    if (forwarding) {
      original(...args);
      return;
    }
    const text = args.map(argumentText).join(" ");
    original(...args);
    forwarding = true;
    void (async () => {
      try {
        await sink(text);
      } catch (error) {
        original("Failed to forward console output to the host log:", error);
      } finally {
        forwarding = false;
      }
    })();
  };
}
