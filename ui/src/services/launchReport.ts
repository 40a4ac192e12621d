import { CommandExecutor, type CommandResult } from "../infra/commandExecutor";
import { forwardConsole, uiLogger } from "../infra/logger";
import SYSTEM_REPORT_SCRIPT from "./systemReport.sh?raw";

const REPORT_LIMIT = 2000;

// The plain JSON text: only console forwarding indents its objects.
function jsonText(value: unknown): string {
  try {
    return String(JSON.stringify(value));
  } catch {
    // No JSON form (a value that contains itself, a BigInt): its plain text, if it has one.
    try {
      return String(value);
    } catch {
      return "[value without a text form]";
    }
  }
}

function stackOf(value: unknown): string | undefined {
  const stack = (value as { stack?: unknown } | null | undefined)?.stack;
  return typeof stack === "string" && stack !== "" ? stack : undefined;
}

// A report that cannot reach the log is dropped here: as an unhandled rejection it would
// come straight back to the rejection handler.
async function report(lines: string[]): Promise<void> {
  try {
    for (const line of lines) await uiLogger.error(line);
  } catch {
    // Nowhere left to report it.
  }
}

interface Uncaught {
  message: string;
  filename: string;
  lineno: number;
  colno: number;
  error: unknown;
}

function reportUncaught({ message, filename, lineno, colno, error }: Uncaught): Promise<void> {
  const stack = stackOf(error);
  return report([
    "\n✗✗✗ UNCAUGHT ERROR ✗✗✗",
    `Message: ${message}`,
    `Filename: ${filename}`,
    `Line: ${lineno}, Column: ${colno}`,
    `Error object: ${jsonText(error)}`,
    ...(stack ? [`Stack trace: ${stack}`] : []),
  ]);
}

function onUncaughtError(event: ErrorEvent): void {
  void reportUncaught(event);
}

// A stack frame's place: "name@address:line:column" (JavaScriptCore) or "at name (address:line:column)".
const FRAME_PLACE = /([^\s(@]+):(\d+):(\d+)\)?$/;

/**
 * Writes the uncaught error's lines for an error that the page caught itself while rendering
 * (React hands such errors to the error boundary, not to the window's "error" event). The place
 * is the first stack frame that names one; never fails.
 */
export function reportCaughtError(error: unknown): Promise<void> {
  let message: string;
  if (error instanceof Error) message = `${error.name}: ${error.message}`;
  else message = typeof error === "string" ? error : jsonText(error);
  const place = (stackOf(error) ?? "")
    .split("\n")
    .map((frame) => FRAME_PLACE.exec(frame.trim()))
    .find((found) => found !== null);
  return reportUncaught({
    message,
    filename: place?.[1] ?? "",
    lineno: place ? Number(place[2]) : 0,
    colno: place ? Number(place[3]) : 0,
    error,
  });
}

function onUnhandledRejection(event: PromiseRejectionEvent): void {
  const reason: unknown = event.reason;
  const lines = ["\n✗✗✗ UNHANDLED PROMISE REJECTION ✗✗✗", `Reason: ${jsonText(reason)}`];
  if (reason instanceof Error) {
    lines.push(`Error message: ${reason.message}`);
    const stack = stackOf(reason);
    if (stack) lines.push(`Stack trace: ${stack}`);
  }
  void report(lines);
}

/** Writes a short report on the computer to the log; never fails. */
export async function logSystemInfo(): Promise<void> {
  let result: CommandResult;
  try {
    result = await new CommandExecutor().execute({ path: "bash", args: ["-c", SYSTEM_REPORT_SCRIPT] });
  } catch {
    await uiLogger.error("System Info: System information unavailable").catch(() => undefined);
    return;
  }
  const output = result.stdout.trim();
  if (result.code === 0 && output !== "") {
    // Counted in characters, not UTF-16 units, so that the cut never splits one.
    const characters = Array.from(output);
    const text =
      characters.length > REPORT_LIMIT ? `${characters.slice(0, REPORT_LIMIT).join("")}...\n[Output truncated]` : output;
    await uiLogger.system(`\n\n${" ".repeat(10)}SYSTEM INFO:\n${text}\n`);
  } else {
    await uiLogger
      .error(`System Info: Command failed (code: ${result.code}, stderr: ${result.stderr})`)
      .catch(() => undefined);
  }
}

/** Connects the console and the global error events to the log, then writes the launch report. */
export async function initializeApp(): Promise<void> {
  forwardConsole("log", uiLogger.trace);
  forwardConsole("debug", uiLogger.debug);
  forwardConsole("info", uiLogger.info);
  forwardConsole("warn", uiLogger.warn);
  forwardConsole("error", uiLogger.error);
  window.addEventListener("error", onUncaughtError);
  window.addEventListener("unhandledrejection", onUnhandledRejection);
  await uiLogger.system("TessalyClient launched");
  await logSystemInfo();
}
