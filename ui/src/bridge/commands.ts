// The program's own commands and events (no "plugin:" prefix).
import { invoke } from "./host";
import { listen, type UnlistenFn } from "./event";

export type HostLogLevelName = "off" | "error" | "warn" | "info" | "debug" | "trace";

export interface WifiStatusPayload {
  connected: boolean;
  ssid: string | null;
}

export async function setLogLevel(level: HostLogLevelName): Promise<void> {
  await invoke("set_log_level", { level });
}

/** A line for the log that no threshold holds back. */
export async function logSystem(message: string): Promise<void> {
  await invoke("log_system", { message });
}

export async function getWifiStatus(): Promise<WifiStatusPayload> {
  return invoke<WifiStatusPayload>("get_wifi_status");
}

export async function onWifiStatusChanged(handler: (status: WifiStatusPayload) => void): Promise<UnlistenFn> {
  return listen<WifiStatusPayload>("wifi-status-changed", (event) => handler(event.payload));
}

/** A link handed over by a second launch. */
export async function onDeepLinkReceived(handler: (link: string) => void): Promise<UnlistenFn> {
  return listen<string>("deep-link-received", (event) => handler(event.payload));
}
