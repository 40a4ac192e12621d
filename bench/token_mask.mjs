// The token mask and a refused answer's body, timed on the user interface's own TypeScript (loaded
// through Vite, as the tests load it):
//
// - maskToken on 16 MiB texts: escapes everywhere with and without the token in every spelling,
//   plain text with and without it, and a signature of one letter in a body of that letter;
// - a refused answer of 16 MiB read as the page reads it, its pieces of 64 KiB coming one per
//   task from a stand-in host as the real host sends them (for the start alone, the two pieces
//   that hold it): the time of the read, the longest piece, and what comes after the end
//   (decoding and masking the start that the line shows), against reading the whole body and
//   masking all of it.
//
// Usage: node bench/token_mask.mjs [ROUNDS]   (after `make test` or `cd ui && npm ci`)

import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";

const ui = fileURLToPath(new URL("../ui/", import.meta.url));
const require = createRequire(`${ui}package.json`);
const { createServer } = await import(pathToFileURL(require.resolve("vite")).href);

const rounds = Math.max(1, Number(process.argv[2] ?? 3) || 3);
const MiB = 1024 * 1024;
const PIECE = 64 * 1024;

const vite = await createServer({
  configFile: false,
  root: ui,
  logLevel: "error",
  appType: "custom",
  server: { middlewareMode: true, hmr: false, ws: false },
});

function summary(name, samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const median = sorted[Math.floor((sorted.length - 1) / 2)];
  console.log(`${name}: median ${median.toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms (${sorted.length} rounds)`);
}

function time(run) {
  const started = performance.now();
  const result = run();
  return [performance.now() - started, result];
}

const b64url = (text) => Buffer.from(text).toString("base64url");
const header = b64url(JSON.stringify({ alg: "RS256", typ: "JWT" }));
const payload = b64url(JSON.stringify({ email: "ann@quenby.example", sub: "Nn-TJUGT", iat: 1752687074 }));
const signature = b64url(Buffer.from(Array.from({ length: 256 }, (_, i) => (i * 73 + 11) & 0xff)));
const jwt = `${header}.${payload}.${signature}`;
// A signature that holds what a link must escape, as the link holds it.
const awkward = `${header}.${payload}.${signature.slice(0, 32)}%2Fx%20y%C3%A9%25%2Bz%E5%AD%97`;
const logical = decodeURIComponent(awkward);

