import { invoke } from "./host";

/** Record levels of the host's logging service. */
export const LogRecordLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;
export type LogRecordLevel = (typeof LogRecordLevel)[keyof typeof LogRecordLevel];

export async function log(level: LogRecordLevel, message: string, location?: string): Promise<void> {
  await invoke("plugin:log|log", location === undefined ? { level, message } : { level, message, location });
}
