import { setLogLevel as sendHostLogLevel, type HostLogLevelName } from "../bridge/commands";
import { FileRepository } from "./fileRepository";
import { getStoragePaths, type StoragePaths } from "./storage";
import { clearLogLevelCache, uiLogger } from "./logger";
import { messageOf } from "./errors";

export const LogLevel = { Error: 1, Info: 2, Debug: 3 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

/** config.json. Members the program does not know are carried through unchanged. */
export interface DebugConfig {
  debugModeEnabled: boolean;
  logLevel: LogLevel;
  [member: string]: unknown;
}

function defaults(): DebugConfig {
  return { debugModeEnabled: false, logLevel: LogLevel.Info };
}

function hostLevelName(level: LogLevel): HostLogLevelName {
  if (level === LogLevel.Info) return "info";
  if (level === LogLevel.Debug) return "debug";
  return "error";
}

export class DebugConfigService {
  private storagePaths: StoragePaths | null = null;
  private readonly fileRepository = new FileRepository();

  async ensureStoragePaths(): Promise<StoragePaths> {
    if (this.storagePaths === null) this.storagePaths = await getStoragePaths();
    return this.storagePaths;
  }

  async getConfigPath(): Promise<string> {
    return `${(await this.ensureStoragePaths()).CONFIG_DIR}/config.json`;
  }

  async saveDebugConfig(config: DebugConfig): Promise<void> {
    try {
      const path = await this.getConfigPath();
      const text = JSON.stringify(config, null, 2);
      await this.fileRepository.createDirectory((await this.ensureStoragePaths()).CONFIG_DIR);
      await this.fileRepository.writeFile(path, text);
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
    return this.load(false);
  }

  /** As loadDebugConfig, but writes nothing to the log: used by the logger's level lookup. */
  async loadDebugConfigQuietly(): Promise<DebugConfig> {
    return this.load(true);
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

  private async load(quiet: boolean): Promise<DebugConfig> {
    try {
      const path = await this.getConfigPath();
      if (!(await this.fileRepository.fileExists(path))) return defaults();
      const text = await this.fileRepository.readFile(path, { quiet });
      if (text === null || text === "") return defaults();
      return JSON.parse(text) as DebugConfig;
    } catch (error) {
      if (!quiet) await uiLogger.error(`Failed to load debug config: ${messageOf(error)}`);
      return defaults();
    }
  }
}
