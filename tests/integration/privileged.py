"""A private copy of the machine for the tests that need root's programs for real: pkexec with
polkitd, NetworkManager with nmcli, dpkg and apt, the system CA bundle and /etc/hosts.

A `World` is a mount, network and host-name namespace of its own. Inside it /etc, /usr, /var, /run
and /root are copy-on-write overlays whose upper layers live in the world's temporary directory, so
that whatever root does there (useradd, dpkg -i, apt remove, NetworkManager's files) vanishes with
the world; the network holds only its own loopback. In it run a system bus on the standard socket,
polkitd (its answer for pkexec switched by the test), NetworkManager, an unprivileged test user
with an X server and a session bus, and the tests' own HTTPS server on 127.0.0.1:443 under a
cloud-domain name that a test CA vouches for.

The test process itself stays outside: commands run inside through nsenter, and the few sockets
the test opens itself (its HTTPS server, the inspector of the page) are made in the world's
network from a thread that has entered it.

    class Onboarding(WorldTestCase):            # a fresh world per test, checked after it
        def test_a_link_at_first_launch(self):
            self.world.https.enrollment(200, {"nac": {...}})
            program = self.desktop.start_program(self.world.enrollment_link("aGVhZGVy.cGF5bG9hZA.c2ln"))
            program.page.wait("document.querySelector('.downloading-container') !== null")
            program.click(".btn-primary")             # a real click, with xdotool
            ...
            self.assertEqual(self.world.nmcli_get("802-11-wireless.ssid", "Office"), ["Office"])

Set-up failures raise WorldError with the daemon's log; TESSALY_KEEP_WORLD=1 keeps the world's
files (logs, overlay upper layers) after it for a look.
"""

import contextlib
import ctypes
import dataclasses
import fcntl
import glob
import hashlib
import importlib.util
import json
import os
import pwd
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness
from harness import Output, Page, stop_process, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.normpath(os.path.join(HERE, "../.."))
BUILD_DIR = os.environ.get("TESSALY_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))

TEST_USER = "tessaly-test"
TEST_HOST = "enroll.test.tessaly.cloud"
SYSTEM_BUS = "unix:path=/run/dbus/system_bus_socket"
INSPECTOR_PORT = 9222  # the world's loopback is its own, so a fixed port collides with nothing
PACKAGE = "tessaly-client"

ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
USER_PATH = "/usr/local/bin:/usr/bin:/bin"

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL("libc.so.6", use_errno=True)

# What the world changes inside and must leave untouched outside.
HOST_FILES = ("/etc/hosts", "/etc/ssl/certs/ca-certificates.crt", "/var/lib/dpkg/status", "/etc/passwd",
              "/etc/group", "/etc/resolv.conf", "/etc/hostname")
HOST_DIRS = ("/etc/NetworkManager/system-connections", "/etc/polkit-1/rules.d", "/var/lib/NetworkManager",
             "/run/dbus", "/usr/share/applications", "/usr/share/icons/hicolor/128x128/apps")


class WorldError(RuntimeError):
    pass


def namespaces_refused():
    """None when this process may make mount and network namespaces, else the kernel's answer."""
    r = subprocess.run(["unshare", "--mount", "--net", "--uts", "--propagation", "private", "true"],
                       capture_output=True, text=True, timeout=30)
    if r.returncode == 0:
        return None
    return r.stderr.strip() or f"unshare exited with status {r.returncode}"


def skip_unless_namespaces():
    """Skips the calling test class, loudly, when the kernel refuses the namespaces; anything
    else that is missing is a failure, not a skip."""
    refused = namespaces_refused()
    if refused:
        reason = f"the kernel refuses private mount and network namespaces here: {refused}"
        print(f"SKIPPED: {reason}", file=sys.stderr, flush=True)
        raise unittest.SkipTest(reason)


def host_state():
    """A fingerprint of the machine's own files that a world touches inside; compare two."""
    state = {}
    for path in HOST_FILES:
        try:
            with open(path, "rb") as f:
                state[path] = hashlib.sha256(f.read()).hexdigest()
        except FileNotFoundError:
            state[path] = None
    for path in HOST_DIRS:
        state[path] = sorted(os.listdir(path)) if os.path.isdir(path) else None
    state["package installed"] = package_status(PACKAGE)
    state["/usr/bin/tessalyclient"] = os.path.exists("/usr/bin/tessalyclient")
    state["host name"] = socket.gethostname()
    state["network links"] = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True,
                                            timeout=10).stdout.count("\n")
    return state


def check_left_nothing(world, before):
    """Fails when processes of the stopped world outlived it, or when the machine's own state is
    not as `before` (a host_state() from before the world) tells."""
    if world.leftovers:
        raise AssertionError(f"processes of the world outlived it: {world.leftovers}")
    after = host_state()
    changed = {k: (before[k], after[k]) for k in before if before[k] != after[k]}
    if changed:
        raise AssertionError(f"the machine's own state changed: {changed}")


