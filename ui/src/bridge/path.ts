import { invoke } from "./host";

/** The host's numbers for base directories in its list. */
export const BaseDirectory = { Config: 3 } as const;
export type BaseDirectory = (typeof BaseDirectory)[keyof typeof BaseDirectory];

async function resolveDirectory(directory: BaseDirectory): Promise<string> {
  return invoke<string>("plugin:path|resolve_directory", { directory, path: null });
}

/** The host's configuration directory: the one place where host and page keep the program's files. */
export async function configDir(): Promise<string> {
  return resolveDirectory(BaseDirectory.Config);
}
