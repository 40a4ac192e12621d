"""python3-dbusmock's NetworkManager on a private bus that the program takes for the system bus,
and the page-side helpers of the network-status tests."""

import contextlib
import os
import signal
import subprocess

import dbus

from harness import Bus, PageTestCase, stop_process, wait_for

NM = "org.freedesktop.NetworkManager"
NM_PATH = "/org/freedesktop/NetworkManager"
ACTIVE = "org.freedesktop.NetworkManager.Connection.Active"
SETTINGS_PATH = "/org/freedesktop/NetworkManager/Settings"
SETTINGS = "org.freedesktop.NetworkManager.Settings"
PROPERTIES = "org.freedesktop.DBus.Properties"
MOCK = "org.freedesktop.DBus.Mock"
TEMPLATE_PATH = "/org/freedesktop"
QUIET = "org.example.Test"  # the tests' own way into the mock


class MockNetworkManager:
    """A private bus, and on it (once started) the networkmanager template with a
    `PrimaryConnection` property. Its log file records each call with its time."""

    def __init__(self, test):
        self.test = test
        self.system = Bus()
        test.addCleanup(self.system.stop)
        self.address = self.system.address
        self.log_path = os.path.join(test.tmp, "network-manager.log")
        self.proc = None
        self.bus = None
        self._connections = 0

    def start(self, primary="/"):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "networkmanager", "-l", self.log_path],
            env={**os.environ, "DBUS_SYSTEM_BUS_ADDRESS": self.address},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.test.addCleanup(self._stop)
        self.bus = dbus.bus.BusConnection(self.address)
        wait_for(lambda: self.bus.name_has_owner(NM), what="the mock NetworkManager")
        self.template = dbus.Interface(self.bus.get_object(NM, TEMPLATE_PATH), MOCK)
        self.manager_mock = dbus.Interface(self.bus.get_object(NM, NM_PATH), MOCK)
        self.manager = dbus.Interface(self.bus.get_object(NM, NM_PATH), PROPERTIES)
        self.settings = dbus.Interface(self.bus.get_object(NM, SETTINGS_PATH), SETTINGS)
        self.manager_mock.AddProperty(NM, "PrimaryConnection", dbus.ObjectPath(primary))
        self.manager_mock.AddMethod(QUIET, "StorePrimary", "o", "",
                                    f"self.props['{NM}']['PrimaryConnection'] = dbus.ObjectPath(args[0])")
        self.manager_mock.AddMethod(QUIET, "SetAfterRead", "suba(sssv)", "", SET_AFTER_READ)
        self.quiet = dbus.Interface(self.bus.get_object(NM, NM_PATH), QUIET)
        return self

    def _stop(self):
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.proc.pid, signal.SIGCONT)
        stop_process(self.proc)

    # Holding the mock leaves every call to it unanswered until it goes on.
    def hold(self):
        os.kill(self.proc.pid, signal.SIGSTOP)

    def go_on(self):
        os.kill(self.proc.pid, signal.SIGCONT)

    def add_connection(self, name, state, kind="802-11-wireless"):
        """An active connection of a stored connection named `name`; answers its object path."""
        self._connections += 1
        stored = self.settings.AddConnection(dbus.Dictionary({
            "connection": dbus.Dictionary({"id": name, "type": kind,
                                           "uuid": f"00000000-0000-4000-8000-{self._connections:012d}"},
                                          signature="sv"),
        }, signature="sa{sv}"))
        return str(self.template.AddActiveConnection(dbus.Array([], signature="s"), stored, "/",
                                                     str(self._connections), dbus.UInt32(state)))

    def add_raw_active(self, properties):
        """An active-connection object with exactly these properties (of any type)."""
        self._connections += 1
        path = f"{NM_PATH}/ActiveConnection/raw{self._connections}"
        self.template.AddObject(path, ACTIVE, properties, dbus.Array([], signature="(ssss)"))
        return path

    def set_primary(self, path):
        # A plain text is a path; a value of dbus-python's own types goes as it is.
        value = dbus.ObjectPath(path) if type(path) is str else path
        self.manager.Set(NM, "PrimaryConnection", value)

    def store_primary(self, path):
        """Changes the value without announcing it."""
        self.quiet.StorePrimary(dbus.ObjectPath(path))

    def set_after_read(self, path, changes, delay_ms=0):
        """Has the mock itself make these changes (object path, interface, property, value), in
        order, `delay_ms` after it has answered the next read of the object at `path`, so that they
        are timed from that read and not from this test's slower steps."""
        self.quiet.SetAfterRead(path, dbus.UInt32(delay_ms), False, dbus.Array(changes, signature="(sssv)"))

    def set_during_read(self, path, changes):
        """Has the mock make these changes while it answers the next read of the object at `path`:
        their announcements go out before that read's answer, so the reader has them while it
        handles the read, however slow the machine."""
        self.quiet.SetAfterRead(path, dbus.UInt32(0), True, dbus.Array(changes, signature="(sssv)"))

    def activate_after_read(self, path, delay_ms):
        """The connection turns activated `delay_ms` after its next read."""
        self.set_after_read(path, [(path, ACTIVE, "State", dbus.UInt32(2))], delay_ms)

    def set_state(self, path, state):
        dbus.Interface(self.bus.get_object(NM, path), PROPERTIES).Set(ACTIVE, "State", dbus.UInt32(state))

    def announce(self, changed, invalidated=()):
        """A PropertiesChanged of the manager object with these values and invalidated names."""
        self.manager_mock.EmitSignal(PROPERTIES, "PropertiesChanged", "sa{sv}as", [
            NM, dbus.Dictionary(changed, signature="sv"), dbus.Array(list(invalidated), signature="s")])

    def calls(self, method, path):
        """Times (wall clock, seconds) of the calls of `method` on the object at `path`."""
        return self._logged(lambda parts: parts[1] == method and parts[2] == path)

    def signals(self, path, name):
        """Times (wall clock, seconds) at which the object at `path` sent the signal `name`
        ("interface.member")."""
        return self._logged(lambda parts: len(parts) > 3 and parts[1] == "emit" and parts[2] == path
                            and parts[3] == name)

    def _logged(self, match):
        try:
            with open(self.log_path) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        return [float(parts[0]) for parts in (line.split(" ") for line in lines) if len(parts) >= 3 and match(parts)]

    def connections_of(self, pid):
        """How many connections the process has on this bus."""
        bus = dbus.Interface(self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                             "org.freedesktop.DBus")
        n = 0
        for name in bus.ListNames():
            if name.startswith(":"):
                with contextlib.suppress(dbus.DBusException):
                    if bus.GetConnectionUnixProcessID(name) == pid:
                        n += 1
        return n


