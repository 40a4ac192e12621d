"""Real peers for the integration tests: an X server, a session bus, a private home and the
program itself. Everything started here is stopped by the test's cleanups."""

import ctypes
import ctypes.util
import functools
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BIN = os.environ.get("TESSALY_BIN", os.path.join(os.path.dirname(__file__), "../../build/src/tessalyclient"))


# The bounds below are far above what a run takes on an idle machine: they exist to end a
# failing test, and a machine shared with builds may be several times slower.
def wait_for(predicate, timeout=60.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


def stop_process(proc, timeout=5):
    """Asks the process to end, kills it when it does not within the time, and reaps it."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout)


class Xvfb:
    """An X server on a display number it picks itself, so that parallel tests never share one.
    With -noreset: a server resets when its last client leaves and refuses connections meanwhile,
    so a probe or an xdotool call ending just before the program starts would fail its start."""

    def __init__(self, width=1280, height=1024):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
             "-ac", "-noreset"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.number = int(number)
        self.display = f":{self.number}"
        try:
            wait_for(lambda: x_server_answers(self.display), timeout=60, interval=0.05,
                     what=f"the X server on {self.display} to answer")
        except AssertionError:
            self.stop()
            raise

    def stop(self):
        stop_process(self.proc)


@functools.cache
def xlib():
    """libX11, loaded once (finding it runs ldconfig), with the prototypes of opening and closing a
    display; each caller adds those of the other calls it makes."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def x_server_answers(display):
    """True once a client can open the display: Xvfb names its display before it always accepts
    connections, and a program started in between fails with "Cannot open display"."""
    x11 = xlib()
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        return False
    x11.XCloseDisplay(dpy)
    return True


class Bus:
    """A private dbus-daemon of the session type."""

    def __init__(self, kind="session"):
        self.proc = subprocess.Popen(["dbus-daemon", f"--{kind}", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon gave no address")

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()


class Output:
    """Collects a stream line by line in the background."""

    def __init__(self, stream):
        self.lines = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for line in iter(stream.readline, ""):
            with self._lock:
                self.lines.append(line.rstrip("\n"))
        stream.close()

    def text(self):
        with self._lock:
            return "\n".join(self.lines)

    def wait_line(self, pattern, timeout=90.0):
        rx = re.compile(pattern)
        def found():
            with self._lock:
                return next((l for l in self.lines if rx.search(l)), None)
        return wait_for(found, timeout, what=f"a line matching {pattern!r}; have:\n{self.text()}")


class Program:
    def __init__(self, env, args=(), cwd=None, binary=None):
        self.proc = subprocess.Popen([binary or BIN, *args], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.stdout = Output(self.proc.stdout)
        self.stderr = Output(self.proc.stderr)

    def wait(self, timeout=30):
        return self.proc.wait(timeout)

    def stop(self):
        ended = self.proc.poll()
        stop_process(self.proc)
        self.stdout._thread.join(5)
        self.stderr._thread.join(5)
        if ended not in (None, 0):
            # A program that died under a test is the first thing to know about its failure.
            print(f"\nthe program had ended with status {ended} before the test stopped it; "
                  f"stderr: {self.stderr.text()[-3000:]}", file=sys.stderr)


class ProgramTestCase(unittest.TestCase):
    """Each test gets its own X server, session bus and home directory."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tessaly-it-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.x = Xvfb()
        self.addCleanup(self.x.stop)
        self.bus = Bus()
        self.addCleanup(self.bus.stop)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "DISPLAY": self.x.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
            # No system bus: the program must not reach the machine's own NetworkManager.
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-system-bus"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_RUNTIME_DIR": self._runtime_dir(),
            "LANG": "C.UTF-8",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            # No accessibility bus runs here; without this GTK waits up to 25 s for one at start.
            "NO_AT_BRIDGE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        }

    def _runtime_dir(self):
        d = os.path.join(self.tmp, "run")
        os.makedirs(d, mode=0o700)
        return d

    def start(self, *args, env=None, cwd=None, binary=None):
        p = Program(env or self.env, args, cwd=cwd, binary=binary)
        self.addCleanup(p.stop)
        self.last_program = p
        return p

    def config_dir(self):
        return os.path.join(self.home, ".config", "tessalyclient")

    def write_config(self, text, base=None):
        d = os.path.join(base, "tessalyclient") if base else self.config_dir()
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "config.json"), "w") as f:
            f.write(text)

    def today_log(self, logs_dir=None):
        logs_dir = logs_dir or os.path.join(self.config_dir(), "logs")
        return os.path.join(logs_dir, time.strftime("logs_%Y%m%d.txt"))

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env={**self.env}, capture_output=True, text=True, timeout=60)

    def find_window(self, timeout=120):
        def search():
            r = self.xdotool("search", "--onlyvisible", "--name", "^Tessaly Client$")
            ids = r.stdout.split()
            return ids[0] if ids else None
        try:
            return wait_for(search, timeout, what="the program's window")
        except AssertionError as e:
            p = getattr(self, "last_program", None)
            if p is None:
                raise
            raise AssertionError(f"{e}; exit status {p.proc.poll()}; stdout: {p.stdout.text()[-300:]}; "
                                 f"stderr: {p.stderr.text()[-300:]}") from None

    def window_info(self, window_id):
        r = subprocess.run(["xwininfo", "-id", window_id], env=self.env, capture_output=True, text=True, timeout=60)
        info = {}
        for line in r.stdout.splitlines():
            if ":" in line:
                k, v = line.split(":", 1)
                info[k.strip()] = v.strip()
        return info

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, timeout=60)
        return path


class PageTestCase(ProgramTestCase):
    """A program whose page the test reads and drives through WebKit's remote inspector."""

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.port}"
        self.page = Page(self.port)
        self.window = None

    def open(self, *args, timeout=120):
        """Starts the program and waits for its mapped window and the landing page; the program."""
        self.program = self.start(*args)
        self.page.program = self.program
        self.window = self.find_window()
        wait_for(lambda: self.window_info(self.window).get("Map State") == "IsViewable", what="mapped window")
        self.page.wait("document.querySelector('.landing-container') !== null", timeout, what="the landing page")
        return self.program

    def element_centre(self, selector, **kwargs):
        """The screen point in the middle of the element in the program's window (self.window)."""
        return element_centre(self.page, self.window_info, self.window, selector, **kwargs)

    def mouse_click(self, selector, **kwargs):
        """A real click (xdotool) in the middle of the element."""
        x, y = self.element_centre(selector, **kwargs)
        r = self.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
        self.assertEqual(r.returncode, 0, r.stderr)


def element_rect(page, selector, timeout=60, still=False):
    """[left, top, width, height] of the first element matching the CSS selector, in the page's
    pixels, once the page has one. With `still`, once it stands still (menus slide, dialogs rise):
    two reads 0.15 s apart agree."""
    expression = (f"(() => {{ const e = document.querySelector({json.dumps(selector)}); if (!e) return null;"
                  " const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()")
    rect = page.wait(expression, timeout, what=f"the element {selector}")
    if not still:
        return rect
    last = {"rect": rect}

    def steady():
        time.sleep(0.15)
        now = page.evaluate(expression)
        settled = now is not None and now == last["rect"]
        last["rect"] = now
        return now if settled else None

    return wait_for(steady, timeout, interval=0, what=f"{selector} to stand still")


def screen_box(page, window_info, window, selector, timeout=60, still=False):
    """The element's box (as element_rect) on the screen: moved by the origin of the window, whose
    xwininfo fields `window_info(window)` answers."""
    left, top, width, height = element_rect(page, selector, timeout, still)
    info = window_info(window)
    return int(info["Absolute upper-left X"]) + left, int(info["Absolute upper-left Y"]) + top, width, height


def element_centre(page, window_info, window, selector, timeout=60, still=False):
    """The screen point in the middle of the element, for a real click."""
    x, y, width, height = screen_box(page, window_info, window, selector, timeout, still)
    return int(x + width / 2), int(y + height / 2)


def send_delete_window(display, window_id):
    """Asks a window to close as a window manager does: a WM_DELETE_WINDOW client message."""
    x11 = xlib()
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(window_id)
        event.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, int(window_id), 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


_held_ports = []


def free_port():
    """A loopback port for a server the test starts later. Taken below the kernel's ephemeral range,
    so that no client connection of a parallel test lands on it first, and held by a lock file for
    the life of this process, so that no parallel test picks it too."""
    import fcntl
    import random
    import socket
    lock_dir = "/tmp/tessaly-test-ports"
    os.makedirs(lock_dir, exist_ok=True)
    for _ in range(200):
        port = random.randint(20000, 32000)
        fd = os.open(os.path.join(lock_dir, str(port)), os.O_CREAT | os.O_RDWR, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                os.close(fd)
                continue
        _held_ports.append(fd)
        return port
    raise RuntimeError("no free loopback port")


class Page:
    """The program's real page, read and driven through WebKit's remote inspector."""

    def __init__(self, port):
        self.port = port
        self.last_error = None
        self.program = None  # the Program whose page this is, for what a failed wait reports

    def program_state(self):
        p = self.program
        if p is None:
            return ""
        status = p.proc.poll()
        state = "running" if status is None else f"ended with status {status}"
        # Its last log lines tell where a step that did not end got to.
        return f"\nprogram: {state}; stderr: {p.stderr.text()[-1500:]}\nits last lines: {p.stdout.text()[-3000:]}"

    def evaluate(self, expression, timeout=60):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "inspector.mjs")
        r = subprocess.run(["node", script, str(self.port), expression], capture_output=True, text=True,
                           timeout=timeout)
        if r.returncode != 0:
            raise RuntimeError(f"inspector failed: {r.stderr.strip()}")
        import json
        answer = json.loads(r.stdout)
        if "error" in answer:
            raise RuntimeError(f"page error: {answer['error']}")
        return answer["value"]

    def wait(self, expression, timeout=90, what=None):
        def probe():
            if self.program is not None and self.program.proc.poll() is not None:
                raise AssertionError(f"the program ended while waiting for {what or expression}"
                                     f"{self.program_state()}")
            # Only once the inspector lists the page: a websocket that comes earlier can crash
            # WebKit's inspector server (seen with WebKitGTK 2.50), which the program never enables.
            if not self.listed():
                self.last_error = "the page is not listed yet"
                return None
            try:
                return self.evaluate(expression)
            except (RuntimeError, subprocess.TimeoutExpired) as e:
                self.last_error = str(e)
                return None
        try:
            return wait_for(probe, timeout, interval=0.2, what=what or expression)
        except AssertionError as e:
            raise AssertionError(f"{e}\ninspector: {self.targets()}\nlast: {self.last_error}"
                                 f"{self.program_state()}") from None

    def listed(self):
        return "/socket/1/1/WebPage" in self.targets(raw=True)

    def targets(self, raw=False):
        import urllib.request
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/", timeout=5) as r:
                text = r.read().decode()
                return text if raw else re.sub(r"<[^>]+>", " ", text)[-300:]
        except OSError as e:
            return f"unreachable ({e})"
