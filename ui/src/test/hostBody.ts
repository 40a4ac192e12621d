// "plugin:http|fetch_read_body" as the host's HTTP service answers it: the body in pieces of
// 64 KiB in base64 and then the end; given `limit`, only the pieces that hold the first `limit`
// bytes, and the whole length with the end.
import type { FakeHost } from "./fakeHost";

export const BODY_PIECE = 64 * 1024;
const MAX_BODY_SIZE = 16 * 1024 * 1024;

export interface ReadBodyArgs {
  rid: number;
  streamChannel: number;
  limit?: unknown;
}

/** Streams the body over the call's channel; what the call answers. */
export function streamBody(h: FakeHost, args: ReadBodyArgs, body: Uint8Array): Promise<null> {
  const { limit } = args;
  if (limit !== undefined && limit !== null && !(Number.isInteger(limit) && (limit as number) >= 0 && (limit as number) <= MAX_BODY_SIZE)) {
    return Promise.reject(`invalid args \`limit\` for command \`fetch_read_body\`: expected a whole number of bytes from 0 to ${MAX_BODY_SIZE}`);
  }
  const limited = typeof limit === "number";
  const sent = limited ? Math.min(body.length, Math.ceil(limit / BODY_PIECE) * BODY_PIECE) : body.length;
  let index = 0;
  for (let at = 0; at < sent; at += BODY_PIECE) {
    const chunk = Buffer.from(body.buffer, body.byteOffset + at, Math.min(BODY_PIECE, sent - at)).toString("base64");
    h.callback(args.streamChannel, { index: index++, message: { chunk } });
  }
  h.callback(args.streamChannel, { index, message: limited ? { end: true, length: body.length } : { end: true } });
  return Promise.resolve(null);
}
