// The program's own NetworkManager connections are those that read a file in its certificate
// directory: each enrollment's files lie in a directory of their own there, so a connection can
// change from one set to another in one step and no file is ever moved. The root scripts (the
// Wi-Fi step's and uninstall's, with the functions of connections.sh) find them, and the page
// asks which files are still read, with the same two nmcli calls.
import { CommandExecutor } from "../infra/commandExecutor";
import FORGET_SCRIPT_TEXT from "./uninstall.sh?oneline";

/**
 * Held by every root script that changes the program's connections, so that two never
 * interleave; in a directory that root alone may enter, so that no one else can hold it.
 */
export const CONNECTION_LOCK = "/run/tessalyclient/connection.lock";

const FILE_SETTINGS = ["802-1x.client-cert", "802-1x.private-key", "802-1x.ca-cert"];
const FIELDS = ["connection.uuid", ...FILE_SETTINGS].join(",");

/** What the connections read, as nmcli told the user. */
export class ConnectionFiles {
  constructor(private readonly files: readonly string[]) {}

  /** Whether a connection reads the path itself or a file inside it. */
  reads(path: string): boolean {
    return this.files.some((file) => file !== "" && (file === path || file.startsWith(`${path}/`)));
  }
}

/**
 * The blocks of nmcli's text (`-t -f connection.uuid,<the three files>`), one for each of the
 * listed UUIDs in turn, read as the root scripts read them: nmcli writes the values as they are,
 * line breaks included, so a block is read by the fields it holds in their order. Answers their
 * files and how many blocks there were; null for a text that reads two ways (a value holding a
 * line break before a field's name) or holds another block.
 */
export function readBlocks(text: string, listed: readonly string[]): { files: string[]; parsed: number } | null {
  const files: string[] = [];
  let at = 0;
  let parsed = 0;
  while (at < text.length) {
    if (parsed === listed.length) return null;
    if (parsed > 0) {
      if (!text.startsWith("\nconnection.uuid:", at)) return null;
      at += 1;
    }
    const head = `connection.uuid:${listed[parsed]}\n`;
    if (!text.startsWith(head, at)) return null;
    at += head.length;
    parsed += 1;
    if (!text.startsWith("802-1x.", at)) {
      files.push("", "", "");
      continue;
    }
    for (const field of FILE_SETTINGS) {
      if (!text.startsWith(`${field}:`, at)) return null;
      at += field.length + 1;
      // A value runs to the line break before the next field, the next block or the end.
      let end = at;
      for (;;) {
        const lineBreak = text.indexOf("\n", end);
        if (lineBreak < 0) return null;
        end = lineBreak + 1;
        if (end === text.length || text.startsWith("802-1x.", end) || text.startsWith("\nconnection.uuid:", end)) {
          files.push(text.slice(at, lineBreak));
          at = end;
          break;
        }
      }
    }
  }
  return { files, parsed };
}

/**
 * What the NetworkManager connections read, as nmcli tells the user, with one listing and one
 * read of them all. nmcli stops at a connection that went between the two (status 10) after the
 * ones before it: that one is skipped, and the rest read again. Null when it does not tell
 * (NetworkManager not running, a text that cannot be read), which is never to be taken for "none".
 */
export async function connectionFiles(): Promise<ConnectionFiles | null> {
  const executor = new CommandExecutor();
  const list = await executor.execute({ path: "nmcli", args: ["-g", "UUID", "connection", "show"] });
  if (list.code !== 0) return null;
  let listed = list.stdout.split("\n").filter((line) => line !== "");
  const files: string[] = [];
  while (listed.length > 0) {
    const shown = await executor.execute({
      path: "nmcli",
      args: ["-t", "-f", FIELDS, "connection", "show", ...listed.flatMap((uuid) => ["uuid", uuid])],
    });
    if (shown.code !== 0 && shown.code !== 10) return null;
    const read = readBlocks(shown.stdout, listed);
    if (read === null || (shown.code === 0) !== (read.parsed === listed.length)) return null;
    files.push(...read.files);
    listed = listed.slice(read.parsed + 1);
  }
  return new ConnectionFiles(files);
}

/**
 * Uninstall's root script, as one line: removes every connection of the program and any of the
 * profile's name, then, as the user, the sets of the certificate directory older than the one
 * the profile's connection reads; every set when that cannot be told.
 */
export const FORGET_SCRIPT: string = FORGET_SCRIPT_TEXT;

/** The script's name in $0, as bash shows it in its own messages. */
export const FORGET_SCRIPT_NAME = "tessaly-uninstall";
