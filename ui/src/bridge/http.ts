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

type BodyMessage = { chunk: string } | { end: true };

/** A finished response: the whole body has been read when fetch answers. */
export class HttpResponse {
  readonly ok: boolean;

  constructor(
    readonly status: number,
    readonly statusText: string,
    readonly url: string,
    readonly headers: [string, string][],
    private readonly body: Uint8Array,
  ) {
    this.ok = status >= 200 && status < 300;
  }

  /** The first header of that name (names compare case-insensitively), or null. */
  header(name: string): string | null {
    const wanted = name.toLowerCase();
    return this.headers.find(([key]) => key.toLowerCase() === wanted)?.[1] ?? null;
  }

  bytes(): Uint8Array {
    return this.body.slice();
  }

  async text(): Promise<string> {
    return new TextDecoder("utf-8").decode(this.body);
  }

  async json<T = unknown>(): Promise<T> {
    return JSON.parse(await this.text()) as T;
  }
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

async function readBody(rid: number): Promise<Uint8Array> {
  const chunks: Uint8Array[] = [];
  // Messages carry their index; keep them in that order even if one overtakes another.
  const pending = new Map<number, BodyMessage>();
  let next = 0;
  // The answer to the call and the channel's messages travel apart: the body is whole only once
  // the end message has come too.
  let ended!: () => void;
  const end = new Promise<void>((resolve) => (ended = resolve));
  const channel = transformCallback((value) => {
    const { index, message } = value as { index: number; message: BodyMessage };
    pending.set(index, message);
    for (let m = pending.get(next); m !== undefined; m = pending.get(next)) {
      pending.delete(next++);
      if ("chunk" in m) chunks.push(decodeBase64(m.chunk));
      else ended();
    }
  });
  try {
    await invoke("plugin:http|fetch_read_body", { rid, streamChannel: channel });
    await end;
  } finally {
    unregisterCallback(channel);
  }
  return concat(chunks);
}

/** A fetch through the host's HTTP client; rejects with the host's error text. */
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
    const content = await readBody(answer.rid);
    return new HttpResponse(answer.status, answer.statusText, answer.url, answer.headers, content);
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
}