def package_status(name, run=None):
    """dpkg's word for the package ("installed", "config-files", "not-installed", ...) on this
    machine, or inside a world through its `run`."""
    argv = ["dpkg-query", "-W", "-f=${db:Status-Status}", name]
    r = run(argv) if run else subprocess.run(argv, capture_output=True, text=True, timeout=30)
    return r.stdout.strip() if r.returncode == 0 else "not-installed"


def _namespace_id(pid, kind):
    st = os.stat(f"/proc/{pid}/ns/{kind}")
    return st.st_dev, st.st_ino


def processes_in(namespaces, candidates=None):
    """The processes that are in any of the namespaces ({kind: id} as World.namespaces holds)."""
    found = []
    for entry in candidates if candidates is not None else os.listdir("/proc"):
        if not entry.isdigit():
            continue
        for kind, ident in namespaces.items():
            try:
                if _namespace_id(entry, kind) == ident:
                    found.append(int(entry))
                    break
            except OSError:
                break
    return found


def _kill_if_inside(pid, namespaces):
    """SIGKILL for pid only while it is still a process of those namespaces: the pid of one that
    ended may already name a process of the machine."""
    try:
        fd = os.pidfd_open(pid)
    except OSError:
        return
    try:
        if pid in processes_in(namespaces, [str(pid)]):
            signal.pidfd_send_signal(fd, signal.SIGKILL)
    except OSError:
        pass
    finally:
        os.close(fd)


def _unescape(value):
    """A value of nmcli's terse output as it is stored."""
    return re.sub(r"\\(.)", r"\1", value)


def _read_line(stream, timeout, what):
    """One line from a child's pipe, waiting at most `timeout` seconds."""
    ready, _, _ = select.select([stream], [], [], timeout)
    if not ready:
        raise WorldError(f"timed out after {timeout}s waiting for {what}")
    return stream.readline().strip()


# ---------------------------------------------------------------------------------------------
# Certificates made with the real openssl

@dataclasses.dataclass
class Certificates:
    ca_cert: str
    ca_key: str
    server_cert: str
    server_key: str


def openssl(*args, input=None, error=WorldError):
    """The real openssl with ARGS (and bytes on its standard input); its output as text. Fails
    with openssl's own message, as an `error`."""
    r = subprocess.run(["openssl", *args], input=input, capture_output=True, timeout=60)
    if r.returncode != 0:
        raise error(f"openssl {args[0]} failed: {r.stderr.decode(errors='replace').strip()}")
    return r.stdout.decode()


def make_certificates(directory, hosts):
    """A test CA and a server certificate for `hosts`, signed by it."""
    os.makedirs(directory, exist_ok=True)
    p = lambda name: os.path.join(directory, name)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=Tessaly Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", f"/CN={hosts[0]}")
    with open(p("server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                "subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) + "\n")
    openssl("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"), "-out", p("server.pem"))
    for name in ("ca.pem", "server.pem"):
        os.chmod(p(name), 0o644)
    return Certificates(p("ca.pem"), p("ca.key"), p("server.pem"), p("server.key"))


def make_client_certificate(certs, directory, common_name="user@example.com"):
    """A client key and certificate signed by the test CA (for EAP-TLS settings); paths (cert, key)."""
    cert, key, csr = (os.path.join(directory, n) for n in ("client.pem", "client.key", "client.csr"))
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", f"/CN={common_name}")
    openssl("x509", "-req", "-in", csr, "-CA", certs.ca_cert, "-CAkey", certs.ca_key, "-CAcreateserial",
            "-days", "2", "-out", cert)
    return cert, key


# ---------------------------------------------------------------------------------------------
# The tests' HTTPS server

