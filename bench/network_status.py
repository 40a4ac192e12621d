"""Network-status latencies of the real program against the mock NetworkManager:

- get_wifi_status, from the page's call to its answer (an activated primary connection);
- the network monitor, from a PropertiesChanged of PrimaryConnection to the page's handler.

Usage: /usr/bin/python3 bench/network_status.py [ROUNDS]   (TESSALY_BIN names the program)
"""

import contextlib
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
os.environ.setdefault("TESSALY_BIN", os.path.join(HERE, "..", "build", "src", "tessalyclient"))

from harness import Bus, Page, Program, Xvfb, free_port, wait_for  # noqa: E402
from network_manager import LISTEN, NM_PATH, MockNetworkManager, status_calls  # noqa: E402

CHANGED = "org.freedesktop.DBus.Properties.PropertiesChanged"


class Session(contextlib.ExitStack):
    """What the test helpers expect of a test: a directory and clean-ups."""

    def __init__(self):
        super().__init__()
        self.tmp = tempfile.mkdtemp(prefix="tessaly-bench-")
        self.callback(shutil.rmtree, self.tmp, ignore_errors=True)

    def addCleanup(self, fn, *args):  # noqa: N802 (the unittest name)
        self.callback(fn, *args)


def summary(name, samples):
    samples = sorted(samples)
    p90 = samples[int(0.9 * (len(samples) - 1))]
    print(f"{name}: median {statistics.median(samples):.1f} ms, p90 {p90:.1f} ms, "
          f"min {samples[0]:.1f} ms, max {samples[-1]:.1f} ms ({len(samples)} samples)")


def open_program(s, system_bus):
    """The real program on a desktop of its own (X server, session bus, home), with this system
    bus, once its landing page is shown: its page and its environment."""
    home = os.path.join(s.tmp, "home")
    os.makedirs(home)
    runtime = os.path.join(s.tmp, "run")
    os.makedirs(runtime, mode=0o700)
    x = Xvfb()
    s.callback(x.stop)
    session_bus = Bus()
    s.callback(session_bus.stop)
    port = free_port()
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "DISPLAY": x.display,
        "DBUS_SESSION_BUS_ADDRESS": session_bus.address, "DBUS_SYSTEM_BUS_ADDRESS": system_bus,
        "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "LIBGL_ALWAYS_SOFTWARE": "1",
        "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}", "GIO_USE_NETWORK_MONITOR": "base",
    }
    program = Program(env)
    s.callback(program.stop)
    page = Page(port)
    page.wait("document.querySelector('.landing-container') !== null", what="the landing page")
    return page, env


def main(rounds):
    with Session() as s:
        nm = MockNetworkManager(s).start()
        office = nm.add_connection("Office", 2)
        home_net = nm.add_connection("Home", 2)
        nm.set_primary(office)
        page, _ = open_program(s, nm.address)

        page.evaluate(status_calls(3, parallel=False))  # warm-up
        answers = page.evaluate(status_calls(rounds, parallel=False), timeout=120)
        assert all(a["answer"] == {"connected": True, "ssid": "Office"} for a in answers), answers
        summary("get_wifi_status, call to answer", [a["end"] - a["start"] for a in answers])

        assert page.evaluate(LISTEN)
        latencies = []
        for i in range(rounds):
            target = home_net if i % 2 == 0 else office
            before = len(nm.signals(NM_PATH, CHANGED))
            nm.set_primary(target)
            event = page.wait(f"window.__wifiEvents.length >= {i + 1} && window.__wifiEvents[{i}]",
                              what=f"event {i + 1}")
            # The mock writes the time just after it sent the signal.
            sent = wait_for(lambda: nm.signals(NM_PATH, CHANGED)[before:], what="the mock's log")[0] * 1000
            latencies.append(event["at"] - sent)
        summary("wifi-status-changed, PropertiesChanged to page handler", latencies)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 40)