# Runs inside the mock: every object's log line "GetAll PATH ..." marks a read of PATH, and a
# callback of its main loop comes only after that read has been answered. (The code runs with the
# mock module's globals, so what it defines here reaches its functions as defaults.)
SET_AFTER_READ = """
from gi.repository import GLib
cls = DBusMockObject
if not hasattr(cls, "armed_changes"):
    cls.armed_changes = {}
    def apply(changes):
        for path, interface, name, value in changes:
            objects[path].Set(interface, name, value)
        return False
    def log(obj, msg, original=cls.log, cls=cls, apply=apply, GLib=GLib):
        original(obj, msg)
        words = msg.split(" ")
        if len(words) > 1 and words[0] == "GetAll" and words[1] in cls.armed_changes:
            delay, during, changes = cls.armed_changes.pop(words[1])
            if during:
                apply(changes)
            else:
                GLib.timeout_add(delay, apply, changes)
    cls.log = log
cls.armed_changes[args[0]] = (int(args[1]), bool(args[2]), list(args[3]))
"""


class NetworkStatusTestCase(PageTestCase):
    """The program with a mock NetworkManager's bus as its system bus (the mock starts when the
    test says), and its page reachable through the inspector."""

    def setUp(self):
        super().setUp()
        self.nm = MockNetworkManager(self)
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = self.nm.address
        # GIO's own NetworkManager client (WebKit's network state) would stall page loads while a
        # test holds the mock; the program does not use it.
        self.env["GIO_USE_NETWORK_MONITOR"] = "base"

    def open(self):
        self.program = self.start()
        # Generous: on a busy machine a first page load can take long.
        self.page.wait("document.querySelector('.landing-container') !== null", timeout=120,
                       what="the landing page")
        return self.program

    def listen(self):
        """Subscribes the page to "wifi-status-changed"; events() then answers what came."""
        self.assertTrue(self.page.evaluate(LISTEN))

    def events(self):
        return self.page.evaluate(EVENTS)


# The page's own bridge: a listener of "wifi-status-changed" that records each payload with the
# wall-clock time at which the page's handler ran.
LISTEN = """(() => {
  window.__wifiEvents = [];
  const host = window.__TESSALY__;
  const handler = host.transformCallback((e) => window.__wifiEvents.push(
      { payload: e.payload, at: performance.timeOrigin + performance.now() }));
  return host.invoke('plugin:event|listen',
      { event: 'wifi-status-changed', target: { kind: 'Any' }, handler }).then(() => true);
})()"""

EVENTS = "window.__wifiEvents ? window.__wifiEvents.map((e) => e.payload) : null"

# One call of get_wifi_status timed inside the page (wall clock at its start and end).
TIMED_STATUS = """(async () => {
  const start = performance.timeOrigin + performance.now();
  let answer;
  try { answer = await window.__TESSALY__.invoke('get_wifi_status'); }
  catch (e) { answer = 'rejected: ' + e; }
  return { answer, start, end: performance.timeOrigin + performance.now() };
})()"""


def status_calls(count, parallel):
    """A page expression making `count` timed calls, all at once or one after another."""
    if parallel:
        return f"Promise.all(Array.from({{ length: {count} }}, () => {TIMED_STATUS}))"
    return f"""(async () => {{
      const out = [];
      for (let i = 0; i < {count}; i++) out.push(await {TIMED_STATUS});
      return out;
    }})()"""


def wait_events(page, count, timeout=60):
    """The page's events once it holds at least `count` of them."""
    return page.wait(f"(({EVENTS}) || []).length >= {count} && ({EVENTS})", timeout=timeout,
                     what=f"{count} wifi-status-changed events")

