/** The one claim of the enrollment token that the client reads. */
export interface JwtClaims {
  email?: unknown;
}

/**
 * The token's payload claims, or null when the payload cannot be read. The signature is not
 * checked (the enrollment service checks the token) and may be missing.
 */
export function decodeJwtPayload(token: string): JwtClaims | null {
  const parts = token.split(".");
  if (parts.length < 2) return null;
  let payload = parts[1].replace(/-/g, "+").replace(/_/g, "/");
  const remainder = payload.length % 4;
  if (remainder === 1) return null;
  if (remainder === 2) payload += "==";
  else if (remainder === 3) payload += "=";

  let value: unknown;
  try {
    // atob skips ASCII white space and throws on anything else outside the alphabet.
    const binary = atob(payload);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    value = JSON.parse(new TextDecoder("utf-8").decode(bytes));
  } catch {
    return null;
  }
  if (value === null) return null;
  const email = (value as { email?: unknown }).email;
  return email ? { email } : {};
}
