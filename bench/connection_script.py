#!/usr/bin/python3
"""Wi-Fi script benchmark: the root script of a re-enrollment (it changes the program's
connection in place) beside no other connection and beside 200, with the real NetworkManager and
nmcli of the private world of tests/integration/privileged.py (root and private namespaces
needed); the medians, the ratio of the two, and the nmcli calls each made. The two are timed in
one run of this script, interleaved, so that the machine's load weighs on both alike.

    sudo bench/connection_script.py [RUNS] [OTHERS]        (defaults 5 and 200)

The script is the one the build gives the page (ui/shellScripts.js), run as root the way pkexec
runs it, with PKEXEC_UID naming the test user; pkexec's own start is not in the times.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration"))

from privileged import World, make_client_certificate, skip_unless_namespaces  # noqa: E402

# nmcli, counting its calls (inside the world only).
COUNTER = """#!/bin/bash
echo >> /run/nmcli-calls
exec /usr/bin/nmcli.real "$@"
"""


def wifi_script():
    return subprocess.run(["node", os.path.join(SOURCE, "ui", "shellScripts.js"),
                           os.path.join(SOURCE, "ui", "src", "services", "wifi.sh")],
                          capture_output=True, text=True, check=True, timeout=60).stdout


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    others = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    try:
        skip_unless_namespaces()
    except Exception as e:  # unittest.SkipTest
        sys.exit(f"cannot run: {e}")
    script = wifi_script()
    with World() as w:
        certs = w.user.path(".config", "tessalyclient", "certs")
        directory = os.path.join(certs, str(uuid.uuid4()))
        os.makedirs(directory)
        scratch = tempfile.mkdtemp(dir=w.tmp)
        cert, key = make_client_certificate(w.certs, scratch)
        for source, name in ((cert, "certificate.pem"), (key, "private.key"), (w.certs.ca_cert, "ca-certificate.pem")):
            shutil.copyfile(source, os.path.join(directory, name))
        for path in (w.user.path(".config"), os.path.dirname(certs), certs, directory):
            os.chown(path, w.user.uid, w.user.gid)
        w.root("cp", "-p", "/usr/bin/nmcli", "/usr/bin/nmcli.real")
        w.run(["sh", "-c", "cat > /usr/bin/nmcli.counting && chmod 755 /usr/bin/nmcli.counting && "
                           "mv /usr/bin/nmcli.counting /usr/bin/nmcli"], input=COUNTER)
        values = ["Quenby Staff", "Quenby Staff", "ann@quenby.example",
                  *(os.path.join(directory, n) for n in ("certificate.pem", "private.key", "ca-certificate.pem")),
                  "1", certs, directory, str(uuid.uuid4()), "/run/tessalyclient/connection.lock", "",
                  w.user.path(".config", "tessalyclient", "profile.json")]

        def once():
            w.root("rm", "-f", "/run/nmcli-calls")
            start = time.monotonic()
            r = w.run(["bash", "-c", script, "tessaly-wifi", *values], env={"PKEXEC_UID": str(w.user.uid)}, timeout=600)
            took = time.monotonic() - start
            # Not in range (no radio here): the connection stands, the activation fails.
            if r.returncode != 4:
                sys.exit(f"the script ended with status {r.returncode}: {r.stderr.strip()}")
            return took, int(w.root("sh", "-c", "wc -l < /run/nmcli-calls").strip())

        once()  # the program's connection, and warm caches
        names = [f"bench-{i}" for i in range(others)]
        times = {0: [], others: []}
        calls = {}
        for _ in range(runs):
            for count in (0, others):
                present = len(w.connections()) - 1
                if count and not present:
                    for name in names:
                        w.root("nmcli", "connection", "add", "type", "ethernet", "con-name", name,
                               "connection.autoconnect", "no", timeout=60)
                elif not count and present:
                    w.root("nmcli", "connection", "delete", *[x for n in names for x in ("id", n)], timeout=600)
                took, made = once()
                times[count].append(took)
                calls[count] = made
        low, high = statistics.median(times[0]), statistics.median(times[others])
        print(f"beside no other connection: median {low:.3f} s, {calls[0]} nmcli calls")
        print(f"beside {others} connections: median {high:.3f} s, {calls[others]} nmcli calls")
        print(f"ratio: {high / low:.2f}")


if __name__ == "__main__":
    main()
