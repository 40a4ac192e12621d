import type { CommandRequest, CommandResult } from "../infra/commandExecutor";
import { PrivilegedExecutor } from "../infra/privilegedExecutor";
import { uiLogger } from "../infra/logger";
import { FileSystemService } from "./certificateStore";
import { messageOf } from "../infra/errors";
import { CONNECTION_LOCK, connectionFiles } from "./programConnections";
import { NetworkProfileService, type NetworkProfile } from "./networkProfile";
import { nacOf, type UserData } from "./userData";
import WIFI_SCRIPT from "./wifi.sh?script";

export interface WiFiScriptParams {
  ssid: string;
  /** The NetworkManager connection name; always the SSID. */
  connectionName: string;
  identity: string;
  /** The new files, in this enrollment's own directory. */
  certPath: string;
  keyPath: string;
  caCertPath: string;
  /** The program's certificate directory: a connection that reads a file in it is the program's. */
  certsDirectory: string;
  /** This enrollment's directory in it. */
  enrollmentDirectory: string;
  /** The UUID of the connection when there is none of the program's to change. */
  connectionUuid: string;
  /** "2" (optional) for WPA3, else "1" (disabled). */
  pmfSetting: string;
  /** The lock that the root scripts changing the program's connections hold. */
  lockPath: string;
  /** The new profile, written into the enrollment's directory; "" when there is none to install. */
  stagedProfile: string;
  /** profile.json, which the new profile replaces when the connection takes the new files. */
  profilePath: string;
}

export interface OperationResult {
  success: boolean;
  message: string;
}

// Every value reaches the script as a positional parameter and is expanded only inside double
// quotes, so whatever it holds reaches nmcli exactly as it is and is never read as shell text.
// What the script does, step by step, is told in wifi.sh.

/** The script's name in $0, as bash shows it in its own messages. */
const SCRIPT_NAME = "tessaly-wifi";

export function buildWiFiScript(_params: WiFiScriptParams): string {
  return WIFI_SCRIPT;
}

export async function buildWiFiCommand(params: WiFiScriptParams): Promise<CommandRequest> {
  const { connectionName, ssid, identity, certPath, keyPath, caCertPath, pmfSetting } = params;
  const { certsDirectory, enrollmentDirectory, connectionUuid, lockPath, stagedProfile, profilePath } = params;
  return {
    path: "bash",
    args: [
      "-c",
      buildWiFiScript(params),
      SCRIPT_NAME,
      connectionName,
      ssid,
      identity,
      certPath,
      keyPath,
      caCertPath,
      pmfSetting,
      certsDirectory,
      enrollmentDirectory,
      connectionUuid,
      lockPath,
      stagedProfile,
      profilePath,
    ],
  };
}

export type ScriptVerdict = "connected" | "notInRange" | { failure: string };

/** How the root script ended: connected, in place but not activated, or failed with this message. */
export function judgeScriptResult(result: CommandResult): ScriptVerdict {
  const output = [result.stdout, result.stderr];
  // nmcli says "added"; the script says "updated" when it changed the program's connection.
  const added = output.some((text) => text.includes("successfully added") || text.includes("successfully updated"));
  const notActivated =
    result.stderr.includes("The Wi-Fi network could not be found") || result.stderr.includes("Connection activation failed");
  if (result.code === 0) return "connected";
  // What a killed script's last commands printed is no cause.
  if (typeof result.signal === "number") return { failure: `Failed to configure WiFi: the script was killed (signal ${result.signal})` };
  if (added && notActivated) return "notInRange";
  const stderr = result.stderr.trim();
  return { failure: stderr !== "" ? `Failed to configure WiFi: ${stderr}` : `WiFi configuration failed with code ${result.code}` };
}

/** Stores the key and certificates and has root create and activate the EAP-TLS connection. */
export class WiFiService {
  private readonly fileSystemService = new FileSystemService();
  private readonly networkProfileService = new NetworkProfileService();

