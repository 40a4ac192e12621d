import { invoke, transformCallback, unregisterCallback } from "./host";

export interface HttpRequestInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
  signal?: AbortSignal;
}

interface SendAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

type BodyMessage = { chunk: string } | { end: true; length?: unknown };

// The largest body the host holds (HttpService::max_body_size), and so the largest start of one
// it is asked for.
const MAX_BODY_SIZE = 16 * 1024 * 1024;

/** The start of a body and the length of the whole. */
export interface FirstBytes {
  bytes: Uint8Array;
  length: number;
}

/**
 * An answer whose status and headers have come; its body waits in the host until one of the
 * readers below asks for it, once.
 */
export class HttpResponse {
  readonly ok: boolean;
  private read = false;

  constructor(
    readonly status: number,
    readonly statusText: string,
    readonly url: string,
    readonly headers: [string, string][],
    private readonly bodyId: number,
  ) {
    this.ok = status >= 200 && status < 300;
  }

  /** The first header of that name (names compare case-insensitively), or null. */
  header(name: string): string | null {
    const wanted = name.toLowerCase();
    return this.headers.find(([key]) => key.toLowerCase() === wanted)?.[1] ?? null;
  }

  /** The whole body. */
  async bytes(): Promise<Uint8Array> {
    return (await this.readOnce(null)).bytes;
  }

  async text(): Promise<string> {
    return new TextDecoder("utf-8").decode(await this.bytes());
  }

  async json<T = unknown>(): Promise<T> {
    return JSON.parse(await this.text()) as T;
  }

  /**
   * At most the body's first `limit` bytes, and the length of the whole: the host sends only the
   * pieces that hold them, and tells the length; the rest of the body never reaches the page.
   */
  async firstBytes(limit: number): Promise<FirstBytes> {
    return this.readOnce(Math.min(Math.max(0, Math.floor(limit) || 0), MAX_BODY_SIZE));
  }

  private async readOnce(limit: number | null): Promise<FirstBytes> {
    if (this.read) throw "the body has already been read";
    this.read = true;
    return readBody(this.bodyId, limit);
  }
}

// The byte length of a piece in base64 as the host writes it: whole groups of four, "=" to pad.
function base64Length(text: string): number {
  if (text.length % 4 !== 0) throw "the host sent a body piece that is not base64";
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  return (text.length / 4) * 3 - padding;
}

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function concat(chunks: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

// The whole body when `limit` is null.
async function readBody(rid: number, limit: number | null): Promise<FirstBytes> {
  const keep = limit ?? Infinity;
  const chunks: Uint8Array[] = [];
  let kept = 0;
  let length = 0;
  // Messages carry their index; keep them in that order even if one overtakes another.
  const pending = new Map<number, BodyMessage>();
  let next = 0;
  // The answer to the call and the channel's messages travel apart: the body is whole only once
  // the end message has come too.
  let ended!: () => void;
  let failed!: (reason: unknown) => void;
  const end = new Promise<void>((resolve, reject) => ([ended, failed] = [resolve, reject]));
  // Settled when the call fails first: nothing waits for it then.
  end.catch(() => undefined);
  const take = (message: BodyMessage) => {
    if (!("chunk" in message)) {
      if (limit === null) return ended();
      const told = message.length;
      if (typeof told !== "number" || !Number.isSafeInteger(told) || told < length) {
        throw "the host sent no length of the body";
      }
      length = told;
      return ended();
    }
    if (typeof message.chunk !== "string") throw "the host sent a body piece that is not base64";
    const size = base64Length(message.chunk);
    length += size;
    // Only the groups of four characters that hold the bytes kept are decoded.
    const wanted = Math.min(size, keep - kept);
    if (wanted <= 0) return;
    const piece = decodeBase64(wanted === size ? message.chunk : message.chunk.slice(0, Math.ceil(wanted / 3) * 4));
    chunks.push(piece.length > wanted ? piece.subarray(0, wanted) : piece);
    kept += wanted;
  };
  const channel = transformCallback((value) => {
    try {
      const { index, message } = value as { index: number; message: BodyMessage };
      pending.set(index, message);
      for (let m = pending.get(next); m !== undefined; m = pending.get(next)) {
        pending.delete(next++);
        take(m);
      }
    } catch (error) {
      failed(error);
    }
  });
  try {
    await invoke("plugin:http|fetch_read_body", limit === null ? { rid, streamChannel: channel } : { rid, streamChannel: channel, limit });
    await end;
  } finally {
    unregisterCallback(channel);
  }
  return { bytes: concat(chunks), length };
}

/**
 * A fetch through the host's HTTP client; rejects with the host's error text. It answers once the
 * status and headers have come; the body is read when the answer's readers ask for it.
 */
export async function fetch(url: string, init: HttpRequestInit = {}): Promise<HttpResponse> {
  const { method = "GET", headers = {}, body, signal } = init;
  if (signal?.aborted) throw "Request cancelled";
  const data = body === undefined ? null : Array.from(typeof body === "string" ? new TextEncoder().encode(body) : body);
  const rid = await invoke<number>("plugin:http|fetch", {
    clientConfig: { method, url, headers: Object.entries(headers), data },
  });
  const cancel = () => void invoke("plugin:http|fetch_cancel", { rid }).catch(() => undefined);
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    const answer = await invoke<SendAnswer>("plugin:http|fetch_send", { rid });
    return new HttpResponse(answer.status, answer.statusText, answer.url, answer.headers, answer.rid);
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
}
