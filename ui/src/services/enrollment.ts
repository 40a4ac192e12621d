import { fetch, type HttpResponse } from "../bridge/http";
import { uiLogger } from "../infra/logger";
import { messageOf } from "../infra/errors";
import { CertificateService } from "./certificate";
import { NetworkProfileService, type NetworkProfile } from "./networkProfile";
import { decodeJwtPayload } from "./jwt";
import { nacOf, parseUserData, type UserData } from "./userData";
import { dropUndrawableLogo } from "./logo";
import { CUT_MARGIN, maskToken, maskTokenBefore } from "./tokenMask";

/** The body of the enrollment request. */
export interface EnrollmentRequest {
  device_id: string;
  csr: string;
}

const DAY_MS = 86_400_000;
const DEFAULT_LIFETIME_DAYS = 365;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** "Mar 5, 2026", in local time. */
export function usShortDate(date: Date): string {
  return `${MONTHS[date.getMonth()]} ${date.getDate()}, ${date.getFullYear()}`;
}

/** "Mar 5, 2025, 3:07 PM", in local time, with an ordinary blank before AM or PM. */
export function usShortDateTime(date: Date): string {
  const hours = date.getHours();
  const minutes = String(date.getMinutes()).padStart(2, "0");
  return `${usShortDate(date)}, ${hours % 12 || 12}:${minutes} ${hours < 12 ? "AM" : "PM"}`;
}

// What this page load's requests sent and made, by the answer they got: the profile names the
// UUID that the certificate names, and the key made with the request waits here beside its answer
// for the Wi-Fi step, since nothing is stored before that step.
const madeFor = new WeakMap<object, { deviceId: string; privateKey: string }>();

// A refused answer's body is logged for its first 64 KiB; the host holds up to 16 MiB, and the
// rest is only counted. The bytes past them that the mask must see for a spelling of the token
// that the cut goes through are kept too: a UTF-16 unit of the text takes at most 4 bytes.
const SHOWN_BYTES = 64 * 1024;
const KEPT_BYTES = SHOWN_BYTES + 4 * CUT_MARGIN;

/** A refused answer's body as its log line shows it: masked, and cut when it is long. */
async function refusedBody(response: HttpResponse, token: string): Promise<string> {
  const { bytes, length } = await response.firstBytes(KEPT_BYTES);
  if (length <= SHOWN_BYTES) return maskToken(new TextDecoder().decode(bytes), token);
  // A character that the cut goes through goes with the bytes that are not shown.
  const decoder = new TextDecoder();
  const shown = decoder.decode(bytes.subarray(0, SHOWN_BYTES), { stream: true });
  const text = shown + decoder.decode(bytes.subarray(SHOWN_BYTES));
  return `${maskTokenBefore(text, token, shown.length)} (only the first ${SHOWN_BYTES} of ${length} bytes are shown)`;
}

/** The exchange with the enrollment service and the profile record made from its answer. */
export class EnrollmentService {
  private readonly certificateService = new CertificateService();
  private readonly networkProfileService = new NetworkProfileService();

  /**
   * The answer of the enrollment service, or null when it answered JSON null. Nothing is stored
   * here: the key waits in memory for the Wi-Fi step, so a failed enrollment leaves the installed
   * key, certificates and connection as they were.
   */
  async fetchUserProfile(enrollmentUrl: string, token: string): Promise<UserData | null> {
    try {
      const clientUUID = await this.getClientUUID();
      const claims = decodeJwtPayload(token);
      if (!claims?.email) throw new Error("Invalid JWT token - email not found");
      const { csr, privateKey } = await this.certificateService.generateCSR(clientUUID, String(claims.email));

      const body: EnrollmentRequest = { device_id: clientUUID, csr };
      const response = await fetch(new URL(enrollmentUrl).href, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(body),
      });
      if (!response.ok) {
        await uiLogger.error(`Enrollment failed: ${response.status} - ${await refusedBody(response, token)}`);
        throw new Error(`Enrollment failed: ${response.status} ${response.statusText}`);
      }
      // Checked before any page stores or configures anything from it.
      const parsed = parseUserData(await response.text());
      if ("fault" in parsed) throw new Error(`Enrollment failed: invalid answer: ${parsed.fault}`);
      const userData = parsed.userData;
      if (userData === null) return null;
      const nac = nacOf(userData);
      if (nac) await dropUndrawableLogo(nac);
      madeFor.set(userData, { deviceId: clientUUID, privateKey });
      return userData;
    } catch (error) {
      await uiLogger.error(`Enrollment failed: ${maskToken(messageOf(error), token)}`);
      throw error;
    }
  }

  /**
   * The private key made for the answer when this page load's request got it, else null: a key
   * stored for another answer would not pair with its certificate.
   */
  async getPrivateKey(userData?: UserData | null): Promise<string | null> {
    return (userData && madeFor.get(userData)?.privateKey) ?? null;
  }

  /** The stored profile's UUID, else a new random one at each call. */
  async getClientUUID(): Promise<string> {
    const uuid = (await this.networkProfileService.loadProfile())?.uuid;
    if (uuid !== undefined && uuid !== "") return uuid;
    return crypto.randomUUID();
  }

  /** The profile record for the answer, or null when it has no `nac` or no `org_id`. */
  async createNetworkProfile(userData: UserData | null): Promise<NetworkProfile | null> {
    const nac = nacOf(userData);
    if (!userData || !nac || !userData.org_id) return null;
    // A first enrollment stores no profile before this point: take the UUID that was sent.
    const uuid = madeFor.get(userData)?.deviceId ?? (await this.getClientUUID());
    const now = Date.now();
    const lifetimeDays = Number(nac.cert_expire_time) || DEFAULT_LIFETIME_DAYS;
    const profile: NetworkProfile = {
      uuid,
      orgId: userData.org_id,
      orgName: userData.org_name || "",
      identity: nac.identity || "",
      name: nac.name || "",
      expiredOn: usShortDate(new Date(now + lifetimeDays * DAY_MS)),
      lastUpdatedOn: usShortDateTime(new Date(now)),
      wiFi: { ssid: nac.ssid || "", authType: nac.eap_type ? String(nac.eap_type).toUpperCase() : "WPA2" },
      telemetryEnabled: Boolean(nac.enable_telemetry),
    };
    if (typeof nac.logo === "string") profile.logo = nac.logo;
    return profile;
  }
}
