// The token is the enrollment request's only credential, and a failure text or a refused answer's
// body may echo it in any spelling: escaped in either case, with "+" for a blank, as a JSON string,
// encoded twice. So the token is looked for in the text as written and in each view of it that one
// more round of decoding gives, and what a view shows of it is masked where the text spelled it:
// the rest of the line stays as it was written.

const MASK = "***";

// Double encoding takes two rounds; a text spelled four times over is no echo of the token.
const MAX_ROUNDS = 4;

// A piece of the token (a JWT's header, payload or signature, any run of base64url characters) is
// looked for on its own too: it reads the same in every URL spelling, and in spellings that these
// views do not read (an HTML entity for the dot). Shorter pieces are left to the whole token: they
// are the words and numbers of ordinary text ("v1", "2025", "expired"), carry under 48 bits, too
// few for a credential, and every piece of a signed JWT is longer (its header alone is 19 or more).
const MIN_PIECE = 8;

// Each piece costs one search of every view. A JWT has three or five, and the longest are the
// ones worth hiding.
const MAX_PIECES = 16;

const PERCENT = 0x25;
const PLUS = 0x2b;
const BLANK = 0x20;
const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const LETTER_U = 0x75;

const HEX = new Int8Array(128).fill(-1);
for (let digit = 0; digit < 16; digit++) {
  HEX[digit.toString(16).charCodeAt(0)] = digit;
  HEX[digit.toString(16).toUpperCase().charCodeAt(0)] = digit;
}
const hexValue = (code: number) => (code < 128 ? HEX[code] : -1);

// The character that each JSON escape "\x" stands for, by x.
const JSON_ESCAPE = new Int32Array(128).fill(-1);
for (const [escape, unit] of [['"', 0x22], ["\\", 0x5c], ["/", 0x2f], ["b", 0x08], ["f", 0x0c], ["n", 0x0a], ["r", 0x0d], ["t", 0x09]] as const) {
  JSON_ESCAPE[escape.charCodeAt(0)] = unit;
}

/**
 * Where the units of a view came from in the view before it. Each record is a run of decoded
 * units that took `width` characters each; the units between records were copied.
 */
class Origins {
  private records = new Int32Array(256);
  private count = 0;

  add(outStart: number, units: number, inStart: number, width: number): void {
    let r = this.records;
    const last = (this.count - 1) * 4;
    if (last >= 0 && r[last + 1] === outStart && r[last + 3] === width && r[last + 2] + (outStart - r[last]) * width === inStart) {
      r[last + 1] = outStart + units;
      return;
    }
    if ((this.count + 1) * 4 > r.length) {
      const grown = new Int32Array(r.length * 2);
      grown.set(r);
      this.records = r = grown;
    }
    const at = this.count * 4;
    r[at] = outStart;
    r[at + 1] = outStart + units;
    r[at + 2] = inStart;
    r[at + 3] = width;
    this.count++;
  }

  /** Whether the unit was decoded rather than copied. */
  decoded(unit: number): boolean {
    const at = this.recordOf(unit);
    return at >= 0 && unit < this.records[at + 1];
  }

  /** The characters [start, end) of the view before that the units [from, to) were read from. */
  range(from: number, to: number): [number, number] {
    return [this.origin(from, 0), this.origin(to - 1, 1)];
  }

  // Where the unit's characters start (past = 0) or end (past = 1).
  private origin(unit: number, past: number): number {
    const at = this.recordOf(unit);
    if (at < 0) return unit + past;
    const r = this.records;
    const [outStart, outEnd, inStart, width] = [r[at], r[at + 1], r[at + 2], r[at + 3]];
    if (unit < outEnd) return inStart + (unit - outStart + past) * width;
    return inStart + (outEnd - outStart) * width + (unit - outEnd) + past;
  }