const hex = (unit, digits) => unit.toString(16).padStart(digits, "0");
const units = (text) => [...text].flatMap((ch) => [...Array(ch.length).keys()].map((k) => ch.charCodeAt(k)));
const spellings = [
  logical,
  awkward,
  awkward.replace(/%[0-9A-F]{2}/g, (escape) => escape.toLowerCase()),
  encodeURIComponent(logical).replace(/%20/g, "+"),
  encodeURIComponent(encodeURIComponent(logical)),
  JSON.stringify(logical).slice(1, -1).replace(/\//g, "\\/"),
  units(logical).map((u) => `\\u${hex(u, 4)}`).join(""),
  units(logical).map((u) => `%5Cu${hex(u, 4)}`).join(""),
  [...Buffer.from(logical)].map((b) => `%${hex(b, 2)}`).join(""),
];
const spelled = spellings.join(" ");
const masks = spellings.map(() => "***").join(" ");

const filler = String.raw`{"path":"a\/b%2Fc+d","note":"caf\u00e9 %c3%a9"},`;
const fill = filler.repeat(Math.floor((16 * MiB - 2 * spelled.length) / filler.length / 2));
const line = "<p>Forbidden: this device is not enrolled</p>\n";
const page = line.repeat(Math.floor((16 * MiB) / 2 / line.length));
const repeating = `${header}.${payload}.${"a".repeat(8192)}`;

const { maskToken, maskTokenBefore, CUT_MARGIN } = await vite.ssrLoadModule("/src/services/tokenMask.ts");

const cases = [
  { name: "escapes and the token in every spelling", token: awkward, text: `${spelled}${fill}${spelled}${fill}`, masked: `${masks}${fill}${masks}${fill}` },
  { name: "escapes and no token", token: awkward, text: `${fill}${fill}`, masked: `${fill}${fill}` },
  { name: "no escapes and the token twice", token: jwt, text: `${page}${jwt}${page}${jwt}`, masked: `${page}***${page}***` },
  { name: "no escapes and no token", token: jwt, text: `${page}${page}`, masked: `${page}${page}` },
  { name: "one letter that the token's signature repeats", token: repeating, text: "a".repeat(16 * MiB), masked: "***" },
  { name: "runs of that letter a letter shorter than the signature", token: repeating, text: `${"a".repeat(8191)}b`.repeat(2048), masked: `${"a".repeat(8191)}b`.repeat(2048) },
];
for (const { name, token, text, masked } of cases) {
  const samples = [];
  for (let round = 0; round < rounds; round++) {
    const [ms, result] = time(() => maskToken(text, token));
    if (result !== masked) throw new Error(`maskToken gave a wrong text for ${name}`);
    samples.push(ms);
  }
  summary(`maskToken, ${(text.length / MiB).toFixed(1)} MiB holding ${name}`, samples);
}

// The refused answer: the token in every spelling at the start, escapes throughout, and an echo
// that the cut at 64 KiB goes through.
const across = spellings.at(-1);
const head = `${spelled} `;
const beforeCut = `${head}${filler.repeat(Math.floor((PIECE - across.length / 2 - head.length) / filler.length))}`;
const body = Buffer.from(`${beforeCut}${across}${filler.repeat(Math.ceil((16 * MiB - beforeCut.length) / filler.length))}`).subarray(0, 16 * MiB);
const pieces = [];
for (let at = 0; at < body.length; at += PIECE) pieces.push(body.subarray(at, at + PIECE).toString("base64"));

// The host's side of the bridge: each piece comes in a task of its own.
let longestPiece = 0;
const callbacks = new Map();
globalThis.window = {
  __TESSALY__: {
    transformCallback(fn) {
      const id = callbacks.size + 1;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    async invoke(cmd, args) {
      if (cmd === "plugin:http|fetch") return 1;
      if (cmd === "plugin:http|fetch_send") return { status: 403, statusText: "Forbidden", url: "https://h.tessaly.cloud/", headers: [], rid: 2 };
      if (cmd !== "plugin:http|fetch_read_body") throw `no ${cmd} here`;
      const send = (index, message) =>
        new Promise((resolve) =>
          setImmediate(() => {
            const [ms] = time(() => callbacks.get(args.streamChannel)({ index, message }));
            longestPiece = Math.max(longestPiece, ms);
            resolve();
          }),
        );
      // Given a limit, only the pieces that hold that start, and the whole length with the end.
      const limited = typeof args.limit === "number";
      const count = limited ? Math.min(pieces.length, Math.ceil(args.limit / PIECE)) : pieces.length;
      for (let index = 0; index < count; index++) await send(index, { chunk: pieces[index] });
      await send(count, limited ? { end: true, length: body.length } : { end: true });
      return null;
    },
  },
};
const { fetch } = await vite.ssrLoadModule("/src/bridge/http.ts");

// As the enrollment service reads a refused answer: the first 64 KiB shown, the margin kept.
const SHOWN = 64 * 1024;
const KEPT = SHOWN + 4 * CUT_MARGIN;
const roads = {
  async cut(response) {
    const { bytes, length } = await response.firstBytes(KEPT);
    return () => {
      const decoder = new TextDecoder();
      const shown = decoder.decode(bytes.subarray(0, SHOWN), { stream: true });
      const text = shown + decoder.decode(bytes.subarray(SHOWN));
      return `${maskTokenBefore(text, awkward, shown.length)} (only the first ${SHOWN} of ${length} bytes are shown)`;
    };
  },
  async whole(response) {
    const bytes = await response.bytes();
    return () => maskToken(new TextDecoder().decode(bytes), awkward);
  },
};
for (const [road, read] of Object.entries(roads)) {
  const [reads, longest, after] = [[], [], []];
  for (let round = 0; round < rounds; round++) {
    longestPiece = 0;
    const started = performance.now();
    const finish = await read(await fetch("https://h.tessaly.cloud/"));
    reads.push(performance.now() - started);
    longest.push(longestPiece);
    const [ms, text] = time(finish);
    if (road === "cut" && !text.startsWith(`${masks} ${filler}`)) throw new Error("the cut road gave a wrong text");
    after.push(ms);
  }
  const name = road === "cut" ? "the first 64 KiB, the rest left in the host" : "the whole body";
  summary(`refused 16 MiB, ${name}: the read`, reads);
  summary(`refused 16 MiB, ${name}: the longest piece`, longest);
  summary(`refused 16 MiB, ${name}: decoding and masking after the end`, after);
}

await vite.close();
