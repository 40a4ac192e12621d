import { CommandExecutor, type CommandResult } from "../infra/commandExecutor";
import { forwardConsole, uiLogger } from "../infra/logger";

const REPORT_LIMIT = 2000;

// Seven labelled lines and an empty one; error output of every source is discarded.
const SYSTEM_REPORT_SCRIPT = String.raw`
os=$(grep -m1 '^PRETTY_NAME=' /etc/os-release 2>/dev/null | cut -d= -f2 | tr -d '"')
kernel=$(uname -r 2>/dev/null) || kernel=Unknown
vendor=$(cat /sys/class/dmi/id/board_vendor 2>/dev/null) || vendor=Unknown
board=$(cat /sys/class/dmi/id/board_name 2>/dev/null) || board=Unknown
cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^[[:space:]]*//; s/[[:space:]]*$//; s/[[:space:]][[:space:]]*/ /g')
threads=$(nproc 2>/dev/null) || threads=0
gpu=$(lspci 2>/dev/null | grep -E 'VGA|3D' | cut -d: -f3 | sed 's/^[[:space:]]*//; s/[[:space:]]*$//' | paste -sd ' ' -)
display=$(for status in /sys/class/drm/card*-*/status; do
  [ -r "$status" ] && [ "$(cat "$status" 2>/dev/null)" = connected ] && head -n1 "$(dirname "$status")/modes" 2>/dev/null
done | paste -sd ' ' -)
ram=$(free -h --si 2>/dev/null | awk '/^Mem:/ {print $3 "/" $2}')
swap=$(free -h --si 2>/dev/null | awk '/^Swap:/ {print $3 "/" $2}')
echo "OS: $os"
echo "Kernel: $kernel"
echo "System: $vendor $board"
echo "CPU: $cpu ($threads Threads)"
echo "GPU: $gpu"
echo "Display: $display"
echo "RAM: $ram (Swap: $swap)"
echo
`;

// The plain JSON text: only console forwarding indents its objects.
function jsonText(value: unknown): string {
  try {
    return String(JSON.stringify(value));
  } catch {
    return String(value);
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

function onUncaughtError(event: ErrorEvent): void {
  const stack = stackOf(event.error);
  void report([
    "\n✗✗✗ UNCAUGHT ERROR ✗✗✗",
    `Message: ${event.message}`,
    `Filename: ${event.filename}`,
    `Line: ${event.lineno}, Column: ${event.colno}`,
    `Error object: ${jsonText(event.error)}`,
    ...(stack ? [`Stack trace: ${stack}`] : []),
  ]);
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
    const text = output.length > REPORT_LIMIT ? `${output.slice(0, REPORT_LIMIT)}...\n[Output truncated]` : output;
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
