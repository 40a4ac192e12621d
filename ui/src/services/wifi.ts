import type { CommandRequest, CommandResult } from "../infra/commandExecutor";
import { PrivilegedExecutor } from "../infra/privilegedExecutor";
import { uiLogger } from "../infra/logger";
import { FileSystemService } from "./certificateStore";
import { nacOf, type UserData } from "./userData";

export interface WiFiScriptParams {
  ssid: string;
  /** The NetworkManager connection name; always the SSID. */
  connectionName: string;
  identity: string;
  /** Where the connection reads its files: the installed ones. */
  certPath: string;
  keyPath: string;
  caCertPath: string;
  /** The new files, apart from the installed ones until the new connection stands. */
  stagedCertPath: string;
  stagedKeyPath: string;
  stagedCaCertPath: string;
  /** The new connection's UUID. */
  connectionUuid: string;
  /** "2" (optional) for WPA3, else "1" (disabled). */
  pmfSetting: string;
}

export interface OperationResult {
  success: boolean;
  message: string;
}

// Every value reaches the script as a positional parameter and is expanded only inside double
// quotes, so whatever it holds is one argument to nmcli and is never read as shell text.
// The new connection is added beside the one that works, under a name of its own and on the new
// files, so NetworkManager checks them before anything that works is touched; only then do the
// files and the name pass to it. "id" and "uuid" make nmcli take the name as a name and the
// UUID as a UUID.
const WIFI_SCRIPT = `# $1 connection name, $2 SSID, $3 EAP identity, $4 client certificate, $5 private key,
# $6 CA bundle, $7 protected management frames, $8 $9 \${10} the new certificate, key and CA
# bundle, \${11} the new connection's UUID
new=\${11}
undo() { nmcli connection delete uuid "$new" >/dev/null 2>&1; exit "$1"; }
nmcli connection add type wifi con-name "$1 (new)" connection.uuid "$new" connection.autoconnect no \\
  ssid "$2" wifi-sec.key-mgmt wpa-eap wifi-sec.proto rsn wifi-sec.pmf "$7" \\
  802-1x.eap tls 802-1x.identity "$3" 802-1x.client-cert "$8" 802-1x.private-key "$9" \\
  802-1x.private-key-password-flags 4 802-1x.ca-cert "\${10}" 802-1x.system-ca-certs false || undo $?
[ -f "$8" ] && [ -f "$9" ] && [ -f "\${10}" ] || { echo "Error: the new certificate files are missing" >&2; undo 1; }
mv -f -- "$8" "$4" && mv -f -- "$9" "$5" && mv -f -- "\${10}" "$6" || undo $?
nmcli connection delete id "$1" 2>/dev/null
nmcli connection modify uuid "$new" connection.id "$1" connection.autoconnect yes \\
  802-1x.client-cert "$4" 802-1x.private-key "$5" 802-1x.ca-cert "$6" || exit $?
nmcli connection up uuid "$new" || exit $?
echo "WiFi configuration completed successfully"
`;

/** The script's name in $0, as bash shows it in its own messages. */
const SCRIPT_NAME = "tessaly-wifi";

export function buildWiFiScript(_params: WiFiScriptParams): string {
  return WIFI_SCRIPT;
}

export async function buildWiFiCommand(params: WiFiScriptParams): Promise<CommandRequest> {
  const { connectionName, ssid, identity, certPath, keyPath, caCertPath, pmfSetting } = params;
  const { stagedCertPath, stagedKeyPath, stagedCaCertPath, connectionUuid } = params;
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
      stagedCertPath,
      stagedKeyPath,
      stagedCaCertPath,
      connectionUuid,
    ],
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

    let staging: string | null = null;
    try {
      await this.fileSystemService.initializeDirectories();
      const store = this.fileSystemService;
      staging = await store.createStagingDirectory();
      const installed = await store.ensureStoragePaths();
      const stagedCertPath = await store.saveClientCertificate(certificate, staging);
      const stagedKeyPath = await store.savePrivateKey(privateKey, staging);
      const stagedCaCertPath = await store.saveServerCACertificate(serverCa, additional, staging);
      const pmfSetting = eapType === "wpa3" ? "2" : "1";

      await uiLogger.info("Configuring WiFi with single sudo prompt using script...");
      const command = await buildWiFiCommand({
        ssid,
        connectionName: ssid,
        identity,
        certPath: installed.CERTIFICATE,
        keyPath: installed.PRIVATE_KEY,
        caCertPath: installed.CA_CERTIFICATE,
        stagedCertPath,
        stagedKeyPath,
        stagedCaCertPath,
        connectionUuid: crypto.randomUUID(),
        pmfSetting,
      });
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
    } finally {
      // What the script did not install goes; the installed files stay as they were.
      if (staging !== null) await this.fileSystemService.removeStagingDirectory(staging).catch(() => undefined);
    }
  }
}
