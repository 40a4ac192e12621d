import { homeDir } from "../bridge/path";

export interface StoragePaths {
  BASE_DIR: string;
  TEMP_DIR: string;
  CONFIG_DIR: string;
  LOGS_DIR: string;
  PRIVATE_KEY: string;
  CERTIFICATE: string;
  CA_CERTIFICATE: string;
}

let cachedHome: string | null = null;

/** The user interface's own paths, always under ~/.config/tessalyclient (XDG_CONFIG_HOME is not consulted). */
export async function getStoragePaths(): Promise<StoragePaths> {
  if (cachedHome === null) cachedHome = await homeDir();
  const base = `${cachedHome}/.config/tessalyclient`;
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