def _load_service_handler():
    path = os.path.join(SOURCE_DIR, "tests/data/services/https_server.py")
    spec = importlib.util.spec_from_file_location("tessaly_https_server", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.Handler


@dataclasses.dataclass
class Request:
    method: str
    path: str
    headers: dict  # names in lower case
    body: bytes

    def json(self):
        return json.loads(self.body)


class HttpsServer:
    """The tests' HTTPS server on 127.0.0.1:443 of a world. Besides the routes of
    tests/data/services/https_server.py (/hello, /echo, /status/N, ...) it answers every path that
    holds "/api/v1/mobile/enroll/" with the answer set by `enrollment`, and any path a test gives
    its own handler with `route`. Every request is recorded in `requests`."""

    ENROLL_PATH = "/api/v1/mobile/enroll/"

    def __init__(self, world, certs, port=443):
        from http.server import ThreadingHTTPServer

        self.world = world
        self.port = port
        self.requests = []
        self._lock = threading.Lock()
        self._routes = {}
        self._enrollment = (503, b"no enrollment answer set", [("Content-Type", "text/plain")])
        server = self

        class Handler(_load_service_handler()):
            def body(self):
                if not hasattr(self, "_body"):
                    self._body = super().body()
                return self._body

            def route(self):
                request = Request(self.command, self.path, {k.lower(): v for k, v in self.headers.items()},
                                  self.body())
                with server._lock:
                    server.requests.append(request)
                answer = server._answer_for(request)
                if answer is None:
                    return super().route()
                status, body, headers = answer
                return self.answer(status, body, headers)

            do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = route

        # The listening socket is made in the world's network; the server runs here.
        def bind():
            s = ThreadingHTTPServer(("127.0.0.1", port), Handler)
            s.daemon_threads = True
            return s

        self.httpd = world.in_network(bind)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certs.server_cert, certs.server_key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self._thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self._thread.start()

    def enrollment(self, status, body, content_type="application/json"):
        """The answer to enrollment requests: `body` as bytes, text, or a value sent as JSON."""
        if not isinstance(body, (bytes, str)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode()
        self._enrollment = (status, body, [("Content-Type", content_type)])

    def route(self, path_prefix, handler):
        """handler(Request) -> (status, body bytes, [(header, value), ...]) for paths starting with the prefix."""
        self._routes[path_prefix] = handler

    def _answer_for(self, request):
        for prefix, handler in self._routes.items():
            if request.path.startswith(prefix):
                return handler(request)
        if self.ENROLL_PATH in request.path:
            return self._enrollment
        return None

    def wait_request(self, predicate=lambda r: True, timeout=60):
        def found():
            with self._lock:
                return next((r for r in self.requests if predicate(r)), None)
        return wait_for(found, timeout, what="a request to the test HTTPS server")

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self._thread.join(5)


# ---------------------------------------------------------------------------------------------
# The page and the program inside a world

class WorldPage(Page):
    """harness.Page whose inspector connections are made inside the world's network."""

    def __init__(self, world, port=INSPECTOR_PORT):
        super().__init__(port)
        self.world = world

    def evaluate(self, expression, timeout=60):
        return self.world.in_network(lambda: Page.evaluate(self, expression, timeout))

    def targets(self, raw=False):
        return self.world.in_network(lambda: Page.targets(self, raw))


class WorldProgram(harness.Program):
    """The real program run as the test user inside the world; harness.Program otherwise."""

    def __init__(self, desktop, argv, env):
        self.desktop = desktop
        self.proc = desktop.world.popen(argv, user=True, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        self.stdout = Output(self.proc.stdout)
        self.stderr = Output(self.proc.stderr)
        self.page = WorldPage(desktop.world) if "WEBKIT_INSPECTOR_HTTP_SERVER" in env else None
        if self.page:
            self.page.program = self
        self.window = None

    def find_window(self, timeout=120):
        """The program's window id, once it is mapped."""
        def search():
            if self.proc.poll() is not None:
                raise AssertionError(f"the program ended with status {self.proc.returncode}; "
                                     f"stdout: {self.stdout.text()[-500:]}; stderr: {self.stderr.text()[-500:]}")
            ids = self.desktop.xdotool("search", "--onlyvisible", "--name", "^Tessaly Client$").stdout.split()
            return ids[0] if ids else None
        self.window = wait_for(search, timeout, what="the program's window")
        return self.window

    def click(self, selector, timeout=60, still=False):
        """A real mouse click (xdotool) in the middle of the first element matching the CSS selector;
        with `still` once the element stands still (menus slide, dialogs rise)."""
        window = self.window or self.find_window()
        x, y = harness.element_centre(self.page, self.desktop.window_info, window, selector, timeout, still)
        r = self.desktop.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
        if r.returncode != 0:
            raise AssertionError(f"xdotool failed: {r.stderr.strip()}")


class Desktop:
    """The test user's session inside a world: an X server, a session bus, a home directory."""

    def __init__(self, world):
        self.world = world
        self.user = world.user
        self.xvfb = self.bus = None
        self.programs = []
        try:
            read_end, write_end = os.pipe()
            self.xvfb = world.popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp", "-ac", "-noreset"], user=True, pass_fds=(write_end,),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            with os.fdopen(read_end) as f:
                number = _read_line(f, 60, "the X server's display number")
            if not number:
                raise WorldError("Xvfb did not start")
            self.display = f":{number}"
            # As harness.Xvfb: the server names its display before it always accepts connections.
            wait_for(lambda: world.run(["xdpyinfo", "-display", self.display], user=True, timeout=10).returncode == 0,
                     timeout=60, what=f"the X server on {self.display} to answer")
            self.bus = world.popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], user=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.session_bus = _read_line(self.bus.stdout, 60, "the session bus address")
            if not self.session_bus:
                raise WorldError("the session bus gave no address")
        except BaseException:
            self.stop()
            raise
        self.env = {
            "PATH": USER_PATH,
            "HOME": self.user.home,
            "USER": self.user.name,
            "LOGNAME": self.user.name,
            "SHELL": "/bin/bash",
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.session_bus,
            "DBUS_SYSTEM_BUS_ADDRESS": SYSTEM_BUS,
            "XDG_RUNTIME_DIR": self.user.runtime_dir,
            "XDG_DATA_HOME": os.path.join(self.user.home, ".local/share"),
            "LANG": "C.UTF-8",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "NO_AT_BRIDGE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        }

    def start_program(self, *args, binary=None, inspect=True, env=None):
        """The real program (TESSALY_BIN, or `binary`, e.g. "/usr/bin/tessalyclient" once the package
        is installed) as the test user; with `inspect` its page is driven through `program.page`."""
        environment = dict(self.env)
        if inspect:
            environment["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{INSPECTOR_PORT}"
        environment.update(env or {})
        program = WorldProgram(self, [binary or os.path.abspath(harness.BIN), *args], environment)
        self.programs.append(program)
        return program

    def run(self, argv, timeout=60, env=None):
        """A command as the test user in this session."""
        return self.world.run(argv, user=True, env={**self.env, **(env or {})}, timeout=timeout)

    def xdotool(self, *args):
        return self.run(["xdotool", *args], timeout=60)

    def window_info(self, window_id):
        info = {}
        for line in self.run(["xwininfo", "-id", str(window_id)], timeout=60).stdout.splitlines():
            if ":" in line:
                k, v = line.split(":", 1)
                info[k.strip()] = v.strip()
        return info

    def screenshot(self, path):
        r = self.world.run(["import", "-window", "root", path], env={"DISPLAY": self.display}, timeout=60)
        if r.returncode != 0:
            raise AssertionError(f"import failed: {r.stderr.strip()}")
        return path

    def stop(self):
        for program in self.programs:
            program.stop()
        if self.bus is not None:
            stop_process(self.bus)
            self.bus.stdout.close()
        stop_process(self.xvfb)


@dataclasses.dataclass
class TestUser:
    name: str
    uid: int
    gid: int
    home: str  # also the path outside: the world's temporary directory is shared
    runtime_dir: str

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def config_dir(self):
        return self.path(".config", "tessalyclient")


# ---------------------------------------------------------------------------------------------
# The world

# The process that holds the namespaces: it builds the machine's copy from the plan in argv[1],
# answers "ready UID GID" and waits; when the test goes (its standard input closes) it ends
# everything left in its network namespace, then itself.
_HOLDER = r"""
import ctypes, json, os, pwd, signal, socket, subprocess, sys, time
plan = json.loads(sys.argv[1])
libc = ctypes.CDLL("libc.so.6", use_errno=True)
MS_BIND = 4096

def mount(kind, source, target, data):
    if kind != "bind":
        os.makedirs(target, exist_ok=True)
    flags, fstype = (MS_BIND, None) if kind == "bind" else (0, kind.encode())
    if libc.mount(source.encode(), target.encode(), fstype, flags, data.encode() if data else None) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"mounting {kind} on {target}: {os.strerror(error)}")

try:
    env = {"PATH": plan["path"], "LANG": "C.UTF-8"}
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True, env=env)
    for kind, source, target, data in plan["mounts"]:
        mount(kind, source, target, data)
    socket.sethostname(plan["hostname"])
    user = plan["user"]
    # /etc is the world's own copy now, so the user exists only here.
    try:
        pwd.getpwnam(user["name"])
    except KeyError:
        r = subprocess.run(["useradd", "--user-group", "--no-create-home", "--no-log-init", "--shell", "/bin/bash",
                            "--home-dir", user["home"], user["name"]], env=env, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("useradd: " + r.stderr.strip())
    entry = pwd.getpwnam(user["name"])
    print("ready", entry.pw_uid, entry.pw_gid, flush=True)
except Exception as e:
    print("failed:", e, flush=True)
    sys.exit(1)

sys.stdin.read()
me = os.getpid()
mine = os.stat("/proc/self/ns/net")
def others():
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != me:
            try:
                st = os.stat(f"/proc/{entry}/ns/net")
            except OSError:
                continue
            if (st.st_ino, st.st_dev) == (mine.st_ino, mine.st_dev):
                found.append(int(entry))
    return found
def end(pid, sig):
    # Through a pidfd, checked after it is open: a pid that ended meanwhile may already name a
    # process of the machine.
    try:
        fd = os.pidfd_open(pid)
    except OSError:
        return
    try:
        st = os.stat(f"/proc/{pid}/ns/net")
        if (st.st_ino, st.st_dev) == (mine.st_ino, mine.st_dev):
            signal.pidfd_send_signal(fd, sig)
    except OSError:
        pass
    finally:
        os.close(fd)
for sig, wait in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 10.0)):
    for pid in others():
        end(pid, sig)
    deadline = time.monotonic() + wait
    while others() and time.monotonic() < deadline:
        time.sleep(0.05)
"""

_POLKIT_RULE = """// Written by the tests. Each pkexec check of the test user is written to a log, one JSON
// line, and answered with the word in the answer file; both live outside the rules directory so
// that neither change reloads the rules.
polkit.addRule(function (action, subject) {
    if (action.id == "org.freedesktop.policykit.exec" && subject.user == "%(user)s") {
        var record = JSON.stringify({user: subject.user, program: action.lookup("program"),
                                     command_line: action.lookup("command_line")});
        var answer = polkit.spawn(["/bin/sh", "-c", 'printf "%%s\\n" "$1" >> "$2"; cat "$3"', "sh", record,
                                   "%(state)s/pkexec-log", "%(state)s/pkexec-answer"]).trim();
        return polkit.Result[answer];
    }
});
"""

_NM_CONF = """[main]
plugins=keyfile
dns=none
rc-manager=unmanaged
hostname-mode=none
auth-polkit=true

[logging]
level=INFO
"""


class World:
    """A private machine; see the module's text. Start with `start()` or `with World() as w:`;
    `stop()` ends everything it started and removes its files.

    hosts: names under the cloud domains that resolve to 127.0.0.1 and that the test CA's server
    certificate names; the first one is `host`. network_manager: start NetworkManager."""

    def __init__(self, hosts=(TEST_HOST,), user=TEST_USER, network_manager=True):
        self.hosts = list(hosts)
        self.host = self.hosts[0]
        self.user_name = user
        self.want_network_manager = network_manager
        self.tmp = None
        self.holder = None
        self.daemons = {}
        self.logs = {}
        self.https = None
        self.desktops = []
        self.user = None
        self._hidden = []
        self._ns_fds = {}
        self._netns = None
        self.namespaces = {}
        self.leftovers = []  # processes still in the namespaces when stop() had ended the rest

    # -- life ---------------------------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start(self):
        self.tmp = tempfile.mkdtemp(prefix="tessaly-world-")
        os.chmod(self.tmp, 0o755)  # the test user and polkitd walk through it
        self.certs = make_certificates(self._path("certs"), self.hosts)
        plan = self._plan()
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "--net", "--uts", "--propagation", "private", "--",
             "/usr/bin/python3", "-c", _HOLDER, json.dumps(plan)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = _read_line(self.holder.stdout, 120, "the namespace")
        if not line.startswith("ready "):
            self.holder.wait(5)
            raise WorldError(f"the namespace did not start: {line} {self.holder.stderr.read().strip()}")
        # Held open until the end, so that the namespaces' numbers cannot pass to new ones meanwhile.
        self._ns_fds = {kind: os.open(f"/proc/{self.holder.pid}/ns/{kind}", os.O_RDONLY | os.O_CLOEXEC)
                        for kind in ("mnt", "net", "uts")}
        self._netns = self._ns_fds["net"]
        self.namespaces = {kind: _namespace_id(self.holder.pid, kind) for kind in ("mnt", "net", "uts")}
        uid, gid = (int(v) for v in line.split()[1:3])
        self._make_home(uid, gid, plan["user"]["home"])

        self._start_system_bus()
        self._daemon("polkitd", ["/usr/lib/polkit-1/polkitd", "--no-debug"])
        if self.want_network_manager:
            self._start_network_manager()
        self._wait_daemon("polkitd", ["gdbus", "wait", "--system", "--timeout", "90", "org.freedesktop.PolicyKit1"])
        if self.want_network_manager:
            # Its bus name first, then its own word. (It never reports its start-up complete here:
            # without udev it waits for devices for ever.)
            self._wait_daemon("NetworkManager", ["gdbus", "wait", "--system", "--timeout", "90",
                                                 "org.freedesktop.NetworkManager"])
            self._wait_daemon("NetworkManager", ["sh", "-c", 'for i in $(seq 900); do '
                                                 '[ "$(nmcli -t -f RUNNING general)" = running ] && exit 0; '
                                                 'sleep 0.1; done; exit 1'])
        self.https = HttpsServer(self, self.certs)

    def stop(self):
        """Ends every process of the world, then the namespace and its mounts, then its files."""
        errors = []
        bus = self.daemons.get("dbus-daemon")
        for step in ([d.stop for d in self.desktops]
                     + [lambda: self.https and self.https.stop()]
                     + [lambda n=n: stop_process(self.daemons[n]) for n in ("NetworkManager", "polkitd", "dbus-daemon")
                        if n in self.daemons]):
            try:
                step()
            except Exception as e:  # keep tearing down
                errors.append(e)
        if bus is not None:
            bus.stdout.close()
        self.desktops, self.daemons, self.https = [], {}, None
        if self.holder is not None:
            with contextlib.suppress(OSError):
                self.holder.stdin.close()  # the holder ends what is left, then itself
            try:
                self.holder.wait(30)
            except subprocess.TimeoutExpired:
                self.holder.kill()
                self.holder.wait(5)
            for stream in (self.holder.stdout, self.holder.stderr):
                stream.close()
            self.holder = None
        if self._ns_fds:
            self.leftovers = processes_in(self.namespaces)
            for pid in self.leftovers:
                _kill_if_inside(pid, self.namespaces)
            for fd in self._ns_fds.values():
                os.close(fd)
            self._ns_fds, self._netns = {}, None
        if self.tmp:
            if os.environ.get("TESSALY_KEEP_WORLD"):
                print(f"kept the world's files (logs, overlays) in {self.tmp}", file=sys.stderr)
            else:
                shutil.rmtree(self.tmp, ignore_errors=True)
            self.tmp = None
        if errors:
            raise errors[0]

    # -- running things inside ----------------------------------------------------------------

    def _prefix(self, user):
        prefix = ["nsenter", f"--target={self.holder.pid}", "--mount", "--net", "--uts", "--"]
        if user:
            prefix += ["setpriv", f"--reuid={self.user.uid}", f"--regid={self.user.gid}", "--init-groups", "--"]
        return prefix

    def _environment(self, user, env):
        base = {"PATH": USER_PATH, "HOME": self.user.home, "USER": self.user.name, "LANG": "C.UTF-8"} if user \
            else {"PATH": ROOT_PATH, "HOME": "/root", "LANG": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive"}
        base.update(env or {})
        return ["env", "-i", *(f"{k}={v}" for k, v in base.items())]

    def popen(self, argv, user=False, env=None, **kwargs):
        """Starts `argv` inside the world, as root or (user=True) as the test user, with a clean
        environment (PATH, HOME, LANG and `env`); other arguments go to subprocess.Popen."""
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(self._prefix(user) + self._environment(user, env) + list(argv), **kwargs)

    def run(self, argv, user=False, env=None, timeout=60, input=None):
        """Runs `argv` inside the world and answers its CompletedProcess (text output)."""
        return subprocess.run(self._prefix(user) + self._environment(user, env) + list(argv), input=input,
                              stdin=None if input is not None else subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=timeout)

    def root(self, *argv, timeout=60):
        """A command as root inside; fails the test with its output when it fails."""
        r = self.run(list(argv), timeout=timeout)
        if r.returncode != 0:
            raise WorldError(f"{' '.join(argv)} exited with status {r.returncode}: {r.stderr.strip()} {r.stdout.strip()}")
        return r.stdout

    def in_network(self, fn):
        """Calls fn() on a thread that has entered the world's network namespace: sockets it opens,
        and programs it starts, are inside. Answers what fn answers."""
        outcome = {}

        def body():
            if _libc.setns(self._netns, CLONE_NEWNET) != 0:
                outcome["error"] = OSError(ctypes.get_errno(), "setns into the world's network failed")
                return
            try:
                outcome["value"] = fn()
            except BaseException as e:
                outcome["error"] = e

        thread = threading.Thread(target=body, daemon=True)
        thread.start()
        thread.join(120)
        if thread.is_alive():
            raise WorldError("a call inside the world's network did not end in 120 s")
        if "error" in outcome:
            raise outcome["error"]
        return outcome["value"]

    def read_file(self, path):
        """A file as root sees it inside the world (through its overlays and bind mounts)."""
        return self.root("cat", path)

    # -- polkit, NetworkManager ---------------------------------------------------------------

    def polkit(self, answer):
        """What polkit answers pkexec for the test user from now on: "YES", "NO", or another
        polkit.Result name ("AUTH_ADMIN", ...). Takes effect at once."""
        path = self._path("polkit-state", "pkexec-answer")
        with open(path + ".new", "w") as f:
            f.write(answer + "\n")
        os.chmod(path + ".new", 0o644)
        os.replace(path + ".new", path)

    def pkexec_requests(self):
        """Every pkexec authorisation polkit was asked for by the test user, oldest first: dicts
        with "user", "program" (the program pkexec was to run) and "command_line"."""
        try:
            with open(self._path("polkit-state", "pkexec-log")) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def pkexec(self, *argv, timeout=60):
        """pkexec ARGV run by the test user, as the program runs it; its CompletedProcess."""
        return self.run(["pkexec", *argv], user=True, timeout=timeout)

    def nmcli(self, *args, timeout=60):
        """nmcli as root inside the world; its CompletedProcess."""
        return self.run(["nmcli", *args], timeout=timeout)

    def nmcli_get(self, fields, connection, by="id"):
        """`nmcli -g FIELDS connection show BY CONNECTION` (BY "id" or "uuid"): the values, one per
        field, with nmcli's escapes of ':' and '\\' undone. The value of a single field is read whole,
        line breaks and all."""
        r = self.nmcli("-g", fields, "connection", "show", by, connection)
        if r.returncode != 0:
            raise AssertionError(f"nmcli: {r.stderr.strip()}")
        if "," not in fields:
            return [_unescape(r.stdout[:-1] if r.stdout.endswith("\n") else r.stdout)]
        return [_unescape(line) for line in r.stdout.rstrip("\n").split("\n")]

    def add_eap_tls_connection(self, name, ssid=None, identity="user@example.com", directory=None):
        """An 802.1X EAP-TLS Wi-Fi connection as enrollment makes one, added by root; its name.
        Its key and certificate are made in `directory` when given (as client.key, client.pem),
        else in the world's own directory."""
        cert, key = make_client_certificate(self.certs, directory or self._path("certs"), identity)
        self.root("nmcli", "connection", "add", "type", "wifi", "con-name", name, "ssid", ssid or name,
                  "wifi-sec.key-mgmt", "wpa-eap", "wifi-sec.proto", "rsn", "wifi-sec.pmf", "1", "802-1x.eap", "tls",
                  "802-1x.identity", identity, "802-1x.client-cert", cert, "802-1x.private-key", key,
                  "802-1x.private-key-password-flags", "4", "802-1x.ca-cert", self.certs.ca_cert,
                  "802-1x.system-ca-certs", "false")
        return name

    def connections(self, field="NAME"):
        """The names (or another field, such as "UUID") of NetworkManager's stored connections."""
        r = self.nmcli("-g", field, "connection", "show")
        if r.returncode != 0:
            raise AssertionError(f"nmcli: {r.stderr.strip()}")
        return [_unescape(line) for line in r.stdout.splitlines() if line]

    # -- desktop ------------------------------------------------------------------------------

    def desktop(self):
        """Starts the test user's X server and session bus; the Desktop runs the program."""
        d = Desktop(self)
        self.desktops.append(d)
        return d

    def enrollment_link(self, token, host=None):
        return f"tessalyclient://{host or self.host}{HttpsServer.ENROLL_PATH}{token}"

    # -- packages -----------------------------------------------------------------------------

    def install_package(self, deb):
        """dpkg -i DEB as root inside; its CompletedProcess."""
        # man-db's trigger re-indexes every manual page at each install and removal of a package
        # with one, which a loaded machine takes long over; no test reads that index.
        self.root("rm", "-f", "/var/lib/man-db/auto-update")
        return self.run(["dpkg", "-i", deb], timeout=120)

    def package_status(self, name=PACKAGE):
        """dpkg's word for the package inside ("installed", "config-files", "not-installed", ...)."""
        return package_status(name, self.run)

    def hide_package_managers(self, names=("apt", "dnf")):
        """Takes the package managers off the world: each is covered by a file that is not a program,
        so `which` finds none of them and none can run."""
        for name in names:
            for directory in ROOT_PATH.split(":"):
                # /bin is /usr/bin on a merged /usr: cover each program once.
                path = os.path.realpath(f"{directory}/{name}")
                if path not in self._hidden and self.run(["test", "-e", path]).returncode == 0:
                    self.root("mount", "--bind", "/dev/null", path)
                    self._hidden.append(path)

    def show_package_managers(self):
        for path in reversed(self._hidden):
            self.root("umount", path)
        self._hidden.clear()

    # -- set-up -------------------------------------------------------------------------------

    def _path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def _plan(self):
        """Writes the files the holder mounts; answers its plan (mounts, host name, test user)."""
        hosts = self._path("hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n")
            for h in self.hosts:
                f.write(f"127.0.0.1\t{h}\n")
        os.chmod(hosts, 0o644)
        # polkitd reads the rule and, through the rule's helper, the state files as its own user.
        polkitd = pwd.getpwnam("polkitd")
        rules, state = self._path("polkit-rules"), self._path("polkit-state")
        for d in (rules, state):
            os.makedirs(d)
            os.chmod(d, 0o755)
        os.chown(state, polkitd.pw_uid, polkitd.pw_gid)
        with open(os.path.join(rules, "50-tessaly-test.rules"), "w") as f:
            f.write(_POLKIT_RULE % {"user": self.user_name, "state": state})
        os.chmod(os.path.join(rules, "50-tessaly-test.rules"), 0o644)
        self.polkit("YES")
        # The world's X servers keep their sockets to themselves, on a tmpfs over this directory.
        if not os.path.isdir("/tmp/.X11-unix"):
            os.makedirs("/tmp/.X11-unix", exist_ok=True)
            os.chmod("/tmp/.X11-unix", 0o1777)

        mounts = []
        for top in ("etc", "usr", "var", "run", "root"):
            upper, work = self._path("overlay", top, "upper"), self._path("overlay", top, "work")
            os.makedirs(upper)
            os.makedirs(work)
            mounts.append(("overlay", "overlay", f"/{top}", f"lowerdir=/{top},upperdir={upper},workdir={work}"))
        for path, mode in (("/run/dbus", "755"), ("/run/NetworkManager", "755"), ("/var/lib/NetworkManager", "700"),
                           ("/etc/NetworkManager/system-connections", "700"), ("/tmp/.X11-unix", "1777")):
            mounts.append(("tmpfs", "tmpfs", path, f"mode={mode}"))
        mounts += [("bind", hosts, "/etc/hosts", None),
                   ("bind", self.certs.ca_cert, "/etc/ssl/certs/ca-certificates.crt", None),
                   ("bind", rules, "/etc/polkit-1/rules.d", None)]
        return {"mounts": mounts, "hostname": "tessaly-world", "path": ROOT_PATH,
                "user": {"name": self.user_name, "home": self._path("home")}}

    def _make_home(self, uid, gid, home):
        runtime = self._path("run-user")
        for d, mode in ((home, 0o755), (runtime, 0o700)):
            os.makedirs(d)
            os.chown(d, uid, gid)
            os.chmod(d, mode)
        self.user = TestUser(self.user_name, uid, gid, home, runtime)

    def _daemon(self, name, argv, **kwargs):
        log = self._path(f"{name}.log")
        self.logs[name] = log
        with open(log, "w") as out:
            proc = self.popen(argv, stdout=kwargs.pop("stdout", out), stderr=out, **kwargs)
        self.daemons[name] = proc
        return proc

    def _wait_daemon(self, name, waiter):
        """Runs the waiting command (bounded by its own time limit) inside; fails with the log."""
        r = self.run(waiter, timeout=120)
        if r.returncode != 0 or self.daemons[name].poll() is not None:
            with open(self.logs[name]) as f:
                log = f.read()[-3000:]
            raise WorldError(f"{name} did not come up (status {self.daemons[name].poll()}; {' '.join(waiter)}: "
                             f"{r.returncode} {r.stderr.strip()}); its log:\n{log}")

    def _start_system_bus(self):
        # The machine's own system-bus policy, without its user switch, pid file and activation.
        with open("/usr/share/dbus-1/system.conf") as f:
            text = re.sub(r"<!--.*?-->", "", f.read(), flags=re.S)
        for element in (r"<user>.*?</user>", r"<fork/>", r"<standard_system_servicedirs/>",
                        r"<servicehelper>.*?</servicehelper>", r"<pidfile>.*?</pidfile>", r"<syslog/>"):
            text = re.sub(element, "", text, flags=re.S)
        text = text.replace("<includedir>system.d</includedir>", "<includedir>/usr/share/dbus-1/system.d</includedir>")
        config = self._path("system-bus.conf")
        with open(config, "w") as f:
            f.write(text)
        bus = self._daemon("dbus-daemon", ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
        address = _read_line(bus.stdout, 60, "the system bus")
        if not address.startswith(SYSTEM_BUS):
            raise WorldError(f"the system bus listens on {address!r}")
        self.system_bus = SYSTEM_BUS

    def _start_network_manager(self):
        conf_dir = self._path("nm-conf.d")
        os.makedirs(conf_dir)
        conf = self._path("NetworkManager.conf")
        with open(conf, "w") as f:
            f.write(_NM_CONF)
        # Its own configuration only: no resolv.conf, no host name, keyfiles on the tmpfs.
        self._daemon("NetworkManager", ["/usr/sbin/NetworkManager", "--no-daemon", "--debug", f"--config={conf}",
                                        f"--config-dir={conf_dir}"])


# ---------------------------------------------------------------------------------------------
# The package

_package_lock = threading.Lock()


def build_package(build_dir=BUILD_DIR):
    """The Debian package of this build, made with cpack once per build (shared by parallel test
    processes through a lock file) and remade when the program is newer; answers its path."""
    config = os.path.join(build_dir, "CPackConfig.cmake")
    if not os.path.exists(config):
        raise WorldError(f"{config} is missing: configure the build first")
    out = os.path.join(build_dir, "test-package")
    os.makedirs(out, exist_ok=True)
    program = os.path.join(build_dir, "src", "tessalyclient")
    with _package_lock, open(os.path.join(out, ".lock"), "w") as lock:
        # Another test process may be building it: wait for it, as long as cpack may take.
        deadline = time.monotonic() + 360
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise WorldError("another test process held the package lock for 6 minutes") from None
                time.sleep(0.2)
        sources = [program, config, *glob.glob(os.path.join(SOURCE_DIR, "packaging", "*")),
                   *glob.glob(os.path.join(build_dir, "pictures", "icons", "*"))]
        newest = max(os.path.getmtime(p) for p in sources if os.path.exists(p))
        debs = glob.glob(os.path.join(out, f"{PACKAGE}_*.deb"))
        if debs and os.path.getmtime(debs[0]) >= newest:
            return debs[0]
        for old in debs:
            os.remove(old)
        r = subprocess.run(["cpack", "--config", config, "-G", "DEB", "-B", out], capture_output=True, text=True,
                           timeout=300, cwd=build_dir)
        debs = glob.glob(os.path.join(out, f"{PACKAGE}_*.deb"))
        if r.returncode != 0 or len(debs) != 1:
            raise WorldError(f"cpack failed ({r.returncode}): {r.stdout[-2000:]} {r.stderr[-2000:]}")
        shutil.rmtree(os.path.join(out, "_CPack_Packages"), ignore_errors=True)
        return debs[0]


# ---------------------------------------------------------------------------------------------
# A base class for the tests

class WorldTestCase(unittest.TestCase):
    """Each test gets a fresh World (self.world) and the test user's desktop (self.desktop); after
    it, nothing of the world may still run and the machine's own files must be as before. The
    class is skipped, with the reason, only when the kernel refuses the namespaces."""

    network_manager = True
    hosts = (TEST_HOST,)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        skip_unless_namespaces()

    def setUp(self):
        super().setUp()
        before = host_state()
        self.world = World(hosts=self.hosts, network_manager=self.network_manager)
        # Runs last: after the world has gone.
        self.addCleanup(check_left_nothing, self.world, before)
        self.addCleanup(self.world.stop)
        self._desktop = None
        self.world.start()

    @property
    def desktop(self):
        """The test user's desktop, started on first use."""
        if self._desktop is None:
            self._desktop = self.world.desktop()
        return self._desktop
