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

/**
 * What the program takes from an enrollment answer, with room to spare over real ones: names of a
 * few words, an SSID as 802.11 allows it, certificates of a few kilobytes, a logo of some hundred.
 */
export const answerLimits = {
  depth: 32,
  name: 256,
  ssidBytes: 32,
  eapType: 16,
  orgIdJson: 256,
  certificate: 64 * 1024,
  additionalCertificates: 32,
  logo: 1024 * 1024,
  lifetimeDays: 36_525,
} as const;

/** The answer's network settings, or undefined when it has none (a `nac` that is no object counts as none). */
export function nacOf(userData: UserData | null | undefined): NacSettings | undefined {
  const nac = userData?.nac;
  return isObject(nac) ? (nac as NacSettings) : undefined;
}

/**
 * How deep the JSON text nests its arrays and objects, counted without parsing it, so that a
 * hostile text is measured before anything recurses over it. Stops counting past `limit`.
 */
export function jsonDepthExceeds(text: string, limit: number): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++;
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) {
      inString = true;
    } else if (c === 0x7b || c === 0x5b) {
      if (++depth > limit) return true;
    } else if (c === 0x7d || c === 0x5d) {
      depth--;
    }
  }
  return false;
}

type Check = (value: unknown) => string | null;

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

const text =
  (max: number): Check =>
  (value) => {
    if (typeof value !== "string") return "is not a string";
    return value.length > max ? `is longer than ${max} characters` : null;
  };

const ssid: Check = (value) => {
  if (typeof value !== "string") return "is not a string";
  return utf8Length(value) > answerLimits.ssidBytes ? `is longer than ${answerLimits.ssidBytes} bytes` : null;
};

const certificates: Check = (value) => {
  if (!Array.isArray(value) || !value.every((entry) => typeof entry === "string")) return "is not an array of strings";
  if (value.length > answerLimits.additionalCertificates)
    return `holds more than ${answerLimits.additionalCertificates} certificates`;
  return value.some((entry: string) => entry.length > answerLimits.certificate)
    ? `holds a certificate longer than ${answerLimits.certificate} characters`
    : null;
};

// Days beyond a century give no date worth showing, and from some point on no date at all.
const lifetime: Check = (value) => {
  if (typeof value !== "number" || !Number.isFinite(value)) return "is not a number";
  return Math.abs(value) > answerLimits.lifetimeDays ? `is not a number of days within ${answerLimits.lifetimeDays}` : null;
};

// The members that the program reads and copies, by the type and size they must have. null
// stands for a missing member; `enable_telemetry` counts by its truth.
const nacMembers: [string, Check][] = [
  ["ssid", ssid],
  ["identity", text(answerLimits.name)],
  ["name", text(answerLimits.name)],
  ["signed_cert", text(answerLimits.certificate)],
  ["nac_server_cert", text(answerLimits.certificate)],
  ["additional_cacerts", certificates],
  ["eap_type", text(answerLimits.eapType)],
  ["cert_expire_time", lifetime],
  ["logo", text(answerLimits.logo)],
];

// A number beyond what a double holds parses as Infinity, which JSON.stringify writes as null: the
// profile would keep another identifier than the one the service sent. The answer's depth is
// bounded before it is parsed, so the walk is too.
const holdsNonFinite = (value: unknown): boolean => {
  if (typeof value === "number") return !Number.isFinite(value);
  if (Array.isArray(value)) return value.some(holdsNonFinite);
  return isObject(value) && Object.values(value).some(holdsNonFinite);
};

const present = (record: Record<string, unknown>, member: string) => record[member] !== undefined && record[member] !== null;

/**
 * Why the parsed enrollment answer cannot be used, or null when it can. null is no answer at all
 * and a `nac` that is no object counts as none: both take the road of an answer without them.
 */
export function userDataFault(answer: unknown): string | null {
  if (answer === null) return null;
  if (!isObject(answer)) return "the answer is not a JSON object";
  if (present(answer, "org_name")) {
    const fault = text(answerLimits.name)(answer.org_name);
    if (fault) return `org_name ${fault}`;
  }
  if (present(answer, "org_id") && JSON.stringify(answer.org_id).length > answerLimits.orgIdJson)
    return `org_id is longer than ${answerLimits.orgIdJson} characters as JSON`;
  if (holdsNonFinite(answer.org_id)) return "org_id holds a number that is not finite";
  const nac = answer.nac;
  if (!isObject(nac)) return null;
  for (const [member, check] of nacMembers) {
    const fault = present(nac, member) ? check(nac[member]) : null;
    if (fault) return `nac.${member} ${fault}`;
  }
  return null;
}

/**
 * The answer parsed from the enrollment service's body, or why it cannot be used. A body that is
 * no JSON fails with the parser's own error.
 */
export function parseUserData(body: string): { userData: UserData | null } | { fault: string } {
  if (jsonDepthExceeds(body, answerLimits.depth)) return { fault: `the answer nests deeper than ${answerLimits.depth} levels` };
  const answer: unknown = JSON.parse(body);
  const fault = userDataFault(answer);
  return fault === null ? { userData: answer as UserData | null } : { fault };
}
