import { useEffect, useRef, useState } from "react";
import AboutItem from "../components/AboutItem";
import DebugModeDialog from "../components/DebugModeDialog";
import UninstallButton from "../components/UninstallButton";
import UninstallDialog from "../components/UninstallDialog";
import { getVersion } from "../bridge/app";
import { close as closeWindow } from "../bridge/window";
import { copyToClipboard } from "../infra/clipboard";
import { NetworkProfileService } from "../services/networkProfile";
import { DebugConfigService } from "../services/debugConfig";
import { UninstallService, type UninstallOptions } from "../services/uninstall";
import { aboutTexts, networksTexts } from "../constants/texts";

export interface AboutViewProps {
  debugModeEnabled: boolean;
  onDebugModeChange: (enabled: boolean) => void;
}

/** Clicks on the version that switch debug mode on, each within RESET_MS of the one before. */
export const DEBUG_CLICKS = 7;
export const RESET_MS = 2000;
const COPIED_MS = 1000;

type CopyRow = "uuid" | "identity" | "orgName" | "orgId";

interface ProfileValues {
  uuid?: unknown;
  identity?: unknown;
  orgName?: unknown;
  orgId?: unknown;
}

const rows: { key: CopyRow; label: string; message: string }[] = [
  { key: "uuid", label: aboutTexts.uuid, message: aboutTexts.uuidMessage },
  { key: "identity", label: networksTexts.ProfileDetails.identityLabel, message: aboutTexts.identityMessage },
  { key: "orgName", label: aboutTexts.orgName, message: aboutTexts.orgNameMessage },
  { key: "orgId", label: aboutTexts.orgId, message: aboutTexts.orgIdMessage },
];

/** The build number of the page's own version.json, or 0 when it cannot be had. */
async function readBuildNumber(): Promise<unknown> {
  try {
    const response = await fetch("/version.json");
    const document = (await response.json()) as { buildNumber?: unknown } | null;
    return document?.buildNumber ?? 0;
  } catch {
    return 0;
  }
}

/** A profile member as the page shows it, or null when it is absent, empty or has no text form. */
function shown(value: unknown): string | null {
  if (value === undefined || value === null) return null;
  let text: string;
  try {
    text = String(value);
  } catch {
    // The stored `orgId` may be any value, {"toString": 1} too.
    return null;
  }
  return text === "" ? null : text;
}

export default function AboutView({ debugModeEnabled, onDebugModeChange }: AboutViewProps) {
  const [version, setVersion] = useState("Loading...");
  const [buildNumber, setBuildNumber] = useState<unknown>(0);
  const [profile, setProfile] = useState<ProfileValues>({});
  const [copied, setCopied] = useState<{ row: CopyRow; message: string } | null>(null);
  const [uninstallOpen, setUninstallOpen] = useState(false);
  const [debugNoticeOpen, setDebugNoticeOpen] = useState(false);
  const clicks = useRef(0);
  const resetTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    void (async () => {
      try {
        const text = await getVersion();
        const build = await readBuildNumber();
        setVersion(text);
        setBuildNumber(build);
      } catch {
        setVersion("Unknown");
      }
      try {
        const stored = await new NetworkProfileService().loadProfile();
        if (stored) setProfile({ uuid: stored.uuid, identity: stored.identity, orgName: stored.orgName, orgId: stored.orgId });
      } catch {
        // The store has logged it; the page shows no profile rows.
      }
    })();
    return () => clearTimeout(resetTimer.current);
  }, []);

  const copy = (row: CopyRow, value: string, message: string) => {
    copyToClipboard(value);
    setCopied({ row, message });
    // Never cancelled: an earlier copy's timer also ends the feedback of a later one.
    setTimeout(() => setCopied(null), COPIED_MS);
  };

  // A failed save leaves the count where it is, with no timer, and reaches the global handler.
  const switchDebugModeOn = async () => {
    await new DebugConfigService().setDebugMode(true);
    onDebugModeChange(true);
    clicks.current = 0;
    setDebugNoticeOpen(true);
  };

  const onVersionClick = () => {
    if (debugModeEnabled) {
      clicks.current = 0;
      return;
    }
    clicks.current += 1;
    clearTimeout(resetTimer.current);
    resetTimer.current = undefined;
    if (clicks.current >= DEBUG_CLICKS) {
      void switchDebugModeOn();
      return;
    }
    resetTimer.current = setTimeout(() => {
      clicks.current = 0;
      resetTimer.current = undefined;
    }, RESET_MS);
  };

  const confirmUninstall = async (options: UninstallOptions) => {
    const result = await new UninstallService().uninstall(options);
    if (!result.success) throw new Error(result.message);
    setUninstallOpen(false);
    // The program ends with its window. Not waited for: the uninstall itself has succeeded,
    // and a refusal to close reaches the global handler.
    void closeWindow();
  };

  const build = Number(buildNumber);
  const versionText = buildNumber && build !== 0 ? `${version} (${String(buildNumber)})` : version;

  return (
    <div className="about-container">
      <div className="about-content">
        <h1 className="about-heading">About</h1>
        <div className="about-details">
          <AboutItem label={aboutTexts.version} value={versionText} onClick={onVersionClick} />
          {rows.map(({ key, label, message }) => {
            const value = shown(profile[key]);
            if (value === null) return null;
            return (
              <AboutItem
                key={key}
                label={label}
                value={value}
                showCopy
                isCopied={copied?.row === key}
                onCopy={() => copy(key, value, message)}
              />
            );
          })}
        </div>
        {copied ? (
          <div className="copied-message">
            <span>{copied.message}</span>
          </div>
        ) : null}
        <div className="about-spacer" />
        <div className="uninstall-section">
          <span className="uninstall-label">{aboutTexts.removeTessalyClient}</span>
          <UninstallButton onClick={() => setUninstallOpen(true)} />
        </div>
      </div>
      <UninstallDialog isOpen={uninstallOpen} onClose={() => setUninstallOpen(false)} onConfirm={confirmUninstall} />
      <DebugModeDialog isOpen={debugNoticeOpen} onClose={() => setDebugNoticeOpen(false)} />
    </div>
  );
}
