import { configDir } from "../bridge/path";
import { APP_DIRECTORY } from "../constants/app";

export interface StoragePaths {
  BASE_DIR: string;
  TEMP_DIR: string;
  CONFIG_DIR: string;
  LOGS_DIR: string;
  PRIVATE_KEY: string;
  CERTIFICATE: string;
  CA_CERTIFICATE: string;
}

/**
 * The program's directory in a configuration directory, joined as the host joins it, so "/" or
 * a trailing "/" gives the host's path to the letter.
 */
export function appDirectoryIn(configHome: string): string {
  return `${configHome.replace(/\/+$/, "")}/${APP_DIRECTORY}`;
}

// Shared by the whole user interface; a failed request leaves it empty, so the next call asks again.
let cachedConfigHome: string | null = null;

/**
 * The user interface's own paths, in the program's directory of the host's configuration
 * directory: the same place where the host reads config.json and writes the logs.
 */
export async function getStoragePaths(): Promise<StoragePaths> {
  if (cachedConfigHome === null) cachedConfigHome = await configDir();
  const base = appDirectoryIn(cachedConfigHome);
  return {
    BASE_DIR: base,
    TEMP_DIR: `${base}/temp`,
    CONFIG_DIR: base,
    LOGS_DIR: `${base}/logs`,
    PRIVATE_KEY: `${base}/certs/private.key`,
    CERTIFICATE: `${base}/certs/certificate.pem`,
    CA_CERTIFICATE: `${base}/certs/ca-certificate.pem`,
  };
}

/** The base of a service that asks for the paths once and keeps them for its life. */
export class WithStoragePaths {
  private storagePaths: StoragePaths | null = null;

  async ensureStoragePaths(): Promise<StoragePaths> {
    if (this.storagePaths === null) this.storagePaths = await getStoragePaths();
    return this.storagePaths;
  }
}
