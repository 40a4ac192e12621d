import type { CommandRequest, CommandResult } from "../infra/commandExecutor";
import { PrivilegedExecutor } from "../infra/privilegedExecutor";
import { uiLogger } from "../infra/logger";
import { FileSystemService } from "./certificateStore";
import type { UserData } from "./userData";

export interface WiFiScriptParams {
  ssid: string;
  /** The NetworkManager connection name; always the SSID. */
  connectionName: string;
  identity: string;
  certPath: string;
  keyPath: string;
  caCertPath: string;
  /** "2" (optional) for WPA3, else "1" (disabled). */
  pmfSetting: string;
}

export interface OperationResult {
  success: boolean;
  message: string;
}

// Every value reaches the script as a positional parameter and is expanded only inside double
// quotes, so whatever it holds is one argument to nmcli and is never read as shell text.
// "id" makes nmcli take the name as a connection name, never as a UUID or an object path.
const WIFI_SCRIPT = `# $1 connection name, $2 SSID, $3 EAP identity, $4 client certificate, $5 private key,
# $6 CA bundle, $7 protected management frames
nmcli connection delete id "$1" 2>/dev/null
nmcli connection add type wifi con-name "$1" ssid "$2" \\
  wifi-sec.key-mgmt wpa-eap wifi-sec.proto rsn wifi-sec.pmf "$7" \\
  802-1x.eap tls 802-1x.identity "$3" 802-1x.client-cert "$4" 802-1x.private-key "$5" \\
  802-1x.private-key-password-flags 4 802-1x.ca-cert "$6" 802-1x.system-ca-certs false || exit $?
nmcli connection up id "$1" || exit $?
echo "WiFi configuration completed successfully"
`;

/** The script's name in $0, as bash shows it in its own messages. */
const SCRIPT_NAME = "tessaly-wifi";

export function buildWiFiScript(_params: WiFiScriptParams): string {
  return WIFI_SCRIPT;
}

export async function buildWiFiCommand(params: WiFiScriptParams): Promise<CommandRequest> {
  const { connectionName, ssid, identity, certPath, keyPath, caCertPath, pmfSetting } = params;
  return {
    path: "bash",
    args: ["-c", buildWiFiScript(params), SCRIPT_NAME, connectionName, ssid, identity, certPath, keyPath, caCertPath, pmfSetting],
  };
}

export type ScriptVerdict = "connected" | "notInRange" | { failure: string };

/** How the root script ended: connected, added but not activated, or failed with this message. */
export function judgeScriptResult(result: CommandResult): ScriptVerdict {
  const added = result.stdout.includes("successfully added") || result.stderr.includes("successfully added");
  const notActivated =
    result.stderr.includes("The Wi-Fi network could not be found") || result.stderr.includes("Connection activation failed");
  if (result.code === 0) return "connected";
  if (added && notActivated) return "notInRange";
  const stderr = result.stderr.trim();
  return { failure: stderr !== "" ? `Failed to configure WiFi: ${stderr}` : `WiFi configuration failed with code ${result.code}` };
}

/** Stores the key and certificates and has root create and activate the EAP-TLS connection. */
export class WiFiService {
  private readonly fileSystemService = new FileSystemService();

  /** Null when the answer lacks the signed certificate or the server CA certificate. */
  async configureWiFi(userData: UserData | null, privateKey: string, signedCert?: string | null): Promise<OperationResult | null> {
    const nac = userData?.nac;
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

    try {
      await this.fileSystemService.initializeDirectories();
      const certPath = await this.fileSystemService.saveClientCertificate(certificate);
      const keyPath = await this.fileSystemService.savePrivateKey(privateKey);
      const caCertPath = await this.fileSystemService.saveServerCACertificate(serverCa, additional);
      const pmfSetting = eapType === "wpa3" ? "2" : "1";

      await uiLogger.info("Configuring WiFi with single sudo prompt using script...");
      const command = await buildWiFiCommand({ ssid, connectionName: ssid, identity, certPath, keyPath, caCertPath, pmfSetting });
      let result: CommandResult;
      try {
        result = await PrivilegedExecutor.getInstance().execute(command);
      } catch (error) {
        await uiLogger.error(`❌ Script execution threw exception: ${String(error)}`);
        throw error;
      }

      const verdict = judgeScriptResult(result);
      if (verdict === "connected") await uiLogger.info("WiFi configured and connected successfully");
      else if (verdict === "notInRange") await uiLogger.info("WiFi profile created (network not in range, will auto-connect)");
      else throw new Error(verdict.failure);
      return { success: true, message: `Successfully connected to ${ssid}` };
    } catch (error) {
      return { success: false, message: error instanceof Error ? error.message : "Unknown error occurred" };
    }
  }
}
