import { log, LogRecordLevel } from "../bridge/log";
import { logSystem } from "../bridge/commands";
import { DebugConfigService } from "./debugConfig";

const CACHE_MS = 100;
const INFO = 2;

// The level as read from config.json (any JSON value), shared by the whole user interface.
let cache: { level: unknown; at: number } | null = null;
let configService: DebugConfigService | null = null;
// One flag for every forwarded console method: set while a forwarded record is on its way.
let forwarding = false;

/** The user interface's level: config.json's logLevel, read at most once per 100 ms. */
export async function getCurrentLogLevel(): Promise<unknown> {
  const now = Date.now();
  if (cache !== null && now - cache.at < CACHE_MS) return cache.level;
  configService ??= new DebugConfigService();
  // Quiet: a failure line here would need the level again.
  const config = await configService.loadDebugConfigQuietly();
  let level: unknown;
  try {
    level = config.logLevel;
  } catch {
    return INFO;
  }
  cache = { level, at: now };
  return level;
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
  error: gated(1, LogRecordLevel.Error),
  warn: gated(2, LogRecordLevel.Warn),
  info: gated(2, LogRecordLevel.Info),
  debug: gated(3, LogRecordLevel.Debug),
  trace: gated(3, LogRecordLevel.Trace),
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
