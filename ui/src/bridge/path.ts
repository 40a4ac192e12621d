import { invoke } from "./host";

/** The host's number for the home directory in its list of base directories. */
export const HOME_DIRECTORY = 21;

export async function homeDir(): Promise<string> {
  return invoke<string>("plugin:path|resolve_directory", { directory: HOME_DIRECTORY, path: null });
}
