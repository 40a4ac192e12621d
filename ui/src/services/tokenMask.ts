// The token is the enrollment request's only credential, and a failure text or a refused answer's
// body may echo it in any spelling: escaped in either case, with "+" for a blank, as a JSON string,
// encoded twice. So the token is looked for in the text as written and in each view of it that more
// rounds of decoding give, a round reading percent escapes alone or JSON escapes too, in every order,
// and what a view shows of it is masked where the text spelled it: the rest of the line stays as it
// was written.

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

// A round reads at most 12 units ahead to decode one escape (four bytes of UTF-8 in percent
// escapes), and a unit that it decodes stands for at most 9 units of the view before (three bytes
// in percent escapes). So the views of a text that stops short of the whole agree with the whole
// text's views on everything that the text as written spells before its last 12 × (1 + 9 + 81 +
// 729) characters.
const MAX_LOOKAHEAD = 12;
const MAX_WIDTH = 9;
/**
 * How many characters past a cut `maskTokenBefore` must see for its views up to the cut to be
 * those of the whole text.
 */
export const CUT_MARGIN = Array.from({ length: MAX_ROUNDS }, (_, round) => MAX_LOOKAHEAD * MAX_WIDTH ** round).reduce((a, b) => a + b);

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

  /**
   * Where the unit's characters start in the view before, as ~start when the unit was copied: both
   * in one search.
   */
  decodedFrom(unit: number): number {
    const at = this.recordOf(unit);
    if (at < 0) return ~unit;
    const start = this.originAt(at, unit, 0);
    return unit < this.records[at + 1] ? start : ~start;
  }

  /** Where the unit's characters start in the view before. */
  start(unit: number): number {
    return this.origin(unit, 0);
  }

  /** The characters [start, end) of the view before that the units [from, to) were read from. */
  range(from: number, to: number): [number, number] {
    return [this.origin(from, 0), this.origin(to - 1, 1)];
  }

  // Where the unit's characters start (past = 0) or end (past = 1).
  private origin(unit: number, past: number): number {
    const at = this.recordOf(unit);
    return at < 0 ? unit + past : this.originAt(at, unit, past);
  }

  // The same for a unit of the record at `at`.
  private originAt(at: number, unit: number, past: number): number {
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
  parent: View | null;
  // How many rounds of decoding gave it.
  depth: number;
}

// The escapes that the unit's first character was spelled in, innermost first, two bits each (1
// for a percent escape, 2 for a JSON one); 0 when every round so far copied it.
function escapesOf(view: View, unit: number): number {
  let escapes = 0;
  let shift = 0;
  for (let v = view; v.origins !== null; v = v.parent!) {
    const from = v.origins.decodedFrom(unit);
    if (from >= 0) {
      escapes |= (v.parent!.text.charCodeAt(from) === PERCENT ? 1 : 2) << shift;
      shift += 2;
    }
    unit = from >= 0 ? from : ~from;
  }
  return escapes;
}

// Whether the escapes `outer` begin with those of `inner`, from the inside out.
function holds(outer: number, inner: number): boolean {
  // The bits that the escapes of `inner` take, two each.
  const bits = (33 - Math.clz32(inner)) & ~1;
  return (outer & ((1 << bits) - 1)) === inner;
}

// Where the unit's characters start in the text as written.
function textStart(view: View, unit: number): number {
  for (let v = view; v.origins !== null; v = v.parent!) unit = v.origins.start(unit);
  return unit;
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
 * nothing to read, and with `json` when no JSON escape is read (the round without gives that
 * view). `out` has room for the view's units: a view is never longer than the one before it.
 */
function decodeOnce(view: View, json: boolean, out: Uint16Array): View | null {
  const text = view.text;
  if (json ? text.indexOf("\\") < 0 : text.indexOf("%") < 0) return null;
  const n = text.length;
  const origins = new Origins();
  let readJson = false;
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
          readJson = true;
          continue;
        }
      }
      // No encoder leaves a quote or a backslash raw after a backslash that it escaped: such a
      // pair, whose backslash was spelled in an escape that the character after it was not, is a
      // backslash that ended a string (the token's last character) and the quote that closed it.
      // Escapes are compared, not the rounds that read them: a round that reads JSON escapes reads
      // percent escapes too, so one encoder's "%5C" is read a round before its "%5\u0063".
      const closed = (next === QUOTE || next === BACKSLASH) && view.origins !== null && !holds(escapesOf(view, i + 1), escapesOf(view, i));
      const unit = next < 128 && !closed ? JSON_ESCAPE[next] : -1;
      if (unit >= 0) {
        origins.add(o, 1, i, 2);
        out[o++] = unit;
        i += 2;
        readJson = true;
        continue;
      }
    }
    out[o++] = c;
    i++;
  }
  if (o === n || (json && !readJson)) return null;
  return { text: unitsToString(out, o), origins, parent: view, depth: view.depth + 1 };
}