  // The offset of the last record that starts at or before the unit, or -1.
  private recordOf(unit: number): number {
    let low = 0;
    let high = this.count - 1;
    let found = -1;
    while (low <= high) {
      const middle = (low + high) >> 1;
      if (this.records[middle * 4] <= unit) {
        found = middle;
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
    return found < 0 ? -1 : found * 4;
  }
}

interface View {
  text: string;
  // Where its units came from in the view it was decoded from; none for the text as written.
  origins: Origins | null;
}

// The byte that the escape at `at` spells, or -1.
function escapedByte(text: string, at: number): number {
  if (at + 2 >= text.length || text.charCodeAt(at) !== PERCENT) return -1;
  const high = hexValue(text.charCodeAt(at + 1));
  const low = hexValue(text.charCodeAt(at + 2));
  return high < 0 || low < 0 ? -1 : (high << 4) | low;
}

/**
 * The code point that the escapes from `at` spell in UTF-8, times 8, plus how many escapes it
 * takes. A byte that starts no well-formed sequence stands for itself as the unit 0xDC00 + byte,
 * so that an undecodable escape still reads the same wherever it stands.
 */
function utf8At(text: string, at: number, lead: number): number {
  if (lead < 0x80) return lead * 8 + 1;
  let length: number;
  let codePoint: number;
  let low = 0x80;
  let high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    codePoint = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    codePoint = lead & 0x0f;
    if (lead === 0xe0) low = 0xa0;
    if (lead === 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead === 0xf0) low = 0x90;
    if (lead === 0xf4) high = 0x8f;
  } else {
    return (0xdc00 + lead) * 8 + 1;
  }
  for (let k = 1; k < length; k++) {
    const byte = escapedByte(text, at + k * 3);
    if (byte < low || byte > high) return (0xdc00 + lead) * 8 + 1;
    codePoint = (codePoint << 6) | (byte & 0x3f);
    low = 0x80;
    high = 0xbf;
  }
  return codePoint * 8 + length;
}

function unitsToString(units: Uint16Array, length: number): string {
  const chunks: string[] = [];
  for (let at = 0; at < length; at += 0x2000) {
    chunks.push(String.fromCharCode.apply(null, units.subarray(at, Math.min(at + 0x2000, length)) as unknown as number[]));
  }
  return chunks.join("");
}

/**
 * The next view after `view`: percent escapes of either case read as UTF-8, with `json` JSON
 * escapes read too, a decoded "+" read as the blank that a raw one stands for; null when there is
 * nothing to read. `out` has room for the view's units: a view is never longer than the one
 * before it.
 */
function decodeOnce(view: View, json: boolean, out: Uint16Array): View | null {
  const text = view.text;
  if (text.indexOf("%") < 0 && (!json || text.indexOf("\\") < 0)) return null;
  const n = text.length;
  const origins = new Origins();
  let o = 0;
  let i = 0;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === PERCENT) {
      const lead = escapedByte(text, i);
      if (lead >= 0) {
        const read = utf8At(text, i, lead);
        const codePoint = read >> 3;
        const bytes = read & 7;
        if (codePoint > 0xffff) {
          origins.add(o, 2, i, 6);
          out[o++] = 0xd800 + ((codePoint - 0x10000) >> 10);
          out[o++] = 0xdc00 + ((codePoint - 0x10000) & 0x3ff);
        } else {
          origins.add(o, 1, i, bytes * 3);
          out[o++] = codePoint === PLUS ? BLANK : codePoint;
        }
        i += bytes * 3;
        continue;
      }
    } else if (c === BACKSLASH && json && i + 1 < n) {
      const next = text.charCodeAt(i + 1);
      if (next === LETTER_U && i + 5 < n) {
        const unit = (hexValue(text.charCodeAt(i + 2)) << 12) | (hexValue(text.charCodeAt(i + 3)) << 8) | (hexValue(text.charCodeAt(i + 4)) << 4) | hexValue(text.charCodeAt(i + 5));
        if (unit >= 0) {
          origins.add(o, 1, i, 6);
          out[o++] = unit === PLUS ? BLANK : unit;
          i += 6;
          continue;
        }
      }
      // No encoder leaves a quote or a backslash raw after a backslash that it escaped: such a
      // pair, formed only by the round before, is a backslash that ended a string (the token's
      // last character) and the quote that closed it.
      const formedNow = view.origins !== null && (next === QUOTE || next === BACKSLASH) && !view.origins.decoded(i + 1);
      const unit = next < 128 && !formedNow ? JSON_ESCAPE[next] : -1;
      if (unit >= 0) {
        origins.add(o, 1, i, 2);
        out[o++] = unit;
        i += 2;
        continue;
      }
    }
    out[o++] = c;
    i++;
  }
  return o === n ? null : { text: unitsToString(out, o), origins };
}

