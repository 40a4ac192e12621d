import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import NetworksHeader from "../components/NetworksHeader";
import NetworkCell from "../components/NetworkCell";
import ProfileCell from "../components/ProfileCell";
import Spinner from "../components/Spinner";
import { getWifiStatus, onWifiStatusChanged, type WifiStatusPayload } from "../bridge/commands";
import type { UnlistenFn } from "../bridge/event";
import { NetworkProfileService, type StoredProfile } from "../services/networkProfile";
import { uiLogger } from "../infra/logger";
import { messageOf } from "../infra/errors";
import { networksTexts } from "../constants/texts";

/** A stored profile as the page shows it. */
export interface ProfileListEntry {
  id: string;
  uuid: string;
  name: string;
  orgId: unknown;
  orgName: string;
  identity: string;
  lastUpdatedOn: string;
  expiredOn: string;
  telemetryEnabled: boolean;
  wiFi: { ssid: string; authType: string; isConnected: boolean };
  logo: string | null;
}

// What the host reports, or what an event carries: either member may be missing.
type Status = Partial<WifiStatusPayload> | null | undefined;

const notConnected: WifiStatusPayload = { connected: false, ssid: null };

/** The host names the primary connection; provisioning names the connection after the SSID. */
function isConnectedTo(ssid: string, status: Status): boolean {
  return status?.connected === true && typeof status.ssid === "string" && status.ssid === ssid;
}

// A member that the stored file lacks (or holds in another type) shows as the empty text.
function toEntry(profile: StoredProfile, status: Status): ProfileListEntry {
  if (profile.wiFi === undefined) throw new Error("the profile has no wiFi settings");
  const { ssid = "", authType = "" } = profile.wiFi;
  const uuid = profile.uuid ?? "";
  return {
    id: uuid,
    uuid,
    name: profile.name ?? "",
    orgId: profile.orgId,
    orgName: profile.orgName ?? "",
    identity: profile.identity ?? "",
    lastUpdatedOn: profile.lastUpdatedOn ?? "",
    expiredOn: profile.expiredOn ?? "",
    telemetryEnabled: profile.telemetryEnabled ?? false,
    wiFi: { ssid, authType, isConnected: isConnectedTo(ssid, status) },
    logo: profile.logo ? profile.logo : null,
  };
}

/** Logs whatever name the host reports, also one that is not the profile's network. */
async function logWifiStatus(status: Status): Promise<void> {
  const ssid = status?.ssid;
  if (status?.connected === true && typeof ssid === "string" && ssid !== "") {
    await uiLogger.info(`WiFi connected: ${ssid}`);
  } else {
    await uiLogger.info("WiFi disconnected");
  }
}

async function applyWifiStatus(status: Status, setProfiles: Dispatch<SetStateAction<ProfileListEntry[]>>) {
  try {
    await logWifiStatus(status);
  } finally {
    // A log line that could not be written must not leave the page showing an old state.
    setProfiles((list) =>
      list.map((entry) => ({ ...entry, wiFi: { ...entry.wiFi, isConnected: isConnectedTo(entry.wiFi.ssid, status) } })),
    );
  }
}

interface Subscription {
  key: object;
  unlisten: UnlistenFn;
}

/**
 * Follows "wifi-status-changed" while there are profiles, with a fresh subscription for every new
 * list. The previous one keeps delivering until the fresh one is registered, so an event that
 * comes during the change is not lost, and only the one in place acts on an event.
 */
function useWifiStatusEvents(profiles: ProfileListEntry[], setProfiles: Dispatch<SetStateAction<ProfileListEntry[]>>) {
  const current = useRef<Subscription | null>(null);
  // The newest subscription asked for; null once the page is gone.
  const wanted = useRef<object | null>(null);

  useEffect(
    () => () => {
      wanted.current = null;
      current.current?.unlisten();
      current.current = null;
    },
    [],
  );

  useEffect(() => {
    if (profiles.length === 0) return;
    const key = {};
    wanted.current = key;
    // A failed registration goes to the global handler; the previous subscription stays.
    void onWifiStatusChanged((status) => {
      if (current.current?.key === key) void applyWifiStatus(status, setProfiles);
    }).then((unlisten) => {
      // Registered only after the page gave it up (it went away, or a newer list came).
      if (wanted.current !== key) {
        unlisten();
        return;
      }
      current.current?.unlisten();
      current.current = { key, unlisten };
    });
  }, [profiles, setProfiles]);
}

export default function NetworksView() {
  const [profiles, setProfiles] = useState<ProfileListEntry[]>([]);
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const [service] = useState(() => new NetworkProfileService());
  const loadStarted = useRef(false);

  useEffect(() => {
    // Once per visit, also where strict mode runs the mount effects twice.
    if (loadStarted.current) return;
    loadStarted.current = true;
    void (async () => {
      try {
        const profile = await service.loadProfile();
        if (profile) {
          const status = await getWifiStatus().catch(() => notConnected);
          void logWifiStatus(status);
          setProfiles([toEntry(profile, status)]);
        }
      } catch (error) {
        await uiLogger.error(`[NetworksView] Failed to load profile: ${messageOf(error)}`);
      } finally {
        setIsLoading(false);
      }
    })();
  }, [service]);

  useWifiStatusEvents(profiles, setProfiles);

  const onToggle = (id: string) => setExpandedId((expanded) => (expanded === id ? null : id));

  const content = () => {
    if (isLoading) {
      return (
        <div className="networks-loading">
          <Spinner />
          <p>Loading profiles...</p>
        </div>
      );
    }
    if (profiles.length === 0) {
      return (
        <>
          <NetworksHeader logoUrl={null} />
          <div className="networks-empty">
            <p>No network profile found</p>
            <p className="networks-empty-hint">Complete enrollment to create a profile</p>
          </div>
        </>
      );
    }
    const [first] = profiles;
    return (
      <>
        <NetworksHeader logoUrl={first.logo} />
        <div className="networks-section">
          <p className="networks-section-title">{networksTexts.connectedNetworks}</p>
          <NetworkCell network={first.wiFi} />
        </div>
        <div className="networks-section">
          <p className="networks-section-title">{networksTexts.myProfiles}</p>
          {profiles.map((entry) => (
            <ProfileCell
              key={entry.id}
              profile={entry}
              isExpanded={entry.id === expandedId}
              onToggle={() => onToggle(entry.id)}
            />
          ))}
        </div>
        <div className="networks-spacer" />
      </>
    );
  };

  return (
    <div className="networks-container">
      <div className="networks-content">{content()}</div>
    </div>
  );
}