/**
 * Visits the text as written, then each view that one more round of decoding gives, until a round
 * reads nothing more or the rounds run out: after each view a round that reads percent escapes and
 * one that reads JSON escapes too. A URL may hold a raw backslash before a letter that JSON reads
 * as an escape ("%5C\\n" is two backslashes and an n), and a JSON escape may show only once a
 * percent escape is read ("%5Cu00e9"), so every order of the two is read. A view is visited while
 * the views it was decoded from are alive; those after it are not made yet.
 */
function eachView(text: string, visit: (view: View) => void): void {
  const root: View = { text: text.includes("+") ? text.replaceAll("+", " ") : text, origins: null, parent: null, depth: 0 };
  // One buffer for every round: a fresh one for a long text costs about as much as the round.
  let out: Uint16Array | null = null;
  const walk = (view: View) => {
    visit(view);
    if (view.depth === MAX_ROUNDS) return;
    for (const json of [false, true]) {
      const next = decodeOnce(view, json, (out ??= new Uint16Array(text.length)));
      if (next !== null) walk(next);
    }
  };
  walk(root);
}

/**
 * The texts looked for, searched together (Aho-Corasick): a view is read once, one unit at a time,
 * whatever the texts hold. A search that tried each place where a text may begin would read a
 * long stretch again for each place in it: a signature of one letter in a body of that letter.
 */
class Needles {
  // The trie of the texts: node 0 is the root, a node stands for the units on the way to it.
  private readonly unit: Uint16Array;
  private readonly firstChild: Int32Array;
  private readonly nextSibling: Int32Array;
  // The root's children by unit, since nearly every unit of a view starts from there.
  private readonly fromRoot = new Int32Array(0x10000).fill(-1);
  private readonly depth: Int32Array;
  // The node of the longest proper end of a node's units that is a node too.
  private readonly fallback: Int32Array;
  // The length of the longest text that ends a node's units, 0 when none does.
  private readonly longest: Int32Array;

  constructor(texts: string[]) {
    const size = 1 + texts.reduce((sum, text) => sum + text.length, 0);
    this.unit = new Uint16Array(size);
    this.firstChild = new Int32Array(size).fill(-1);
    this.nextSibling = new Int32Array(size).fill(-1);
    this.depth = new Int32Array(size);
    this.fallback = new Int32Array(size);
    this.longest = new Int32Array(size);
    let count = 1;
    for (const text of texts) {
      let node = 0;
      for (let k = 0; k < text.length; k++) {
        const unit = text.charCodeAt(k);
        let child = this.child(node, unit);
        if (child < 0) {
          child = count++;
          this.unit[child] = unit;
          this.depth[child] = this.depth[node] + 1;
          this.nextSibling[child] = this.firstChild[node];
          this.firstChild[node] = child;
          if (node === 0) this.fromRoot[unit] = child;
        }
        node = child;
      }
      this.longest[node] = text.length;
    }
    // Breadth first, so that a node's fallback, which is shallower, is complete before it.
    const queue = new Int32Array(count);
    let tail = 0;
    for (let child = this.firstChild[0]; child >= 0; child = this.nextSibling[child]) queue[tail++] = child;
    for (let head = 0; head < tail; head++) {
      const node = queue[head];
      if (this.longest[node] === 0) this.longest[node] = this.longest[this.fallback[node]];
      for (let child = this.firstChild[node]; child >= 0; child = this.nextSibling[child]) {
        this.fallback[child] = this.step(this.fallback[node], this.unit[child]);
        queue[tail++] = child;
      }
    }
  }

  private child(node: number, unit: number): number {
    if (node === 0) return this.fromRoot[unit];
    let child = this.firstChild[node];
    while (child >= 0 && this.unit[child] !== unit) child = this.nextSibling[child];
    return child;
  }

  // The node after reading the unit at the node.
  private step(node: number, unit: number): number {
    for (;;) {
      const child = this.child(node, unit);
      if (child >= 0) return child;
      if (node === 0) return 0;
      node = this.fallback[node];
    }
  }

