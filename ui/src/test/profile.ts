import type { NetworkProfile } from "../services/networkProfile";
import { CONFIG_DIR } from "./fakeHost";

export const PROFILE_PATH = `${CONFIG_DIR}/profile.json`;

/** A stored profile with every member. */
export const sampleProfile: NetworkProfile = {
  uuid: "2b1f0c9e-5d0a-4c7e-9a55-5e2f3f0a8d11",
  orgId: 42,
  orgName: "Quenby",
  identity: "ann@quenby.example",
  name: "Corp Wi-Fi",
  expiredOn: "Mar 5, 2026",
  lastUpdatedOn: "Mar 5, 2025, 3:07 PM",
  wiFi: { ssid: "Corp", authType: "WPA2" },
  telemetryEnabled: false,
};
