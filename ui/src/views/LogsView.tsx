import { useEffect, useState } from "react";
import { setLogLevel as sendHostLogLevel, type HostLogLevelName } from "../bridge/commands";
import { FileRepository } from "../infra/fileRepository";
import { getStoragePaths } from "../infra/storagePaths";
import { clearLogLevelCache, uiLogger } from "../infra/logger";
import { copyToClipboard } from "../infra/clipboard";
import { DebugConfigService, LogLevel } from "../services/debugConfig";
import { logsTexts } from "../constants/texts";
import { copyIconPath, tickIconPath } from "../constants/assets";

export const REFRESH_MS = 5000;
const COPIED_MS = 1000;
const levels = [LogLevel.Error, LogLevel.Info, LogLevel.Debug] as const;

export function getLogLevelLabel(level: unknown): "Error" | "Info" | "Debug" | undefined {
  switch (level) {
    case LogLevel.Error:
      return "Error";
    case LogLevel.Info:
      return "Info";
    case LogLevel.Debug:
      return "Debug";
    default:
      return undefined;
  }
}

/** The name the host gives the day's log file, for the local date. */
export function todaysLogFile(logsDir: string, now = new Date()): string {
  const date = `${now.getFullYear()}${String(now.getMonth() + 1).padStart(2, "0")}${String(now.getDate()).padStart(2, "0")}`;
  return `${logsDir}/logs_${date}.txt`;
}

function Chevron({ open }: { open: boolean }) {
  return (
    <svg className={open ? "logs-level-chevron open" : "logs-level-chevron"} width="12" height="7" viewBox="0 0 12 7" fill="none" aria-hidden="true">
      <path d="M1 1L6 6L11 1" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

/** Debug mode's view of today's log file, with the choice of log level. */
export default function LogsView() {
  // One of each per visit.
  const [debugConfig] = useState(() => new DebugConfigService());
  const [files] = useState(() => new FileRepository());
  const [selectedLevel, setSelectedLevel] = useState<unknown>(LogLevel.Info);
  const [appLogs, setAppLogs] = useState(true);
  const [logText, setLogText] = useState("");
  const [copied, setCopied] = useState(false);
  const [listOpen, setListOpen] = useState(false);
  const [configLoaded, setConfigLoaded] = useState(false);

  useEffect(() => {
    void debugConfig.loadDebugConfig().then((config) => {
      setSelectedLevel(config.logLevel);
      setAppLogs(true);
      setConfigLoaded(true);
    });
  }, [debugConfig]);

  useEffect(() => {
    if (!configLoaded || !appLogs) return;
    const refresh = async () => {
      try {
        const path = todaysLogFile((await getStoragePaths()).LOGS_DIR);
        if (!(await files.fileExists(path))) {
          setLogText("No logs available for today");
          return;
        }
        const text = await files.readFile(path);
        setLogText(text === null || text === "" ? "No logs available" : text);
      } catch {
        setLogText("Error reading logs");
      }
    };
    void refresh();
    const timer = setInterval(() => void refresh(), REFRESH_MS);
    return () => clearInterval(timer);
  }, [configLoaded, appLogs, files]);

  // A failed save has been logged by the debug configuration; it stops here and is left to the
  // global handler, and the button keeps showing the chosen level.
  const chooseLevel = async (level: LogLevel) => {
    setSelectedLevel(level);
    setListOpen(false);
    await debugConfig.setLogLevel(level);
    const name = getLogLevelLabel(level)!.toLowerCase() as HostLogLevelName;
    try {
      await sendHostLogLevel(name);
    } catch {
      return;
    }
    clearLogLevelCache();
    await uiLogger.system(`Log level changed to: ${name}`);
  };

  const copyLogs = () => {
    copyToClipboard(logText);
    setCopied(true);
    setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div className="logs-container">
      <div className="logs-content">
        <h1 className="logs-heading">{logsTexts.title}</h1>
        <div className="logs-level-section">
          <span className="logs-level-label">{logsTexts.logLevel}</span>
          <div className="logs-level-dropdown">
            <button type="button" className="logs-level-button" aria-expanded={listOpen} onClick={() => setListOpen((open) => !open)}>
              <span>{getLogLevelLabel(selectedLevel)}</span>
              <Chevron open={listOpen} />
            </button>
            {listOpen ? (
              <div className="logs-level-options" role="listbox">
                {levels.map((level) => (
                  <div
                    key={level}
                    role="option"
                    aria-selected={level === selectedLevel}
                    className={`logs-level-option ${level === selectedLevel ? "selected" : ""}`}
                    onClick={() => void chooseLevel(level)}
                  >
                    {getLogLevelLabel(level)}
                  </div>
                ))}
              </div>
            ) : null}
          </div>
        </div>
        <div className="logs-console-section">
          <div className="logs-console-header">
            <span className="logs-console-label">{logsTexts.appLogs}</span>
            <label className="logs-toggle">
              <input type="checkbox" aria-label={logsTexts.appLogs} checked={appLogs} onChange={(event) => setAppLogs(event.target.checked)} />
              <span className="logs-toggle-slider" />
            </label>
          </div>
          {appLogs ? (
            <>
              <div className="logs-copy-section">
                <span className="logs-copy-label">{logsTexts.appLogsCopy}</span>
                <button type="button" className="logs-copy-button" onClick={copyLogs}>
                  <img className="logs-copy-icon" src={copied ? tickIconPath : copyIconPath} alt={copied ? "Copied" : "Copy"} />
                </button>
              </div>
              <div className="logs-console">
                {/* The web view's own menu opens here, to select and copy text. */}
                <pre className="logs-console-text" onContextMenu={(event) => event.stopPropagation()}>
                  {logText === "" ? "No logs yet..." : logText}
                </pre>
              </div>
            </>
          ) : null}
        </div>
      </div>
    </div>
  );
}
