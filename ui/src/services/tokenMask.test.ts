import { describe, expect, it } from "vitest";
import { tokenFor } from "../test/onboardingHost";
import { CUT_MARGIN, maskToken, maskTokenBefore } from "./tokenMask";
import echoed from "./tokenMask.cases.json";

describe("maskToken", () => {
  // A token as a link gives it: header, payload and a signature holding escapes.
  const JWT = `${tokenFor({ email: "ann@quenby.example" })}S1G%41x%2Fy`;
  const [header, payload] = JWT.split(".");
  const cases: { name: string; text: string; token: string; masked: string }[] = [
    { name: "as given", text: "at https://h/api/v1/mobile/enroll/abc.def: refused", token: "abc.def", masked: "at https://h/api/v1/mobile/enroll/***: refused" },
    { name: "each time", text: "twice abc and abc", token: "abc", masked: "twice *** and ***" },
    { name: "given and decoded", text: "encoded a%20b and a b", token: "a%20b", masked: "encoded *** and ***" },
    { name: "given and encoded", text: "raw ü and encoded %C3%BC", token: "ü", masked: "raw *** and encoded ***" },
    {
      name: "normalised, unreserved escapes decoded (the reported line)",
      text: `Enrollment failed: error sending request for url (https://h.tessaly.cloud/api/v1/mobile/enroll/${JWT.replace("%41", "A")})`,
      token: JWT,
      masked: "Enrollment failed: error sending request for url (https://h.tessaly.cloud/api/v1/mobile/enroll/***)",
    },
    { name: "normalised, other escapes in capitals", text: "url /enroll/a~b%2Fc", token: "a%7eb%2fc", masked: "url /enroll/***" },
    { name: "fully decoded", text: `url /enroll/${JWT.replace("%41", "A").replace("%2F", "/")}`, token: JWT, masked: "url /enroll/***" },
    { name: "encoded once more", text: `url /enroll/${JWT.replace(/%/g, "%25")}`, token: JWT, masked: "url /enroll/***" },
    { name: "decoded where an escape is no UTF-8", text: "url /enroll/a/b%FF", token: "a%2Fb%FF", masked: "url /enroll/***" },
    { name: "with a lone surrogate, which has no encoded form", text: "url /enroll/a\uD800b", token: "a\uD800b", masked: "url /enroll/***" },
    { name: "an empty token", text: "nothing to hide", token: "", masked: "nothing to hide" },
    // The reported leaks: a 403 body that echoes the token in a spelling of its own.
    { name: "with lower-case escapes", text: `{"token":"${JWT.replace("%2F", "%2f")}"}`, token: JWT, masked: '{"token":"***"}' },
    { name: "with + for a blank", text: "token a+b%2Fc refused", token: "a%20b%2Fc", masked: "token *** refused" },
    { name: "as a JSON string with \\/", text: String.raw`{"url":"https:\/\/h\/enroll\/a\/b"}`, token: "a%2Fb", masked: String.raw`{"url":"https:\/\/h\/enroll\/***"}` },
    { name: "as a JSON string with \\u escapes", text: String.raw`{"token":"zo\u00eb\u00E9"}`, token: "zo%C3%AB%c3%a9", masked: '{"token":"***"}' },
    { name: "in a text that only shares a short piece", text: "api/v1 refused", token: "v1.abcdefghijk", masked: "api/v1 refused" },
    // JSON escapes that show only once a round has read the percent escapes, and the other way.
    { name: "as JSON escapes spelled in percent escapes", text: "token caf%5Cu00e9-cr%5Cu00e8me refused", token: "caf%C3%A9-cr%C3%A8me", masked: "token *** refused" },
    { name: "as percent escapes spelled in JSON escapes", text: String.raw`{"token":"caf\u0025C3\u0025A9"}`, token: "caf%C3%A9", masked: '{"token":"***"}' },
    {
      name: "whole, every character a JSON escape spelled in percent escapes",
      text: `{"error":"refused","token":"${[...decodeURIComponent(JWT)].map((ch) => `%5Cu${ch.charCodeAt(0).toString(16).padStart(4, "0")}`).join("")}"}`,
      token: JWT,
      masked: '{"error":"refused","token":"***"}',
    },
    // The quote after the token's last backslash, which a round decoded, closes the string.
    { name: "ending in a backslash, as JSON escapes spelled in percent escapes", text: '{"t":"caf%5Cu00e9abcdefgh%5C"}', token: "caf%C3%A9abcdefgh%5C", masked: '{"t":"***"}' },
    { name: "ending in a backslash, in a JSON string encoded once more", text: "%7B%22t%22%3A%22caf%255Cu00e9abcdefgh%255C%22%7D", token: "caf%C3%A9abcdefgh%5C", masked: "%7B%22t%22%3A%22***%22%7D" },
    {
      name: "ending in a backslash, in a JSON string whose quotes and c's are JSON escapes",
      text: String.raw`{\u0022t\u0022:\u0022\u0063af\u005Cu005Cu00e9ab\u0063defgh%5\u0063\u0022}`,
      token: "caf%C3%A9abcdefgh%5C",
      masked: String.raw`{\u0022t\u0022:\u0022***\u0022}`,
    },
    // Refused answers as servers echoed the token.
    ...echoed,
  ];
  it.each(cases)("masks the token $name", ({ text, token, masked }) => {
    expect(maskToken(text, token)).toBe(masked);
  });

  it("leaves neither the header nor the payload of the reported token", () => {
    for (const { text, token } of cases.filter((c) => c.token === JWT)) {
      const masked = maskToken(text, token);
      expect(masked).not.toContain(header);
      expect(masked).not.toContain(payload);
    }
  });

  const pieces: { name: string; text: string; masked: string }[] = [
    { name: "the header alone", text: `header ${header} only`, masked: "header *** only" },
    { name: "the payload alone, in a spelling of its own", text: `payload &#34;${payload}&#34;`, masked: "payload &#34;***&#34;" },
    { name: "the pieces around a dot spelled as an entity", text: `at ${header}&#46;${payload}&#46;c2lnS1GAx`, masked: "at ***&#46;***&#46;***" },
  ];
  it.each(pieces)("masks a long piece of the token on its own: $name", ({ text, masked }) => {
    expect(maskToken(text, JWT)).toBe(masked);
  });
});

