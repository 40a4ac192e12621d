// config.json: its format and how it is read. The file belongs to DebugConfigService; the
// logger's level lookup reads it here too, straight through the bridge, because a lookup that
// logged its own failures would need the level again.
import { exists, readTextFile } from "../bridge/fs";
import { getStoragePaths, type StoragePaths } from "./storagePaths";

export const LogLevel = { Error: 1, Info: 2, Debug: 3 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

/** config.json. Members the program does not know are carried through unchanged. */
export interface DebugConfig {
  debugModeEnabled: boolean;
  logLevel: LogLevel;
  [member: string]: unknown;
}

export function defaultDebugConfig(): DebugConfig {
  return { debugModeEnabled: false, logLevel: LogLevel.Info };
}

export function configFilePath(paths: StoragePaths): string {
  return `${paths.CONFIG_DIR}/config.json`;
}

/** The two file operations a read needs; FileRepository is one (it logs a failed read). */
export interface TextFileReader {
  fileExists(path: string): Promise<boolean>;
  readFile(path: string): Promise<string | null>;
}

/**
 * The stored document as parsed (members are neither checked nor filled in), or the defaults
 * when there is no file, no text or an unreadable one. It may be any JSON value, null included.
 * Fails on text that is not JSON. The existence test comes first so that a missing file writes
 * no line.
 */
export async function readDebugConfig(path: string, files: TextFileReader): Promise<DebugConfig> {
  if (!(await files.fileExists(path))) return defaultDebugConfig();
  const text = await files.readFile(path);
  if (text === null || text === "") return defaultDebugConfig();
  return JSON.parse(text) as DebugConfig;
}

const unloggedFiles: TextFileReader = {
  fileExists: (path) => exists(path).catch(() => false),
  readFile: (path) => readTextFile(path).catch(() => null),
};

/** As readDebugConfig from the config.json of the storage paths, writing nothing anywhere: every failure gives the defaults. */
export async function readDebugConfigQuietly(): Promise<DebugConfig> {
  try {
    return await readDebugConfig(configFilePath(await getStoragePaths()), unloggedFiles);
  } catch {
    return defaultDebugConfig();
  }
}
