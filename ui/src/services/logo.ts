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

/**
 * Takes a logo that the window would not draw out of the record (an answer's nac, a stored
 * profile), with a line that says why: every page then shows the default logo, and no profile
 * stores it. A logo of null goes too, silently.
 */
export async function dropUndrawableLogo(record: { logo?: string | null }): Promise<void> {
  if (record.logo === undefined) return;
  const refusal = record.logo === null ? null : logoRefusal(record.logo);
  if (refusal !== null) await uiLogger.warn(`The organization's logo is not shown, the default logo is: its address is ${refusal}`);
  if (record.logo === null || refusal !== null) delete record.logo;
}
