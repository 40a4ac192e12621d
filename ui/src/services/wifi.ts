import type { CommandRequest, CommandResult } from "../infra/commandExecutor";
import { PrivilegedExecutor } from "../infra/privilegedExecutor";
import { uiLogger } from "../infra/logger";
import { FileSystemService } from "./certificateStore";
import { CONNECTION_FUNCTIONS, CONNECTION_LOCK, connectionFiles } from "./programConnections";
import { nacOf, type UserData } from "./userData";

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
}

export interface OperationResult {
  success: boolean;
  message: string;
}

// Every value reaches the script as a positional parameter and is expanded only inside double
// quotes, so whatever it holds is one argument to nmcli and is never read as shell text.
//
// Each step leaves one connection of the name that works. The program's connection is changed in
// one nmcli call, name and files together (NetworkManager checks the files first, and keeps the
// old settings when it refuses them); only when the program has none is one added, under the
// name. The program's other connections (of a profile this one replaces, whatever its SSID) and
// any other of the name go after that. The files are never moved: at its end the script removes,
// as the user, what no connection reads any more.
const WIFI_SCRIPT = `# $1 connection name, $2 SSID, $3 EAP identity, $4 client certificate, $5 private key,
# $6 CA bundle, $7 protected management frames, $8 the certificate directory, $9 this enrollment's
# directory in it, \${10} the UUID of a new connection, \${11} the lock
set -u
certs=$8
${CONNECTION_FUNCTIONS}lock "\${11}"
trap 'used=$(files_in_use) && sweep "$used" "$9"' EXIT
# nmcli's status 10: no connection of that name.
named=$(nmcli -g connection.uuid connection show id "$1" 2>/dev/null) || { status=$?; [ "$status" = 10 ] || exit "$status"; }
mine=$(ours) || exit $?
is_named() { [[ $'\\n'$named$'\\n' == *$'\\n'"$1"$'\\n'* ]]; }
keeper= others=()
for u in $mine; do
  if [ -z "$keeper" ]; then keeper=$u
  elif is_named "$u" && ! is_named "$keeper"; then others+=("$keeper"); keeper=$u
  else others+=("$u")
  fi
done
for u in $named; do [ "$u" = "$keeper" ] || [[ " \${others[*]-} " == *" $u "* ]] || others+=("$u"); done
settings=(802-11-wireless.ssid "$2" wifi-sec.key-mgmt wpa-eap wifi-sec.proto rsn wifi-sec.pmf "$7"
  802-1x.eap tls 802-1x.identity "$3" 802-1x.client-cert "$4" 802-1x.private-key "$5"
  802-1x.private-key-password-flags 4 802-1x.ca-cert "$6" 802-1x.system-ca-certs false)
if [ -n "$keeper" ]; then
  nmcli connection modify uuid "$keeper" connection.id "$1" connection.autoconnect yes "\${settings[@]}" || exit $?
  echo "Connection '$1' ($keeper) successfully updated."
  connection=$keeper
else
  nmcli connection add type wifi con-name "$1" connection.uuid "\${10}" "\${settings[@]}" || exit $?
  connection=\${10}
fi
forget "\${others[@]}" || exit $?
nmcli connection up uuid "$connection" || exit $?
echo "WiFi configuration completed successfully"
`;

/** The script's name in $0, as bash shows it in its own messages. */
const SCRIPT_NAME = "tessaly-wifi";

export function buildWiFiScript(_params: WiFiScriptParams): string {
  return WIFI_SCRIPT;
}

export async function buildWiFiCommand(params: WiFiScriptParams): Promise<CommandRequest> {
  const { connectionName, ssid, identity, certPath, keyPath, caCertPath, pmfSetting } = params;
  const { certsDirectory, enrollmentDirectory, connectionUuid, lockPath } = params;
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

    let directory: string | null = null;
    try {
      const store = this.fileSystemService;
      await store.initializeDirectories();
      directory = await store.createEnrollmentDirectory();
      const certPath = await store.saveClientCertificate(certificate, directory);
      const keyPath = await store.savePrivateKey(privateKey, directory);
      const caCertPath = await store.saveServerCACertificate(serverCa, additional, directory);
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
      if (directory !== null) await this.removeUnlessRead(directory);
    }
  }

  /**
   * Removes this enrollment's directory unless a connection reads it. Only this run's script could
   * have given it to one, and that script has ended, so the answer is final; when NetworkManager
   * does not tell, the directory stays for a later run's script to remove.
   */
  private async removeUnlessRead(directory: string): Promise<void> {
    try {
      const files = await connectionFiles();
      if (files === null || files.reads(directory)) return;
      if (await this.fileSystemService.directoryExists(directory)) await this.fileSystemService.removeEnrollmentDirectory(directory);
    } catch {
      // Already logged by the file repository; the directory stays for a later run.
    }
  }
}
