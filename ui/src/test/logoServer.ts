// Logos behind "plugin:http|fetch", as the host's HTTP service answers them: by address, a status
// and a body, or a rejection with the host's text. Any other address is refused as outside the
// HTTP scope.
import type { FakeHost } from "./fakeHost";
import { streamBody, type ReadBodyArgs } from "./hostBody";

export type LogoAnswer = { status?: number; contentType?: string; body: Uint8Array | string } | { failure: string };

export const bytesOf = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));

/** A PNG's signature and the start of its header: enough for the magic number. */
export const PNG_BYTES = bytesOf("\x89PNG\r\n\x1a\n\0\0\0\rIHDR");
export const SVG_TEXT = '<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>';

/** Answers the logo fetches; answers the addresses asked for, in order. */
export function serveLogos(host: FakeHost, logos: Record<string, LogoAnswer>): string[] {
  const asked: string[] = [];
  const requests = new Map<number, string>();
  let next = 100;
  host.on("plugin:http|fetch", (args: { clientConfig: { url: string } }) => {
    const url = args.clientConfig.url;
    asked.push(url);
    const answer = logos[url];
    if (answer === undefined) return Promise.reject(`url not allowed on the configured scope: ${url}`);
    if ("failure" in answer) return Promise.reject(answer.failure);
    requests.set(++next, url);
    return next;
  });
  host.on("plugin:http|fetch_send", (args: { rid: number }) => {
    const url = requests.get(args.rid)!;
    const answer = logos[url] as Exclude<LogoAnswer, { failure: string }>;
    const status = answer.status ?? 200;
    return { status, statusText: status === 200 ? "OK" : "Not Found", url, headers: [["content-type", answer.contentType ?? "image/png"]], rid: args.rid };
  });
  host.on("plugin:http|fetch_read_body", (args: ReadBodyArgs, _o: unknown, h: FakeHost) => {
    const answer = logos[requests.get(args.rid)!] as Exclude<LogoAnswer, { failure: string }>;
    return streamBody(h, args, typeof answer.body === "string" ? bytesOf(answer.body) : answer.body);
  });
  return asked;
}