  /**
   * Calls `run` with each stretch of the view that occurrences of the texts cover, overlapping
   * ones joined, and answers the length of the longest end of the view's first `cut` units that
   * begins one of the texts.
   */
  search(view: string, cut: number, run: (start: number, end: number) => void): number {
    const n = view.length;
    let node = 0;
    let begun = 0;
    let start = -1;
    let end = -1;
    for (let i = 0; i < n; ) {
      if (i === cut) begun = this.depth[node];
      node = this.step(node, view.charCodeAt(i++));
      const found = this.longest[node];
      if (found === 0) continue;
      if (i - found > end) {
        if (end >= 0) run(start, end);
        start = i - found;
      } else if (i - found < start) {
        start = i - found;
      }
      end = i;
    }
    if (cut === n) begun = this.depth[node];
    if (end >= 0) run(start, end);
    return begun;
  }
}

/**
 * The token in each of its views and its pieces worth looking for on their own. A text may show
 * the whole token in a view other than the token's last: an escape that the token leaves open at
 * its end (a last backslash) can be closed by the text after it.
 */
function needlesOf(token: string): Needles {
  const forms: string[] = [];
  eachView(token, (view) => forms.push(view.text));
  const pieces = new Set<string>();
  for (const form of forms) {
    for (const piece of [...form.split("."), ...(form.match(/[A-Za-z0-9_-]+/g) ?? [])]) {
      if (piece.length >= MIN_PIECE) pieces.add(piece);
    }
  }
  const longest = [...pieces].sort((a, b) => b.length - a.length).slice(0, MAX_PIECES);
  return new Needles([...new Set([...forms, ...longest])].filter((needle) => needle !== ""));
}

// Which characters of the text as written spell the token or a piece of it; null when none do.
// With a cut, also those of a spelling that the cut goes through or that may go on past it.
function marksOf(text: string, token: string, cut: number | null): Uint8Array | null {
  const needles = needlesOf(token);
  let marks: Uint8Array | null = null;
  const mark = (view: View, start: number, end: number) => {
    for (let v = view; v.origins !== null; v = v.parent!) [start, end] = v.origins.range(start, end);
    (marks ??= new Uint8Array(text.length)).fill(1, start, end);
  };
  eachView(text, (view) => {
    // The units that the text before the cut spells, a unit that the cut goes through among them.
    let before = -1;
    if (cut !== null) {
      let high = view.text.length;
      for (before = 0; before < high; ) {
        const middle = (before + high) >> 1;
        if (textStart(view, middle) < cut) before = middle + 1;
        else high = middle;
      }
    }
    const begun = needles.search(view.text, before, (start, end) => mark(view, start, end));
    if (begun > 0) mark(view, before - begun, before);
  });
  return marks;
}

// The text's first `end` characters with each marked stretch replaced by the mask.
function render(text: string, marks: Uint8Array | null, end: number): string {
  if (marks === null) return text.slice(0, end);
  const parts: string[] = [];
  for (let at = 0; at < end; ) {
    const start = marks.indexOf(1, at);
    if (start < 0 || start >= end) {
      parts.push(text.slice(at, end));
      break;
    }
    const stop = marks.indexOf(0, start);
    parts.push(text.slice(at, start), MASK);
    at = stop < 0 ? end : stop;
  }
  return parts.join("");
}

/**
 * The text with the token, and each long piece of it, replaced by "***" in whatever spelling it
 * stands. Host failure texts and refused answers may carry the enrollment address, whose last
 * segment is the token. Never fails, whatever the text or the token holds.
 */
export function maskToken(text: string, token: string): string {
  if (token === "" || text === "") return text;
  try {
    return render(text, marksOf(text, token, null), text.length);
  } catch {
    // Only a text too large for memory gets here: one that cannot be read through is not shown.
    return MASK;
  }
}

/**
 * The text's first `cut` characters, masked as `maskToken` masks them in the whole text; where a
 * spelling of the token, or of a long piece of it, goes through the cut or may go on past it (the
 * end of what comes before the cut begins it, in any view), that end is masked too, however short.
 * The text must go on for CUT_MARGIN characters past the cut, or be whole; a cut at its end or past
 * it shows it whole, as `maskToken` does. Never fails.
 */
export function maskTokenBefore(text: string, token: string, cut: number): string {
  if (cut >= text.length) return maskToken(text, token);
  if (token === "" || cut <= 0) return text.slice(0, Math.max(0, cut));
  try {
    return render(text, marksOf(text, token, cut), cut);
  } catch {
    return MASK;
  }
}
