import { setLogLevel as sendHostLogLevel, type HostLogLevelName } from "../bridge/commands";
import { FileRepository, saveJsonFile } from "../infra/fileRepository";
import { WithStoragePaths } from "../infra/storagePaths";
import { clearLogLevelCache, uiLogger } from "../infra/logger";
import { messageOf } from "../infra/errors";
import { configFilePath, defaultDebugConfig, LogLevel, readDebugConfig, type DebugConfig } from "../infra/configFile";

export { LogLevel, type DebugConfig };

function hostLevelName(level: LogLevel): HostLogLevelName {
  if (level === LogLevel.Info) return "info";
  if (level === LogLevel.Debug) return "debug";
  return "error";
}

export class DebugConfigService extends WithStoragePaths {
  private readonly fileRepository = new FileRepository();

  async getConfigPath(): Promise<string> {
    return configFilePath(await this.ensureStoragePaths());
  }

  async saveDebugConfig(config: DebugConfig): Promise<void> {
    try {
      const path = await this.getConfigPath();
      await saveJsonFile(this.fileRepository, (await this.ensureStoragePaths()).CONFIG_DIR, path, config);
      await uiLogger.info("Debug config saved successfully");
    } catch (error) {
      await uiLogger.error(`Failed to save debug config: ${messageOf(error)}`);
      throw error;
    }
  }

  /**
   * The stored document as parsed (members are neither checked nor filled in), or the defaults
   * when there is none or it cannot be read. It may be any JSON value, null included.
   */
  async loadDebugConfig(): Promise<DebugConfig> {
    try {
      return await readDebugConfig(await this.getConfigPath(), this.fileRepository);
    } catch (error) {
      await uiLogger.error(`Failed to load debug config: ${messageOf(error)}`);
      return defaultDebugConfig();
    }
  }

  async setDebugMode(enabled: boolean): Promise<void> {
    const config = await this.loadDebugConfig();
    config.debugModeEnabled = enabled;
    await this.saveDebugConfig(config);
  }

  async setLogLevel(level: LogLevel): Promise<void> {
    const config = await this.loadDebugConfig();
    config.logLevel = level;
    await this.saveDebugConfig(config);
    clearLogLevelCache();
    await this.updateHostLogLevel(level);
  }

  async updateHostLogLevel(level: LogLevel): Promise<void> {
    try {
      await sendHostLogLevel(hostLevelName(level));
    } catch (error) {
      await uiLogger.error(`Failed to update host log level: ${messageOf(error)}`);
    }
  }
}
