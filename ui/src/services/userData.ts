import { isObject } from "../infra/json";

/** The network settings of the enrollment answer. */
export interface NacSettings {
  ssid?: string | null;
  identity?: string | null;
  name?: string | null;
  signed_cert?: string | null;
  nac_server_cert?: string | null;
  additional_cacerts?: string[] | null;
  eap_type?: string | null;
  cert_expire_time?: number | null;
  enable_telemetry?: unknown;
  logo?: string | null;
  [member: string]: unknown;
}

/** The enrollment service's answer, kept whole; members not listed are carried along unread. */
export interface UserData {
  org_id?: unknown;
  org_name?: string | null;
  nac?: NacSettings | null;
  [member: string]: unknown;
}

type Check = (value: unknown) => boolean;

const isText: Check = (value) => typeof value === "string";
const isNumber: Check = (value) => typeof value === "number" && Number.isFinite(value);
const isTexts: Check = (value) => Array.isArray(value) && value.every(isText);

// The members that the program reads and copies, by the type they must have. null stands for a
// missing member; `org_id` may be any value and `enable_telemetry` counts by its truth.
const nacMembers: [string, Check, string][] = [
  ["ssid", isText, "a string"],
  ["identity", isText, "a string"],
  ["name", isText, "a string"],
  ["signed_cert", isText, "a string"],
  ["nac_server_cert", isText, "a string"],
  ["additional_cacerts", isTexts, "an array of strings"],
  ["eap_type", isText, "a string"],
  ["cert_expire_time", isNumber, "a number"],
  ["logo", isText, "a string"],
];

const present = (record: Record<string, unknown>, member: string) => record[member] !== undefined && record[member] !== null;

/** Why the enrollment answer cannot be used, or null when its members have their types. */
export function userDataFault(answer: unknown): string | null {
  if (!isObject(answer)) return "the answer is not a JSON object";
  if (present(answer, "org_name") && !isText(answer.org_name)) return "org_name is not a string";
  if (!present(answer, "nac")) return null;
  const nac = answer.nac;
  if (!isObject(nac)) return "nac is not an object";
  for (const [member, check, type] of nacMembers) {
    if (present(nac, member) && !check(nac[member])) return `nac.${member} is not ${type}`;
  }
  return null;
}
