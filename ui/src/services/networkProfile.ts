import { FileRepository, saveJsonFile } from "../infra/fileRepository";
import { WithStoragePaths } from "../infra/storagePaths";
import { uiLogger } from "../infra/logger";
import { messageOf } from "../infra/errors";
import { isObject } from "../infra/json";
import { answerLimits, jsonDepthExceeds } from "./userData";
import { dropUndrawableLogo } from "./logo";
import { connectionFiles } from "./programConnections";

// The new profile waits in the enrollment's directory, beside the files its connection reads,
// until the connection reads them: then it takes the place of profile.json (the root script
// moves it there, else the page does), so that profile and connection change together.
const STAGED_PROFILE = "profile.json";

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

/** A stored profile as read back: a member of another type than the record gives counts as absent. */
export type StoredProfile = Partial<Omit<NetworkProfile, "wiFi">> & { wiFi?: Partial<NetworkProfile["wiFi"]> };

// The longest text each member may hold, as the enrollment answer bounds what it gives; the
// dates are the program's own few words.
const TEXTS = {
  uuid: answerLimits.name,
  orgName: answerLimits.name,
  identity: answerLimits.name,
  name: answerLimits.name,
  expiredOn: answerLimits.name,
  lastUpdatedOn: answerLimits.name,
  logo: answerLimits.logo,
} as const;
const WIFI_TEXTS = { ssid: answerLimits.name, authType: answerLimits.name } as const;

// JSON writes a character of a text as at most six ("\u0001"), and the upper case of the EAP type
// has at most three characters for each of its own.
const written = (characters: number) => 6 * characters + 2;
// The organisation's identifier is held to its length as compact JSON; written indented, each of
// its tokens may stand on a line of its own, as deep as the answer may nest.
const writtenOrgId = answerLimits.orgIdJson * (3 + 2 * (answerLimits.depth + 1));

/**
 * The most profile.json may hold: what the largest profile an admitted answer gives takes when
 * written, so that whatever the program writes it loads again. The uuid and the dates are the
 * program's own, and a stored SSID is held to the length of a name.
 */
export const MAX_PROFILE_TEXT =
  written(answerLimits.logo) + 6 * written(answerLimits.name) + written(3 * answerLimits.eapType) + writtenOrgId + 1024;

function texts<K extends string>(from: Record<string, unknown>, limits: Readonly<Record<K, number>>): Partial<Record<K, string>> {
  const picked: Partial<Record<K, string>> = {};
  for (const name of Object.keys(limits) as K[]) {
    const value = from[name];
    if (typeof value === "string" && value.length <= limits[name]) picked[name] = value;
  }
  return picked;
}

/**
 * The members of a parsed profile.json that have the record's types and sizes; null for a value
 * that counts as false (no profile), no members for any other value that is not an object. The
 * file may have been edited by hand.
 */
export function readStoredProfile(parsed: unknown): StoredProfile | null {
  if (!parsed) return null;
  if (!isObject(parsed)) return {};
  const profile: StoredProfile = texts(parsed, TEXTS);
  if ("orgId" in parsed && JSON.stringify(parsed.orgId ?? null).length <= answerLimits.orgIdJson) profile.orgId = parsed.orgId;
  if (isObject(parsed.wiFi)) profile.wiFi = texts(parsed.wiFi, WIFI_TEXTS);
  if (typeof parsed.telemetryEnabled === "boolean") profile.telemetryEnabled = parsed.telemetryEnabled;
  return profile;
}

/** The stored profile in profile.json's text; fails on a text that is not JSON or beyond the bounds. */
async function parseStoredProfile(text: string): Promise<StoredProfile | null> {
  if (text.length > MAX_PROFILE_TEXT) throw new Error(`profile.json is larger than ${MAX_PROFILE_TEXT} characters`);
  if (jsonDepthExceeds(text, answerLimits.depth)) throw new Error(`profile.json nests deeper than ${answerLimits.depth} levels`);
  const parsed: unknown = JSON.parse(text);
  const profile = readStoredProfile(parsed);
  if (profile) await dropUndrawableLogo(profile);
  return profile;
}

export class NetworkProfileService extends WithStoragePaths {
  private readonly fileRepository = new FileRepository();

  async getProfilePath(): Promise<string> {
    return `${(await this.ensureStoragePaths()).CONFIG_DIR}/profile.json`;
  }

  async saveProfile(profile: NetworkProfile): Promise<void> {
    try {
      const path = await this.getProfilePath();
      await saveJsonFile(this.fileRepository, (await this.ensureStoragePaths()).CONFIG_DIR, path, profile, MAX_PROFILE_TEXT);
    } catch (error) {
      await uiLogger.error(`Failed to save network profile: ${messageOf(error)}`);
      throw error;
    }
    await uiLogger.system(`Profile installed: ${profile.name}`);
  }

  /**
   * Writes the profile into an enrollment's directory, to wait there for the connection; answers
   * its path. Fails, as a failed save, before anything else changed.
   */
  async stageProfile(profile: NetworkProfile, directory: string): Promise<string> {
    const path = `${directory}/${STAGED_PROFILE}`;
    try {
      await saveJsonFile(this.fileRepository, directory, path, profile, MAX_PROFILE_TEXT);
    } catch (error) {
      const message = `Failed to save network profile: ${messageOf(error)}`;
      await uiLogger.error(message);
      throw new Error(message, { cause: error });
    }
    return path;
  }

  /**
   * Puts the profile that waits in an enrollment's directory in place of profile.json, when it
   * is still there; the caller knows that the connection reads the directory's files. Answers
   * null, or the failure to show.
   */
  async installStagedProfile(directory: string): Promise<string | null> {
    const staged = `${directory}/${STAGED_PROFILE}`;
    try {
      if (!(await this.fileRepository.fileExists(staged))) return null;
      const text = await this.fileRepository.readFile(staged);
      if (text === null) throw new Error(`${staged} cannot be read`);
      if (text.length > MAX_PROFILE_TEXT) throw new Error(`${staged} is larger than ${MAX_PROFILE_TEXT} characters`);
      await this.fileRepository.writeFile(await this.getProfilePath(), text);
      // Should this fail, the same profile is put in place again, which changes nothing.
      await this.fileRepository.removeFile(staged);
      return null;
    } catch (error) {
      const message = `Failed to save network profile: ${messageOf(error)}`;
      await uiLogger.error(message);
      return message;
    }
  }

  /**
   * Settles what a run that ended between changing the connection and putting its profile in
   * place left: the profile waiting in the directory that a connection reads takes its place.
   * Asks NetworkManager only when a profile waits.
   */
  async settleStagedProfiles(): Promise<void> {
    const certs = `${(await this.ensureStoragePaths()).CONFIG_DIR}/certs`;
    if (!(await this.fileRepository.fileExists(certs))) return;
    const waiting: string[] = [];
    for (const entry of await this.fileRepository.listDirectory(certs)) {
      const directory = `${certs}/${entry.name}`;
      if (entry.isDirectory && (await this.fileRepository.fileExists(`${directory}/${STAGED_PROFILE}`))) waiting.push(directory);
    }
    if (waiting.length === 0) return;
    const files = await connectionFiles();
    for (const directory of waiting) if (files?.reads(directory)) await this.installStagedProfile(directory);
  }

  /** The stored profile, or null when there is none; fails on a file that is not JSON. */
  async loadProfile(): Promise<StoredProfile | null> {
    try {
      const path = await this.getProfilePath();
      if (!(await this.fileRepository.fileExists(path))) return null;
      const text = await this.fileRepository.readFile(path);
      if (text !== null && text !== "") return await parseStoredProfile(text);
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
