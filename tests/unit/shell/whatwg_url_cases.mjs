// Prints the rows of kStandardSerialisations in whatwg_url_test.cpp: each input with its
// serialisation by Node's URL, or std::nullopt where it is refused. The special schemes, which
// our parser refuses on purpose, have their own test. Where the URL Standard's reference
// implementation (the whatwg-url package, in ui/node_modules through jsdom) disagrees with
// Node, its answer is taken and Node's noted beside it: Node 20 bundles a parser that predates
// a few of the standard's changes and fixes.
//
// Usage: node tests/unit/shell/whatwg_url_cases.mjs > rows.txt
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
let Reference = null;
try {
  Reference = createRequire(path.join(here, "../../../ui/package.json"))("whatwg-url").URL;
} catch {
  console.error("whatwg-url not found (run npm ci in ui/): Node's answers only");
}

const T = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2ln";
const inputs = [
  // the usual link, in capitals, with escapes kept as written
  `tessalyclient://enroll.tessaly.cloud/api/v1/mobile/enroll/${T}`,
  `TessalyClient://H.Tessaly.Cloud/api/v1/mobile/enroll/${T}`,
  "TESSALYCLIENT://h/api/v1/mobile/enroll/T%4FK",
  "tessalyclient://h/api/v1/mobile/enroll/T%4fK%zz%4",
  "tessalyclient://h/%zz",
  "tessalyclient://h/100%",
  "tessalyclient://h/a%2Fb%2fc",
  // characters that the path, query and fragment sets encode, or keep
  'tessalyclient://h/"q"{b}<a>`g`^c|d',
  "tessalyclient://h/ a b ",
  "tessalyclient://h/x?q=\"{}\"<>`'^ |#f\"{}\"<>`'^ |",
  "tessalyclient://h/x?a#b#c?d",
  "tessalyclient://h/x#",
  "tessalyclient://h/x?",
  "tessalyclient://h?q",
  "tessalyclient://h#f",
  "tessalyclient://h/[]@:;=$&+,!*()~",
  // backslashes: no separator in a non-special scheme
  "tessalyclient://h/a\\b\\c",
  "tessalyclient://h.tessaly.cloud\\api\\v1\\mobile\\enroll\\" + T,
  "tessalyclient:\\\\h\\x",
  // ports and hosts
  "tessalyclient://h:8443/x",
  "tessalyclient://h:0080/x",
  "tessalyclient://h:/x",
  "tessalyclient://h:65535/x",
  "tessalyclient://h:65536/x",
  "tessalyclient://h:99999999999999999999/x",
  "tessalyclient://h:8a/x",
  "tessalyclient://h:1:2/x",
  "tessalyclient://:8443/x",
  "tessalyclient:///x",
  "tessalyclient://",
  "tessalyclient://h",
  "tessalyclient://H%41st/x",
  "tessalyclient://h%zz/x",
  "tessalyclient://a b/x",
  "tessalyclient://a<b/x",
  "tessalyclient://a^b/x",
  "tessalyclient://a|b/x",
  "tessalyclient://a]b/x",
  "tessalyclient://a[b/x",
  'tessalyclient://a"b{c}d`e/x',
  "tessalyclient://a\u0001b/x",
  "tessalyclient://a\u007fb/x",
  "tessalyclient://héllo.example/x",
  "tessalyclient://[::1]/x",
  "tessalyclient://[::1]:8080/x",
  "tessalyclient://[1:0:0:0:0:0:0:1]/x",
  "tessalyclient://[0:0:1:0:0:0:0:0]/x",
  "tessalyclient://[1:0:0:2:0:0:0:3]/x",
  "tessalyclient://[::FFFF:192.168.0.1]/x",
  "tessalyclient://[::1.2.3]/x",
  "tessalyclient://[::256.1.1.1]/x",
  "tessalyclient://[1:2:3:4:5:6:7:8:9]/x",
  "tessalyclient://[::1/x",
  "tessalyclient://[g::1]/x",
  "tessalyclient://[::1]x/x",
  // user information
  "tessalyclient://user:pass@h/x",
  "tessalyclient://user@h/x",
  "tessalyclient://:pass@h/x",
  "tessalyclient://@h/x",
  "tessalyclient://a@b@h/x",
  "tessalyclient://a:b:c@h/x",
  "tessalyclient://u s\"e{r}@h/x",
  "tessalyclient://user@/x",
  "tessalyclient://user@:8/x",
  // dot segments and empty segments
  "tessalyclient:/.//x",
  "tessalyclient:/..//x",
  "tessalyclient:/a/..//x",
  "tessalyclient://h/a/./b/../c",
  "tessalyclient://h/a/%2e/b/%2E%2e/c",
  "tessalyclient://h/a/.%2E/c",
  "tessalyclient://h/a/..",
  "tessalyclient://h/a/.",
  "tessalyclient://h/..",
  "tessalyclient://h/.?q",
  "tessalyclient://h/a/..#f",
  "tessalyclient://h//a//b//",
  "tessalyclient://h/...",
  "tessalyclient:/..",
  "tessalyclient:/x/..",
  "tessalyclient://h/api/v1/mobile/enroll/x/../" + T,
  // opaque paths
  "tessalyclient:",
  "tessalyclient:x",
  "tessalyclient:a b c",
  "tessalyclient:a b?q b#f b",
  "tessalyclient:a ?q",
  "tessalyclient:a  #f",
  "tessalyclient:a ",
  "tessalyclient:\"{}\"<>`^",
  "tessalyclient:?q",
  "tessalyclient:#f",
  "tessalyclient:/",
  "tessalyclient:/x",
  // what the parser strips or removes
  "  tessalyclient://h/x  ",
  "\u0000\u0001\u001f tessalyclient://h/x \u001f\u0000",
  "tessalyclient://h/x\u0000\u0001\u001f\u007f",
  "tes\tsaly\nclient://h\r/x\t/y\n?q\r=1#f\t",
  "tessalyclient://h/x y\u000b\u000c",
  // non-ASCII
  "tessalyclient://h/é/ü?ß#€",
  "tessalyclient://h/\u{1F600}",
  "tessalyclient://h/\ufffd",
  "tessalyclient://h/\u00a0x\u2028",
  // scheme shapes
  "TessalyClient+x-1.2://h/x",
  "tessalyclient",
  "tessalyclient//h/x",
  "1tessalyclient://h/x",
  "tessaly client://h/x",
  "://h/x",
  "",
  "   ",
  "mailto:a@b",
  "a:b",
];

function serialise(Impl, input) {
  try {
    return new Impl(input).href;
  } catch {
    return null;
  }
}

// C++ string literal; octal escapes cannot swallow a following digit or letter as \x would.
function literal(s, suffix = "") {
  if (s === null) return "std::nullopt";
  let out = '"';
  for (const byte of Buffer.from(s, "utf8")) {
    const c = String.fromCharCode(byte);
    if (c === '"' || c === "\\") out += "\\" + c;
    else if (byte >= 0x20 && byte < 0x7f && !(c === "?" && out.endsWith("?"))) out += c;
    else out += "\\" + byte.toString(8).padStart(3, "0");
  }
  return out + '"' + suffix;
}

for (const input of inputs) {
  const node = serialise(URL, input);
  const reference = Reference ? serialise(Reference, input) : node;
  const note = reference === node ? "" : `  // Node 20: ${node === null ? "refused" : JSON.stringify(node)}`;
  console.log(`    {${literal(input, "sv")}, ${literal(reference)}},${note}`);
}