/**
 * The text as written, then each view that one more round of decoding gives, until a round reads
 * nothing more: one series that reads the text as a URL and, when it holds a backslash, one that
 * reads it as a JSON string too. A URL may hold a raw backslash before a letter that JSON reads as
 * an escape ("%5C\\n" is two backslashes and an n), so neither series alone finds every spelling.
 */
function views(text: string, both = text.includes("\\")): View[][] {
  const first: View = { text: text.includes("+") ? text.replaceAll("+", " ") : text, origins: null };
  // One buffer for every round: a fresh one for a long text costs about as much as the round.
  let out: Uint16Array | null = null;
  const series = (json: boolean) => {
    const all = [first];
    for (let view = first; all.length <= MAX_ROUNDS; ) {
      const next = decodeOnce(view, json, (out ??= new Uint16Array(text.length)));
      if (next === null) break;
      all.push((view = next));
    }
    return all;
  };
  return both ? [series(false), series(true)] : [series(false)];
}

/**
 * The token in each of its views and its pieces worth looking for on their own. A text may show
 * the whole token in a view other than the token's last: an escape that the token leaves open at
 * its end (a last backslash) can be closed by the text after it.
 */
function needlesOf(token: string): string[] {
  // The token's escapes may decode to a backslash: its views come in both series.
  const forms = views(token, true).flatMap((series) => series.map((view) => view.text));
  const pieces = new Set<string>();
  for (const form of forms) {
    for (const piece of [...form.split("."), ...(form.match(/[A-Za-z0-9_-]+/g) ?? [])]) {
      if (piece.length >= MIN_PIECE) pieces.add(piece);
    }
  }
  const longest = [...pieces].sort((a, b) => b.length - a.length).slice(0, MAX_PIECES);
  return [...new Set([...forms, ...longest])].filter((needle) => needle !== "");
}

/**
 * The text with the token, and each long piece of it, replaced by "***" in whatever spelling it
 * stands. Host failure texts and refused answers may carry the enrollment address, whose last
 * segment is the token. Never fails, whatever the text or the token holds.
 */
export function maskToken(text: string, token: string): string {
  if (token === "" || text === "") return text;
  const needles = needlesOf(token);
  let masked: Uint8Array | null = null;
  views(text).forEach((series, which) => {
    // The series share the text as written.
    for (let depth = which === 0 ? 0 : 1; depth < series.length; depth++) {
      const view = series[depth].text;
      for (const needle of needles) {
        // Occurrences may overlap (a needle that repeats itself); each marks only what the one
        // before left, so that a text made of one needle over and over takes one pass.
        let reach = 0;
        for (let at = view.indexOf(needle); at >= 0; at = view.indexOf(needle, at + 1)) {
          let [start, end] = [at, at + needle.length];
          for (let back = depth; back > 0; back--) [start, end] = series[back].origins!.range(start, end);
          masked ??= new Uint8Array(text.length);
          masked.fill(1, Math.max(start, reach), end);
          reach = end;
        }
      }
    }
  });
  if (masked === null) return text;
  const marks: Uint8Array = masked;
  const parts: string[] = [];
  for (let at = 0; at < text.length; ) {
    const start = marks.indexOf(1, at);
    if (start < 0) {
      parts.push(text.slice(at));
      break;
    }
    const end = marks.indexOf(0, start);
    parts.push(text.slice(at, start), MASK);
    at = end < 0 ? text.length : end;
  }
  return parts.join("");
}
