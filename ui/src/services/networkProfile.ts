import { FileRepository, saveJsonFile } from "../infra/fileRepository";
import { WithStoragePaths } from "../infra/storagePaths";
import { uiLogger } from "../infra/logger";
import { messageOf } from "../infra/errors";

/** profile.json: the one installed network profile. */
export interface NetworkProfile {
  uuid: string;
  orgId: unknown;
  orgName: string;
  identity: string;
  name: string;
  expiredOn: string;
  lastUpdatedOn: string;
  wiFi: { ssid: string; authType: string };
  telemetryEnabled: boolean;
  logo?: string;
}

export class NetworkProfileService extends WithStoragePaths {
  private readonly fileRepository = new FileRepository();

  async getProfilePath(): Promise<string> {
    return `${(await this.ensureStoragePaths()).CONFIG_DIR}/profile.json`;
  }

  async saveProfile(profile: NetworkProfile): Promise<void> {
    try {
      const path = await this.getProfilePath();
      await saveJsonFile(this.fileRepository, (await this.ensureStoragePaths()).CONFIG_DIR, path, profile);
    } catch (error) {
      await uiLogger.error(`Failed to save network profile: ${messageOf(error)}`);
      throw error;
    }
    await uiLogger.system(`Profile installed: ${profile.name}`);
  }

  /** The stored profile, or null when there is none; fails on a file that is not JSON. */
  async loadProfile(): Promise<NetworkProfile | null> {
    try {
      const path = await this.getProfilePath();
      if (!(await this.fileRepository.fileExists(path))) return null;
      const text = await this.fileRepository.readFile(path);
      if (text !== null && text !== "") return JSON.parse(text) as NetworkProfile | null;
    } catch (error) {
      await uiLogger.error(`Failed to load network profile: ${messageOf(error)}`);
      throw error;
    }
    await uiLogger.error("Failed to read profile file");
    return null;
  }

  async deleteProfile(): Promise<void> {
    try {
      const path = await this.getProfilePath();
      if (!(await this.fileRepository.fileExists(path))) return;
      await this.fileRepository.removeFile(path);
    } catch (error) {
      await uiLogger.error(`[NetworkProfileService] Failed to delete profile: ${messageOf(error)}`);
      throw error;
    }
    await uiLogger.info("[NetworkProfileService] Profile file deleted");
  }
}
