// The program's own NetworkManager connections are those that read a file in its certificate
// directory: each enrollment's files lie in a directory of their own there, so a connection can
// change from one set to another in one step and no file is ever moved. The root scripts (the
// Wi-Fi step's and uninstall's) find them, and the page asks which files are still read, with the
// bash functions and the nmcli reads here.
import { CommandExecutor } from "../infra/commandExecutor";

/** Held by every root script that changes the program's connections, so that two never interleave. */
export const CONNECTION_LOCK = "/run/tessalyclient-connection.lock";

// The root scripts wait at most this long for another to end. Its nmcli steps are bounded by
// nmcli's own time-outs, an activation's 90 s the longest.
const LOCK_WAIT_SECONDS = 600;

const FILE_SETTINGS = ["802-1x.client-cert", "802-1x.private-key", "802-1x.ca-cert"];
const FILE_FIELDS = FILE_SETTINGS.join(",");

/**
 * Bash functions for the root scripts, each on one line, so that a script of them joins into the
 * one command line that uninstall logs. They expect `certs`, the certificate directory. Every
 * value is expanded inside double quotes, and a quoted pattern matches its characters only.
 */
export const CONNECTION_FUNCTIONS = `shopt -s dotglob nullglob
# nmcli's terse output writes ':' and '\\' in a value as '\\:' and '\\\\'.
escaped() { local v=\${1//\\\\/\\\\\\\\}; printf '%s' "\${v//:/\\\\:}"; }
# Every file a connection reads, one "setting:path" line each; fails when NetworkManager does not tell, so that an answer is never taken for "none".
files_in_use() { local uuids u args=(); uuids=$(nmcli -g UUID connection show) || return 1; for u in $uuids; do args+=(uuid "$u"); done; [ \${#args[@]} -eq 0 ] || nmcli -t -f ${FILE_FIELDS} connection show "\${args[@]}"; }
# Whether the "setting:path" lines of $1 name $2 itself or a file inside it. A path may hold a line break, so a value is known by the setting's name at the start of a line.
names() { local text=$'\\n'$1$'\\n' e f; e=$(escaped "$2"); for f in ${FILE_SETTINGS.join(" ")}; do [[ $text == *$'\\n'"$f:$e"[/$'\\n']* ]] && return 0; done; return 1; }
# The UUIDs of the program's connections; fails when NetworkManager does not list them all.
ours() { local uuids u files; uuids=$(nmcli -g UUID connection show) || return 1; for u in $uuids; do files=$(nmcli -t -f ${FILE_FIELDS} connection show uuid "$u") || return 1; if names "$files" "$certs"; then echo "$u"; fi; done; }
# Deletes the connections of these UUIDs; one that is gone already (nmcli's status 10) is no failure.
forget() { local u error status; for u in "$@"; do error=$(nmcli connection delete uuid "$u" 2>&1 >/dev/null) && continue; status=$?; [ "$status" = 10 ] && continue; echo "$error" >&2; return "$status"; done; }
# Waits for the other root scripts that change the program's connections.
lock() { exec 9>>"$1" && flock -w ${LOCK_WAIT_SECONDS} 9 && return; echo "Error: another change of the Wi-Fi connection did not end within ${LOCK_WAIT_SECONDS / 60} minutes" >&2; exit 1; }
# Runs a command as the user who asked for the root script: root writes nothing of the user's.
as_user() { if [ "$(id -u)" != 0 ]; then "$@"; elif [ -n "\${PKEXEC_UID-}" ]; then setpriv --reuid="$PKEXEC_UID" --regid="$(id -g -- "$PKEXEC_UID")" --clear-groups -- "$@"; else return 1; fi; }
# The files the connections of the name $1 read; nothing for no name, or none of it; fails when NetworkManager does not tell.
files_named() { local uuids u args=() status; [ -n "$1" ] || return 0; uuids=$(nmcli -g connection.uuid connection show id "$1" 2>/dev/null) || { status=$?; [ "$status" = 10 ]; return; }; for u in $uuids; do args+=(uuid "$u"); done; nmcli -t -f ${FILE_FIELDS} connection show "\${args[@]}"; }
# Removes, as the user, each entry of the certificate directory that the lines of files $1 do not name: with a directory $2 given, only that one and the entries older than it, since a newer one may belong to a run that waits for the lock.
sweep() { local entry; for entry in "$certs"/*; do names "$1" "$entry" && continue; [ -z "\${2-}" ] || [ "$entry" = "$2" ] || [ "$entry" -ot "$2" ] || continue; as_user rm -rf -- "$entry"; done; }
`;

/** A value as nmcli's terse output writes it: ":" as "\\:", "\\" as "\\\\". */
function escapeTerse(value: string): string {
  return value.replaceAll("\\", "\\\\").replaceAll(":", "\\:");
}

/** What the connections read, as nmcli told the user: "setting:path" lines. */
export class ConnectionFiles {
  private readonly text: string;

  constructor(terse: string) {
    this.text = `\n${terse}\n`;
  }

  /**
   * Whether a connection reads the path itself or a file inside it. A path may hold a line
   * break, so a value is known by the setting's name at the start of a line, as the scripts do.
   */
  reads(path: string): boolean {
    const escaped = escapeTerse(path);
    return FILE_SETTINGS.some((setting) => [`/`, `\n`].some((after) => this.text.includes(`\n${setting}:${escaped}${after}`)));
  }
}

/**
 * What the NetworkManager connections read, as nmcli tells the user; null when it does not tell
 * (NetworkManager not running, a connection gone between the two reads), which is never to be
 * taken for "none".
 */
export async function connectionFiles(): Promise<ConnectionFiles | null> {
  const executor = new CommandExecutor();
  const list = await executor.execute({ path: "nmcli", args: ["-g", "UUID", "connection", "show"] });
  if (list.code !== 0) return null;
  const uuids = list.stdout.split("\n").filter((line) => line !== "");
  if (uuids.length === 0) return new ConnectionFiles("");
  const shown = await executor.execute({
    path: "nmcli",
    args: ["-t", "-f", FILE_FIELDS, "connection", "show", ...uuids.flatMap((uuid) => ["uuid", uuid])],
  });
  return shown.code === 0 ? new ConnectionFiles(shown.stdout) : null;
}

/**
 * Uninstall's root script, as one line: removes every connection of the program and any of the
 * profile's name, then, as the user, every file in the certificate directory but those the
 * profile's connection read, as uninstall keeps the certificates; when NetworkManager cannot tell
 * which those are, no file. A connection that cannot be found or removed does not stop the
 * uninstall.
 */
export const FORGET_SCRIPT = [
  "# $1 the certificate directory, $2 the profile's connection name or nothing, $3 the lock",
  "set -u",
  "certs=$1",
  ...CONNECTION_FUNCTIONS.split("\n"),
  'lock "$3"',
  'kept=$(files_named "$2") && known=1',
  "mine=$(ours) && forget $mine",
  '[ -z "$2" ] || nmcli connection delete id "$2" >/dev/null 2>&1',
  '[ -z "${known-}" ] || sweep "$kept"',
  "true",
]
  .filter((line) => line !== "" && !line.startsWith("#"))
  .join("; ");

/** The script's name in $0, as bash shows it in its own messages. */
export const FORGET_SCRIPT_NAME = "tessaly-uninstall";
