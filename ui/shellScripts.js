// The root scripts are bash files of their own in src/ (shellcheck reads them as they are); the
// page takes each as one text. Imported as "x.sh?script", a file comes with the files it sources
// put in place of the `source` line and without its comment lines; as "x.sh?oneline", also
// joined into one command line (uninstall logs the command it runs as one line). The text is
// checked with `bash -n`, so a script that does not parse fails the build.
//
//   node shellScripts.js src/services/uninstall.sh --oneline    prints the text, for the benches
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import process from "node:process";
import { fileURLToPath } from "node:url";

const SOURCE = /^\s*(?:source|\.)\s+(\S+)\s*$/;
const COMMENT = /^\s*(#|$)/;
// A line that ends so goes on to the next one without a ";".
const OPEN = /(?:\bthen|\bdo|\belse|\{|\(|&&|\|\||\|)$/;

// The file's lines with each sourced file's in place of its `source` line; every file read is
// noted in `read`.
function lines(file, seen, read) {
  if (seen.has(file)) throw new Error(`${file} sources itself`);
  read.add(file);
  const inner = new Set([...seen, file]);
  return readFileSync(file, "utf8")
    .split("\n")
    .flatMap((line) => {
      const sourced = SOURCE.exec(line);
      if (sourced) return lines(resolve(dirname(file), sourced[1]), inner, read);
      return COMMENT.test(line) ? [] : [line];
    });
}

function oneLine(file, body) {
  return body
    .map((line, i) => {
      const text = line.trim();
      // A comment would swallow the rest of the line, a backslash join what follows it.
      if (/(^|\s)#/.test(text) || text.endsWith("\\")) throw new Error(`${file}: line ${i + 1} cannot be joined: ${text}`);
      return text;
    })
    .reduce((joined, text) => (joined === "" ? text : `${joined}${OPEN.test(joined) ? " " : "; "}${text}`), "");
}

/** The text of the script `file`; with `join`, as one command line. The files it was made of go into `read`. */
export function shellScript(file, join = false, read = new Set()) {
  const body = lines(resolve(file), new Set(), read);
  const text = join ? oneLine(file, body) : `${body.join("\n")}\n`;
  try {
    execFileSync("bash", ["-n", "-c", text], { stdio: ["ignore", "ignore", "pipe"] });
  } catch (error) {
    throw new Error(`${file} does not parse as it is given to bash: ${error.stderr}`, { cause: error });
  }
  return text;
}

/** Vite's side: "x.sh?script" and "x.sh?oneline" as modules whose default export is the text. */
export function shellScripts() {
  const QUERY = /\.sh\?(script|oneline)$/;
  return {
    name: "tessaly-shell-scripts",
    load(id) {
      const kind = QUERY.exec(id);
      if (!kind) return null;
      const read = new Set();
      const text = shellScript(id.slice(0, id.lastIndexOf("?")), kind[1] === "oneline", read);
      for (const file of read) this.addWatchFile(file);
      return `export default ${JSON.stringify(text)};`;
    },
  };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.stdout.write(shellScript(process.argv[2], process.argv.includes("--oneline")));
}