  /**
   * Null when the answer lacks the signed certificate or the server CA certificate. A profile
   * given is written beside the new files, and takes the place of profile.json when the
   * connection takes them, so that the two change together.
   */
  async configureWiFi(
    userData: UserData | null,
    privateKey: string,
    signedCert?: string | null,
    profile?: NetworkProfile | null,
  ): Promise<OperationResult | null> {
    const nac = nacOf(userData);
    if (!nac || !nac.ssid) throw new Error("NAC configuration or SSID not found");
    const ssid = String(nac.ssid);
    const identity = nac.identity ? String(nac.identity) : "";
    const certificate = signedCert || nac.signed_cert;
    const serverCa = nac.nac_server_cert;
    const additional = Array.isArray(nac.additional_cacerts) ? nac.additional_cacerts : undefined;
    const eapType = nac.eap_type || "wpa2";

    if (!certificate) {
      await uiLogger.error("[WiFiService] Signed certificate not found in user data");
      return null;
    }
    if (!serverCa) {
      await uiLogger.error("[WiFiService] NAC server certificate (nac_server_cert) not found in user data");
      return null;
    }

    let directory: string | null = null;
    let result: OperationResult;
    try {
      const store = this.fileSystemService;
      await store.initializeDirectories();
      directory = await store.createEnrollmentDirectory();
      const certPath = await store.saveClientCertificate(certificate, directory);
      const keyPath = await store.savePrivateKey(privateKey, directory);
      const caCertPath = await store.saveServerCACertificate(serverCa, additional, directory);
      const stagedProfile = profile ? await this.networkProfileService.stageProfile(profile, directory) : "";
      const pmfSetting = eapType === "wpa3" ? "2" : "1";

      await uiLogger.info("Configuring WiFi with single sudo prompt using script...");
      const command = await buildWiFiCommand({
        ssid,
        connectionName: ssid,
        identity,
        certPath,
        keyPath,
        caCertPath,
        certsDirectory: store.certsDirectory(await store.ensureStoragePaths()),
        enrollmentDirectory: directory,
        connectionUuid: crypto.randomUUID(),
        pmfSetting,
        lockPath: CONNECTION_LOCK,
        stagedProfile,
        profilePath: await this.networkProfileService.getProfilePath(),
      });
      let run: CommandResult;
      try {
        run = await PrivilegedExecutor.getInstance().execute(command);
      } catch (error) {
        await uiLogger.error(`❌ Script execution threw exception: ${String(error)}`);
        throw error;
      }

      const verdict = judgeScriptResult(run);
      if (verdict === "connected") await uiLogger.info("WiFi configured and connected successfully");
      else if (verdict === "notInRange") await uiLogger.info("WiFi profile created (network not in range, will auto-connect)");
      else throw new Error(verdict.failure);
      result = { success: true, message: `Successfully connected to ${ssid}` };
    } catch (error) {
      // The host's failures are texts: their cause is the message.
      result = { success: false, message: messageOf(error) };
    }
    if (directory === null) return result;
    const unsettled = await this.settle(directory);
    return unsettled !== null && result.success ? { success: false, message: unsettled } : result;
  }

  /**
   * After the run: the enrollment's directory goes unless a connection reads it, and when one
   * does, the profile written into it takes its place if the script could not put it there.
   * Only this run's script could have given the directory to a connection, and that script has
   * ended, so the answer is final; when NetworkManager does not tell, the directory stays for a
   * later run's script, or the next start, to settle. Answers the failure to show, or null.
   */
  private async settle(directory: string): Promise<string | null> {
    try {
      const files = await connectionFiles();
      if (files === null) return null;
      if (files.reads(directory)) return await this.networkProfileService.installStagedProfile(directory);
      if (await this.fileSystemService.directoryExists(directory)) await this.fileSystemService.removeEnrollmentDirectory(directory);
    } catch {
      // Already logged by the file repository; the directory stays for a later run.
    }
    return null;
  }
}
