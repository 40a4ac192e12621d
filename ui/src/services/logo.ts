import { fetch } from "../bridge/http";
import { uiLogger } from "../infra/logger";

// An SVG image is a program: a few kilobytes whose groups each use the one below ten times take
// the web process to gigabytes. The window draws an organisation's logo only as a raster image in
// the address itself or from an https address.
const RASTER_DATA = /^data:image\/(?:png|jpeg|gif|webp);base64,[A-Za-z0-9+/]+={0,2}$/i;

/** Why the window does not draw this logo address, or null when it does. */
export function logoRefusal(logo: string): string | null {
  if (logo.slice(0, 5).toLowerCase() === "data:") {
    return RASTER_DATA.test(logo) ? null : "a data address that is not a base64 PNG, JPEG, GIF or WebP image";
  }
  let url: URL;
  try {
    url = new URL(logo);
  } catch {
    return "not an address";
  }
  return url.protocol === "https:" ? null : `an address of the scheme ${url.protocol.slice(0, -1)}`;
}

async function notShown(reason: string): Promise<null> {
  try {
    await uiLogger.warn(`The organization's logo is not shown, the default logo is: ${reason}`);
  } catch {
    // The line is lost; the default logo shows all the same.
  }
  return null;
}

/**
 * Takes a logo that the window would not draw out of the record (an answer's nac, a stored
 * profile), with a line that says why: every page then shows the default logo, and no profile
 * stores it. A logo of null goes too, silently.
 */
export async function dropUndrawableLogo(record: { logo?: string | null }): Promise<void> {
  if (record.logo === undefined) return;
  const refusal = record.logo === null ? null : logoRefusal(record.logo);
  if (refusal !== null) await notShown(`its address is ${refusal}`);
  if (record.logo === null || refusal !== null) delete record.logo;
}

/**
 * The most bytes of a logo fetched from an https address: as much as an enrollment answer may
 * carry in the logo's address itself, and many times what a logo drawn at 217 by 150 pixels needs.
 */
export const logoBytesLimit = 1024 * 1024;

export type ImageType = "png" | "jpeg" | "gif" | "webp";

const startsWith = (bytes: Uint8Array, at: number, signature: string) =>
  bytes.length >= at + signature.length && [...signature].every((c, i) => bytes[at + i] === c.charCodeAt(0));

/** The raster format whose magic number the bytes begin with, or null for anything else. */
export function imageTypeOf(bytes: Uint8Array): ImageType | null {
  if (startsWith(bytes, 0, "\x89PNG\r\n\x1a\n")) return "png";
  if (startsWith(bytes, 0, "\xff\xd8\xff")) return "jpeg";
  if (startsWith(bytes, 0, "GIF87a") || startsWith(bytes, 0, "GIF89a")) return "gif";
  if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP")) return "webp";
  return null;
}

function base64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let at = 0; at < bytes.length; at += 0x8000) {
    parts.push(String.fromCharCode(...bytes.subarray(at, at + 0x8000)));
  }
  return btoa(parts.join(""));
}

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// WebKit takes an image's type from the server's Content-Type, so an https logo is never handed
// to it: its bytes come through the host's HTTP client (and its scope), and only a raster image
// by its own magic number is drawn, as a data address of that type.
async function fetchLogo(address: string): Promise<string | null> {
  let bytes: Uint8Array;
  try {
    const response = await fetch(address);
    if (!response.ok) return notShown(`its image could not be fetched: the server answered ${response.status}`);
    // The host holds up to 16 MiB: a logo past the bound is refused by its length, unsent.
    const start = await response.firstBytes(logoBytesLimit + 1);
    if (start.length > logoBytesLimit) return notShown(`its image is larger than ${logoBytesLimit} bytes`);
    bytes = start.bytes;
  } catch (error) {
    return notShown(`its image could not be fetched: ${failureText(error)}`);
  }
  const type = imageTypeOf(bytes);
  if (type === null) return notShown("its image is not a PNG, JPEG, GIF or WebP image");
  return `data:image/${type};base64,${base64(bytes)}`;
}

// What the window draws for each logo address in this page's life: a data address, or null for
// the default logo. Each address is looked at, and fetched, once.
const settled = new Map<string, string | null>();
const pending = new Map<string, Promise<string | null>>();

// The host loads the page so after its web process has ended: a logo may have been the cause.
const defaultLogoOnly = () => new URLSearchParams(location.search).get("logo") === "default";

/**
 * What the window draws for the logo address when that is known without waiting: a data
 * address, or null for the default logo; undefined until `loadLogo` has settled it.
 */
export function knownLogo(address: string): string | null | undefined {
  if (settled.has(address)) return settled.get(address);
  if (defaultLogoOnly() || address.slice(0, 5).toLowerCase() !== "data:") return undefined;
  return logoRefusal(address) === null ? address : undefined;
}

/** Settles what the window draws for the logo address (see `knownLogo`); never fails. */
export function loadLogo(address: string): Promise<string | null> {
  const known = knownLogo(address);
  if (known !== undefined) return Promise.resolve(known);
  let load = pending.get(address);
  if (load === undefined) {
    const refusal = logoRefusal(address);
    if (defaultLogoOnly()) load = notShown("the page was loaded again after its web process ended");
    else if (refusal !== null) load = notShown(`its address is ${refusal}`);
    else load = fetchLogo(address);
    load = load.then((shown) => {
      settled.set(address, shown);
      pending.delete(address);
      return shown;
    });
    pending.set(address, load);
  }
  return load;
}

/** The window could not decode the logo drawn for this address: the default logo from now on. */
export async function logoUndecodable(address: string): Promise<void> {
  // Only an organisation's logo that shows: the default logo stands already.
  const shown = knownLogo(address);
  if (shown === null || shown === undefined) return;
  settled.set(address, null);
  await notShown("its image cannot be decoded");
}
