#!/usr/bin/python3 -S
# nmcli as the root scripts call it, for tests that run them under the real bash: it keeps the
# connections in $FAKE_NM_DIR/connections.json and answers with the real tool's output and exit
# codes, odd values included (tests/integration/test_fake_nmcli.py holds the two side by side).
# A value is printed as it is in nmcli's terse detail output, line breaks and all; the key's
# setting is read as nmcli reads it, words split at white space with backslash escapes. Like
# NetworkManager it refuses a certificate file that is missing or does not read as one. The
# faults in faults.json make one call fail, or kill the caller's process group before or after
# a call (counted from 1 in the file "calls").
import json, os, signal, sys, uuid

directory = os.environ["FAKE_NM_DIR"]
state_path = os.path.join(directory, "connections.json")


def load(path, otherwise):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return otherwise


state = load(state_path, [])
faults = load(os.path.join(directory, "faults.json"), {})
args = sys.argv[1:]
with open(os.path.join(directory, "calls"), "a") as f:
    f.write(json.dumps(args) + "\n")
with open(os.path.join(directory, "calls")) as f:
    call = sum(1 for line in f if line.strip())


def fail(code, text):
    sys.stderr.write(text + "\n")
    sys.exit(code)


def kill_group():
    os.killpg(os.getpgrp(), signal.SIGKILL)


def done(code=0):
    if faults.get("killAfter") == call:
        kill_group()
    sys.exit(code)


def save():
    with open(state_path, "w") as f:
        json.dump(state, f)


if faults.get("killBefore") == call:
    kill_group()
if faults.get("down"):
    fail(8, "Error: NetworkManager is not running.")
if faults.get("failAt") == call:
    fail(1, "Error: Failed to reach NetworkManager (injected).")

FILES = ("802-1x.client-cert", "802-1x.private-key", "802-1x.ca-cert")
ALIASES = {"ssid": "802-11-wireless.ssid"}
SPACES = " \n\t\r\f"
by_uuid = lambda u: next((c for c in state if c["uuid"] == u), None)


def key_words(value):
    """The words of the key's setting: split at white space, a backslash before a blank or a
    backslash taking it as it is; white space at either end of a word goes."""
    words, word, escaped, i = [], "", False, 0
    while i < len(value):
        ch = value[i]
        if ch == "\\" and i + 1 < len(value) and value[i + 1] in SPACES + "\\":
            word += value[i + 1]
            escaped = True
            i += 2
            continue
        if ch in SPACES:
            if word or escaped:
                words.append(word)
            word, escaped = "", False
        else:
            word += ch
        i += 1
    if word or escaped:
        words.append(word)
    return words


def file_setting(name, value):
    """The path a certificate setting takes from its value, as nmcli takes it."""
    value = value.strip(SPACES)
    if value.startswith("file://"):
        value = value[len("file://"):]
    if name == "802-1x.private-key":
        words = key_words(value)
        if len(words) > 2:
            fail(2, f"Error: failed to modify {name}: too many arguments. Please only specify a private key file "
                    "and optionally a password.")
        value = words[0] if words else ""
    try:
        with open(value) as f:
            text = f.read()
    except OSError:
        fail(2, f'Error: failed to modify {name}: {name}: Failed to open file "{value}": No such file or directory.')
    if text.startswith("NOT A CERTIFICATE"):
        fail(2, f"Error: failed to modify {name}: {name}: invalid certificate.")
    return value


def settings_of(pairs):
    settings = {}
    for i in range(0, len(pairs), 2):
        name = ALIASES.get(pairs[i], pairs[i])
        settings[name] = file_setting(name, pairs[i + 1]) if name in FILES else pairs[i + 1]
    return settings


def detail(c, fields):
    """A connection's block in `-t -f FIELDS connection show`: the fields of the settings it has,
    each "field:value" as the value is."""
    values = {"connection.uuid": c["uuid"], "connection.id": c["id"], **c["settings"]}
    has = lambda setting: setting == "connection" or any(k.startswith(setting + ".") for k in c["settings"])
    return "".join(f"{f}:{values.get(f, '')}\n" for f in fields if has(f.split(".")[0]))


get = fields = None
if args[:1] == ["-g"]:
    get, args = args[1], args[2:]
if args[:2] == ["-t", "-f"]:
    fields, args = args[2].split(","), args[3:]
if args[:1] != ["connection"] or len(args) < 2:
    fail(2, f"Error: argument '{args[0] if args else ''}' not understood.")
verb, rest = args[1], args[2:]

if verb == "show":
    if get == "UUID" and not rest:
        sys.stdout.write("".join(c["uuid"] + "\n" for c in state))
        done()
    if get == "connection.uuid" and rest[:1] == ["id"]:
        found = [c for c in state if c["id"] == rest[1]]
        if not found:
            fail(10, f"Error: {rest[1]} - no such connection profile.")
        sys.stdout.write("\n".join(c["uuid"] + "\n" for c in found))
        done()
    if fields and rest:
        # One block after another, up to the first connection that is not there.
        blocks = []
        for i in range(0, len(rest), 2):
            c = by_uuid(rest[i + 1])
            if c is None:
                sys.stdout.write("\n".join(blocks))
                fail(10, f"Error: {rest[i + 1]} - no such connection profile.")
            blocks.append(detail(c, fields))
        sys.stdout.write("\n".join(blocks))
        done()
if verb == "add":
    name = rest[rest.index("con-name") + 1]
    settings = settings_of(rest[4:])
    ident = settings.pop("connection.uuid", None) or str(uuid.uuid4())
    if by_uuid(ident):
        fail(2, "Error: failed to add connection: a connection with this UUID exists.")
    settings.setdefault("connection.autoconnect", "yes")
    state.append({"uuid": ident, "id": name, "settings": settings})
    save()
    print(f"Connection '{name}' ({ident}) successfully added.")
    done()
if verb == "modify" and rest[:1] == ["uuid"]:
    c = by_uuid(rest[1])
    if c is None:
        fail(10, f"Error: unknown connection '{rest[1]}'.")
    settings = settings_of(rest[2:])
    if "connection.id" in settings:
        c["id"] = settings.pop("connection.id")
    c["settings"].update(settings)
    save()
    done()
if verb == "delete":
    key = "uuid" if rest[0] == "uuid" else "id"
    found = [c for c in state if c[key] == rest[1]]
    if not found:
        fail(10, f"Error: unknown connection '{rest[1]}'.\nError: cannot delete unknown connection(s): {key} '{rest[1]}'.")
    for c in found:
        state.remove(c)
        print(f"Connection '{c['id']}' ({c['uuid']}) successfully deleted.")
    save()
    done()
if verb == "up" and rest[:1] == ["uuid"]:
    if by_uuid(rest[1]) is None:
        fail(10, f"Error: unknown connection '{rest[1]}'.")
    if not faults.get("inRange"):
        fail(4, "Error: Connection activation failed: The Wi-Fi network could not be found.")
    print("Connection successfully activated (D-Bus active path: /org/freedesktop/NetworkManager/ActiveConnection/1)")
    done()
fail(2, "Error: the tests' nmcli does not know: " + " ".join(sys.argv[1:]))