// A small generator with a seed, so that a failure can be run again.
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const BASE64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Characters that every URL or JSON spelling writes in its own way.
const AWKWARD = [" ", "/", "%", "+", ".", '"', "\\", "?", "#", "&", "=", "~", "'", "é", "ü", "€", "\u00a0", "😀", "字"];

const b64url = (bytes: Uint8Array) =>
  btoa(String.fromCharCode(...bytes))
    .replace(/\+/g, "-")
    .replace(/\//g, "_")
    .replace(/=+$/, "");

interface Token {
  kind: string;
  // The token as its characters read, and as the program holds it (the link's path segment).
  logical: string;
  held: string[];
  email?: string;
}

const hexLower = (s: string) => s.replace(/%[0-9A-F]{2}/g, (e) => e.toLowerCase());
const jsonString = (ch: string) => JSON.stringify(ch).slice(1, -1).replace("/", "\\/");
const unitEscapes = (ch: string, upper: boolean) =>
  [...Array(ch.length).keys()]
    .map((k) => ch.charCodeAt(k).toString(16).padStart(4, "0"))
    .map((h) => `\\u${upper ? h.toUpperCase() : h}`)
    .join("");
// Every character of an ASCII text a percent escape, each escape's hex in a case of its own.
const percentEach = (text: string, pick: () => number) =>
  [...text]
    .map((ch) => ch.charCodeAt(0).toString(16).padStart(2, "0"))
    .map((hex) => `%${pick() < 0.5 ? hex : hex.toUpperCase()}`)
    .join("");
// An encoder that escapes the letter c alone, so that a "%5c" it leaves is read a round after a "%5C".
const cEscaped = (text: string) => text.replaceAll("c", "\\u0063");

// Each spelling writes one code point of the token; a spelling of the token is their sequence.
const URL_SPELLINGS: { name: string; spell: (ch: string) => string }[] = [
  { name: "decoded", spell: (ch) => ch },
  { name: "with upper-case escapes", spell: (ch) => encodeURIComponent(ch) },
  { name: "with lower-case escapes", spell: (ch) => hexLower(encodeURIComponent(ch)) },
  { name: "as encodeURI writes it", spell: (ch) => encodeURI(ch) },
  { name: "with + for a blank", spell: (ch) => (ch === " " ? "+" : encodeURIComponent(ch)) },
  { name: "form encoded", spell: (ch) => new URLSearchParams({ t: ch }).toString().slice(2) },
  { name: "encoded twice", spell: (ch) => encodeURIComponent(encodeURIComponent(ch)) },
  { name: "encoded twice in lower case", spell: (ch) => hexLower(encodeURIComponent(encodeURIComponent(ch))) },
  { name: "with every byte escaped", spell: (ch) => [...new TextEncoder().encode(ch)].map((b) => `%${b.toString(16).padStart(2, "0")}`).join("") },
];
const inJson = (spelled: string) => [...spelled].map(jsonString).join("");
const asciiJson = (ch: string) => (ch.charCodeAt(0) > 0x7e ? unitEscapes(ch, false) : jsonString(ch));
const SPELLINGS: { name: string; spell: (ch: string, pick: () => number) => string }[] = [
  ...URL_SPELLINGS,
  { name: "as a JSON string with \\/", spell: jsonString },
  { name: "as an ASCII JSON string", spell: asciiJson },
  { name: "as a JSON string of the encoded address", spell: (ch) => inJson(encodeURI(ch)) },
  { name: "with every unit a JSON escape", spell: (ch) => unitEscapes(ch, true) },
  { name: "with every unit a JSON escape spelled in percent escapes", spell: (ch) => encodeURIComponent(unitEscapes(ch, false)) },
  { name: "with each percent sign a JSON escape", spell: (ch) => encodeURIComponent(ch).replaceAll("%", "\\u0025") },
  { name: "as an ASCII JSON string, every character a percent escape in mixed case, each c a JSON escape", spell: (ch, pick) => cEscaped(percentEach(asciiJson(ch), pick)) },
  {
    name: "in four rounds: every unit a JSON escape, those in JSON escapes, every character a percent escape in mixed case, each c a JSON escape",
    spell: (ch, pick) => cEscaped(percentEach([...unitEscapes(ch, false)].map((unit) => (unit === "\\" ? "\\\\" : unitEscapes(unit, false))).join(""), pick)),
  },
  // A link that passed through several hands: each character as one of them wrote it.
  { name: "mixed", spell: (ch, pick) => URL_SPELLINGS[Math.floor(pick() * URL_SPELLINGS.length)].spell(ch) },
  { name: "mixed, in a JSON string", spell: (ch, pick) => inJson(URL_SPELLINGS[Math.floor(pick() * URL_SPELLINGS.length)].spell(ch)) },
];

function makeToken(rng: () => number, kind: number): Token {
  const pickFrom = (alphabet: string | string[], length: number) =>
    Array.from({ length }, () => alphabet[Math.floor(rng() * alphabet.length)]).join("");
  const awkward = (length: number) => pickFrom([...BASE64URL.slice(0, 40), ...AWKWARD], length);
  let logical: string;
  let email: string | undefined;
  if (kind < 2) {
    email = `${pickFrom(BASE64URL.slice(0, 62), 3 + Math.floor(rng() * 12))}${rng() < 0.3 ? "zoë" : ""}@quenby.example`;
    const claims = { email, sub: pickFrom(BASE64URL, 8), iat: Math.floor(rng() * 2e9) };
    const header = b64url(new TextEncoder().encode(JSON.stringify({ alg: "RS256", typ: "JWT" })));
    const body = b64url(new TextEncoder().encode(JSON.stringify(claims)));
    const bytes = Uint8Array.from({ length: Math.floor(rng() * 257) }, () => Math.floor(rng() * 256));
    // A signature as a service signs it, or one that holds what a link must escape.
    const signature = kind === 0 ? b64url(bytes) : `${b64url(bytes.subarray(0, 24))}${awkward(4 + Math.floor(rng() * 24))}`;
    logical = `${header}.${body}.${signature}`;
  } else {
    logical = awkward(16 + Math.floor(rng() * 48));
  }
  const held = [...logical].map((ch) => (rng() < 0.5 ? encodeURIComponent(ch) : hexLower(encodeURIComponent(ch))));
  return { kind: ["JWT", "JWT with an awkward signature", "awkward text"][kind], logical, held, email };
}

// The pieces of the token that must not survive in a text that held it in the given spelling: its
// dot-separated segments of 8 characters or more, whole and as that spelling writes them, and for
// a JWT its e-mail claim as base64url at each of the three places a byte can start.
function piecesOf(token: Token, spelled: string[]): string[] {
  const characters = [...token.logical];
  const pieces: string[] = [token.logical, spelled.join(""), token.held.join("")];
  let start = 0;
  for (let end = 0; end <= characters.length; end++) {
    if (end < characters.length && characters[end] !== ".") continue;
    if (end - start >= 8) {
      pieces.push(characters.slice(start, end).join(""), spelled.slice(start, end).join(""), token.held.slice(start, end).join(""));
    }
    start = end + 1;
  }
  if (token.email) {
    const email = new TextEncoder().encode(token.email);
    for (const shift of [0, 1, 2]) {
      const shifted = new Uint8Array(shift + email.length);
      shifted.set(email, shift);
      pieces.push(b64url(shifted).slice([0, 2, 3][shift], -3));
    }
  }
  return pieces.filter((piece) => piece.length >= 8);
}

// What `check` reports of each spelling of `count` random tokens (its characters as spelled), up to
// the token after the fifth report.
function eachSpelling(
  seed: number,
  count: number,
  check: (each: { token: Token; spelling: (typeof SPELLINGS)[number]; spelled: string[]; n: number; rng: () => number }) => string[],
): string[] {
  const rng = random(seed);
  const reports: string[] = [];
  for (let n = 0; n < count && reports.length < 5; n++) {
    const token = makeToken(rng, n % 3);
    for (const spelling of SPELLINGS) {
      reports.push(...check({ token, spelling, spelled: [...token.logical].map((ch) => spelling.spell(ch, rng)), n, rng }));
    }
  }
  return reports;
}

describe("maskToken on random tokens in every spelling", () => {
  const contexts: [string, string][] = [
    ["Enrollment failed: 403 - token ", " was refused"],
    ['Enrollment failed: 403 - {"error":"invalid token","token":"', '"}'],
    ["Enrollment failed: error sending request for url (https://h.tessaly.cloud/api/v1/mobile/enroll/", "?a=1)"],
  ];

  it("leaves no piece of the token, nor its e-mail claim, and the rest of the line as it was", () => {
    const leaks = eachSpelling(20, 1000, ({ token, spelling, spelled, n }) => {
      const [before, after] = contexts[n % contexts.length];
      const masked = maskToken(`${before}${spelled.join("")}${after}`, token.held.join(""));
      const left = piecesOf(token, spelled).filter((piece) => masked.includes(piece));
      if (masked === `${before}***${after}` && left.length === 0) return [];
      return [`${token.kind} ${JSON.stringify(token.logical)} ${spelling.name}: ${JSON.stringify(masked)} keeps ${JSON.stringify(left)}`];
    });
    expect(leaks).toEqual([]);
  });

  it("masks each spelling when one text holds the token in all of them", () => {
    const rng = random(7);
    for (let n = 0; n < 60; n++) {
      const token = makeToken(rng, n % 3);
      const spellings = SPELLINGS.map((s) => [...token.logical].map((ch) => s.spell(ch, rng)));
      const text = spellings.map((s, k) => `(${k}) ${s.join("")}`).join(" | ");
      const masked = maskToken(text, token.held.join(""));
      expect(masked).toBe(spellings.map((_, k) => `(${k}) ***`).join(" | "));
    }
  });
});

describe("maskTokenBefore, which shows a text only up to a cut", () => {
  const JWT = tokenFor({ email: "ann@quenby.example" }, "c2lnbmF0dXJlX29mX3RoZV90b2tlbg");
  const before = "Enrollment failed: 403 - token ";

  it("shows nothing of a spelling that the cut goes through, wherever the cut falls in it", () => {
    const leaks = eachSpelling(31, 12, ({ token, spelling, spelled: characters, rng }) => {
      const spelled = characters.join("");
      const text = `${before}${spelled} was refused`;
      // The first and last characters, where an escape or a piece begins or ends, and some between.
      const offsets = new Set<number>();
      for (let k = 1; k <= 16; k++) offsets.add(Math.min(k, spelled.length)).add(Math.max(1, spelled.length - k + 1));
      for (let k = 0; k < 16; k++) offsets.add(1 + Math.floor(rng() * spelled.length));
      return [...offsets]
        .map((offset) => [offset, maskTokenBefore(text, token.held.join(""), before.length + offset)] as const)
        .filter(([, shown]) => shown !== `${before}***`)
        .map(([offset, shown]) => `${token.kind} ${spelling.name}, cut ${offset} of ${spelled.length}: ${JSON.stringify(shown.slice(before.length))}`);
    });
    expect(leaks).toEqual([]);
  });

  it("needs to see only CUT_MARGIN characters past the cut, however wide the spelling", () => {
    const hex = (ch: string, digits: number) => ch.charCodeAt(0).toString(16).padStart(digits, "0");
    const percentEach = (text: string) => [...text].map((ch) => `%${hex(ch, 2).toUpperCase()}`).join("");
    const jsonEach = (text: string) => [...text].map((ch) => `\\u${hex(ch, 4)}`).join("");
    const logical = "😀字é".repeat(4);
    // The token's bytes escaped, each character of that a JSON escape, each of those escaped, and
    // each of those a JSON escape: four rounds, 1296 characters for the first character.
    const spelled = jsonEach(percentEach(jsonEach(encodeURIComponent(logical))));
    const held = hexLower(encodeURIComponent(logical));
    const text = `${before}${spelled} was refused`;
    expect(maskToken(text, held)).toBe(`${before}*** was refused`);
    for (const offset of [1, 2, 6, 7, 100, 1000, 1295, 1296, 1297, spelled.length - 1]) {
      const cut = before.length + offset;
      expect(maskTokenBefore(text.slice(0, cut + CUT_MARGIN), held, cut), `cut ${offset}`).toBe(`${before}***`);
    }
  });

  const shown: { name: string; text: string; cut: number; shown: string }[] = [
    { name: "masks the token before the cut as maskToken does", text: `one ${JWT} two ${JWT} three`, cut: `one ${JWT} two ${JWT} th`.length, shown: "one *** two *** th" },
    { name: "leaves a text that holds nothing of the token", text: "<p>Forbidden</p>".repeat(4), cut: 20, shown: "<p>Forbidden</p><p>F" },
    { name: "masks an end that begins the token, however short", text: "refused: eyJhbGciOi and more", cut: "refused: e".length, shown: "refused: ***" },
    { name: "masks an escape that the cut goes through", text: `refused: %65${JWT.slice(1)}`, cut: "refused: %6".length, shown: "refused: ***" },
    { name: "shows the whole text for a cut past its end", text: "no token here", cut: 100, shown: "no token here" },
  ];
  it.each(shown)("$name", ({ text, cut, shown }) => {
    expect(maskTokenBefore(text, JWT, cut)).toBe(shown);
  });
});

describe("maskToken never fails", () => {
  // Fragments of escapes that end too early, bytes that are no UTF-8 and lone surrogates.
  const FRAGMENTS = ["%", "%4", "%41", "%e9", "%C3", "%c3%a9", "%F0%9F%98", "%ED%A0%80", "%FF", "%25", "%2525", "%5C", "%5Cu0041", "\\", "\\u", "\\u12", "\\ud800", "\\uDC00", "\\\\", "\\/", "\\x", "+", "\uD800", "\uDC00", "😀", "a", ".", "abcdefgh"];

  it("on any mix of broken escapes in the text and the token, and masks the token where it stands as given, cut or whole", () => {
    const rng = random(3);
    const fragments = (count: number) => Array.from({ length: count }, () => FRAGMENTS[Math.floor(rng() * FRAGMENTS.length)]).join("");
    for (let n = 0; n < 3000; n++) {
      const token = fragments(1 + Math.floor(rng() * 6));
      const text = `${fragments(Math.floor(rng() * 8))}${rng() < 0.5 ? token : ""}${fragments(Math.floor(rng() * 8))}`;
      const masked = maskToken(text, token);
      expect(typeof masked).toBe("string");
      expect(masked).not.toContain(token);
      const cut = Math.floor(rng() * (text.length + 2));
      const shown = maskTokenBefore(text, token, cut);
      expect(typeof shown).toBe("string");
      expect(shown).not.toContain(token);
    }
  });
});

// How long these take is measured by bench/token_mask.mjs; here only what comes out counts.
describe("maskToken on a 16 MiB body", () => {
  const size = 16 * 1024 * 1024;
  const awkward = makeToken(random(16), 1);
  const jwt = makeToken(random(17), 0);
  // Escapes everywhere, so that every round of decoding reads the whole body.
  const filler = String.raw`{"path":"a\/b%2Fc+d","note":"caf\u00e9 %c3%a9"},`;
  const spelled = SPELLINGS.map((s) => [...awkward.logical].map((ch) => s.spell(ch, () => 0)).join("")).join(" ");
  const masks = SPELLINGS.map(() => "***").join(" ");
  const fill = filler.repeat(Math.floor((size - 2 * spelled.length) / filler.length / 2));
  const line = "<p>Forbidden: this device is not enrolled</p>\n";
  const page = line.repeat(Math.floor(size / 2 / line.length));
  // A signature of one letter: each of the body's letters begins an occurrence of it.
  const repeating = `${jwt.logical.split(".").slice(0, 2).join(".")}.${"a".repeat(8192)}`;
  const letters = "a".repeat(size);

  it.each([
    { name: "escapes and the token in every spelling", token: awkward.held.join(""), text: `${spelled}${fill}${spelled}${fill}`, masked: `${masks}${fill}${masks}${fill}` },
    { name: "escapes and no token", token: awkward.held.join(""), text: `${fill}${fill}`, masked: `${fill}${fill}` },
    { name: "no escapes and the token twice", token: jwt.held.join(""), text: `${page}${jwt.logical}${page}${jwt.logical}`, masked: `${page}***${page}***` },
    { name: "no escapes and no token", token: jwt.held.join(""), text: `${page}${page}`, masked: `${page}${page}` },
    { name: "one letter that the token's signature repeats", token: repeating, text: `[${letters}]`, masked: "[***]" },
    { name: "one letter, a shorter run of it than the signature between others", token: repeating, text: `${"a".repeat(8191)}b`.repeat(size / 8192), masked: `${"a".repeat(8191)}b`.repeat(size / 8192) },
  ])("is masked, holding $name", ({ token, text, masked }) => {
    expect(maskToken(text, token) === masked).toBe(true);
  });
});
