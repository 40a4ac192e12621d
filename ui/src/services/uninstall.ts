import { execute } from "../bridge/shell";
import { configDir } from "../bridge/path";
import { PrivilegedExecutor } from "../infra/privilegedExecutor";
import { appDirectoryIn } from "../infra/storagePaths";
import { uiLogger } from "../infra/logger";
import { messageOf } from "../infra/errors";
import { NetworkProfileService } from "./networkProfile";
import { CONNECTION_LOCK, FORGET_SCRIPT, FORGET_SCRIPT_NAME } from "./programConnections";
import type { OperationResult } from "./wifi";

export interface UninstallOptions {
  removeProfiles: boolean;
  cleanUninstall: boolean;
}

export type PackageManager = "dnf" | "apt" | "unknown";

/** The distribution package the program is installed from. */
export const PACKAGE_NAME = "tessaly-client";

/** One shell word that the shell takes literally, whatever the value holds. */
export function shellWord(value: string): string {
  return `'${value.replaceAll("'", `'\\''`)}'`;
}

export interface ConnectionRemoval {
  /** The program's certificate directory: every connection that reads a file in it goes. */
  certsDirectory: string;
  /** The stored profile's SSID, the name of its connection, when there is one. */
  ssid: string | null;
  /** The lock of the root scripts that change the program's connections. */
  lockPath: string;
}

/**
 * The root command line: the program's connections, the data directory when asked, then the
 * package. The SSID and the directories are the only outside values, each one literal word.
 */
export function uninstallCommandLine(manager: "dnf" | "apt", connections: ConnectionRemoval | null, dataDirectory: string | null): string {
  const pieces: string[] = [];
  if (connections !== null) {
    // The connection of the SSID by name ("id") only, so an SSID that reads as another
    // connection's UUID or path deletes nothing else.
    const args = [connections.certsDirectory, connections.ssid ?? "", connections.lockPath].map(shellWord).join(" ");
    pieces.push(`bash -c ${shellWord(FORGET_SCRIPT)} ${FORGET_SCRIPT_NAME} ${args}`);
  }
  if (dataDirectory !== null) pieces.push(`rm -rf -- ${shellWord(dataDirectory)}`);
  pieces.push(`${manager} remove ${PACKAGE_NAME} -y`);
  return pieces.join(" && ");
}

export class UninstallService {
  private readonly privilegedExecutor = PrivilegedExecutor.getInstance();
  private readonly networkProfileService = new NetworkProfileService();

  async detectPackageManager(): Promise<PackageManager> {
    for (const [manager, missing] of [
      ["dnf", "dnf not found, checking apt..."],
      ["apt", "apt not found"],
    ] as const) {
      try {
        if ((await execute("which", [manager])).code === 0) {
          await uiLogger.info(`Detected package manager: ${manager}`);
          return manager;
        }
      } catch {
        await uiLogger.info(missing);
      }
    }
    await uiLogger.error("No supported package manager found");
    return "unknown";
  }

  /** Removes the program as root behind one polkit prompt; never fails. */
  async uninstall(options: UninstallOptions): Promise<OperationResult> {
    try {
      await uiLogger.info("Starting uninstall process...");
      const { removeProfiles, cleanUninstall } = options;
      await uiLogger.info(`Options: ${JSON.stringify({ removeProfiles, cleanUninstall })}`);

      const manager = await this.detectPackageManager();
      if (manager === "unknown") throw new Error("No supported package manager found. Please uninstall manually.");
      const profile = await this.networkProfileService.loadProfile();
      const dataDirectory = await this.dataDirectory();

      const stored: unknown = profile?.wiFi?.ssid;
      const ssid = typeof stored === "string" && stored !== "" ? stored : null;
      if (removeProfiles && ssid !== null) await uiLogger.info(`Removing NetworkManager connection: ${ssid}`);
      if (cleanUninstall) await uiLogger.info("Removing data directory..");
      // Every connection the program made goes, also without a profile that names one: a run
      // that ended before its profile was stored may have left one.
      const connections = removeProfiles ? { certsDirectory: `${dataDirectory}/certs`, ssid, lockPath: CONNECTION_LOCK } : null;
      const line = uninstallCommandLine(manager, connections, cleanUninstall ? dataDirectory : null);
      await uiLogger.info(`Executing: ${line}`);

      const result = await this.privilegedExecutor.execute({ path: "bash", args: ["-c", line] });
      if (result.code !== 0) throw new Error(`Uninstall failed with exit code ${result.code}: ${result.stderr}`);

      await uiLogger.info("Uninstall completed successfully");
      try {
        await this.networkProfileService.deleteProfile();
      } catch (error) {
        await uiLogger.error(`Failed to delete profile file: ${messageOf(error)}`);
      }
      return { success: true, message: "Tessaly Client has been uninstalled successfully." };
    } catch (error) {
      const message = `Uninstall failed: ${messageOf(error)}`;
      await uiLogger.error(message).catch(() => undefined);
      return { success: false, message };
    }
  }

  /**
   * The program's directory, asked anew: the one in the host's configuration directory, where
   * the user interface and the host keep their files.
   */
  private async dataDirectory(): Promise<string> {
    return appDirectoryIn(await configDir());
  }
}
