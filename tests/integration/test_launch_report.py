"""The launch report: the report script run for real by bash (on this machine, without lspci and
the DMI files, with sources of the tests' own), and the real program writing the launch line, the
report and its uncaught errors to the day's log file."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from harness import PageTestCase, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.normpath(os.path.join(HERE, "../../ui/src/services/systemReport.sh"))
LABELS = ["OS", "Kernel", "System", "CPU", "GPU", "Display", "RAM"]


def read_script():
    with open(SCRIPT) as f:
        return f.read()


def run_report(prefix=("bash", "-c"), timeout=120):
    """The script as the program runs it (the prefix ends in bash -c), nothing on its standard
    input; answers the CompletedProcess and the seconds it took."""
    started = time.monotonic()
    r = subprocess.run([*prefix, read_script()], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=timeout, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"})
    return r, time.monotonic() - started


def report_lines(testcase, r):
    testcase.assertEqual(r.returncode, 0, r.stderr)
    testcase.assertEqual(r.stderr, "")
    testcase.assertTrue(r.stdout.endswith("\n\n"), repr(r.stdout[-40:]))
    lines = r.stdout[:-2].split("\n")
    testcase.assertEqual([line.split(": ", 1)[0].rstrip(":") for line in lines], LABELS, r.stdout)
    return dict(zip(LABELS, (line.split(":", 1)[1][1:] for line in lines)))


def namespace_prefix():
    """A private mount namespace (of a user namespace when not root), or None when refused."""
    prefix = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        prefix[1:1] = ["--user", "--map-root-user"]
    r = subprocess.run([*prefix, "true"], capture_output=True, text=True, timeout=30)
    return prefix if r.returncode == 0 else None


def path_without(tmp, programs):
    """A PATH directory with every program of the usual ones but those named."""
    directory = os.path.join(tmp, "bin")
    os.makedirs(directory, exist_ok=True)
    for source in ("/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"):
        if not os.path.isdir(source):
            continue
        for name in os.listdir(source):
            target = os.path.join(directory, name)
            if name not in programs and not os.path.lexists(target):
                os.symlink(os.path.join(source, name), target)
    return directory


def expected_on_this_machine():
    def text(path):
        try:
            with open(path) as f:
                return f.read().strip()
        except OSError:
            return None

    os_release = next((line.split("=")[1].replace('"', "") for line in (text("/etc/os-release") or "").splitlines()
                       if line.startswith("PRETTY_NAME=")), "")
    board = [text(f"/sys/class/dmi/id/board_{k}") for k in ("vendor", "name")]
    cpu = next((re.sub(r"\s+", " ", line.split(":", 1)[1]).strip() for line in (text("/proc/cpuinfo") or "").splitlines()
                if "model name" in line), "")
    gpu = ""
    if shutil.which("lspci"):
        out = subprocess.run(["lspci"], capture_output=True, text=True, timeout=30).stdout
        gpu = " ".join(line.split(":")[2].strip() for line in out.splitlines()
                       if ("VGA" in line or "3D" in line) and len(line.split(":")) > 2)
    modes = []
    drm = "/sys/class/drm"
    for name in sorted(os.listdir(drm)) if os.path.isdir(drm) else []:
        if re.fullmatch(r"card.*-.*", name) and text(os.path.join(drm, name, "status")) == "connected":
            first = (text(os.path.join(drm, name, "modes")) or "").split("\n")[0]
            if first:
                modes.append(first)
    return {
        "OS": os_release,
        "Kernel": os.uname().release,
        "System": " ".join("Unknown" if b is None else b for b in board),
        "CPU": f"{cpu} ({len(os.sched_getaffinity(0))} Threads)",
        "GPU": gpu,
        "Display": " ".join(modes),
    }


class TheReportScript(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tessaly-report-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def namespace(self):
        prefix = namespace_prefix()
        if prefix is None:
            print("SKIPPED: the kernel refuses private mount namespaces here", file=sys.stderr, flush=True)
            self.skipTest("the kernel refuses private mount namespaces here")
        return prefix

    def test_on_this_machine_gives_seven_labelled_lines_from_their_sources(self):
        r, _ = run_report()
        values = report_lines(self, r)
        expected = expected_on_this_machine()
        for label, value in expected.items():
            self.assertEqual(values[label], value, label)
        self.assertRegex(values["RAM"], r"^\S+/\S+ \(Swap: \S+/\S+\)$")

    def test_without_lspci_and_the_dmi_files_gives_the_fallbacks(self):
        prefix = self.namespace()
        bin_dir = path_without(self.tmp, {"lspci"})
        # Inside: the DMI directory (when the machine has one) hidden under an empty tmpfs.
        hide = ("[ -d /sys/class/dmi/id ] && mount -t tmpfs none /sys/class/dmi/id; "
                'exec env -i PATH="$1" LANG=C.UTF-8 bash -c "$2"')
        r, _ = run_report([*prefix, "sh", "-c", hide, "sh", bin_dir])
        values = report_lines(self, r)
        self.assertEqual(values["System"], "Unknown Unknown")
        self.assertEqual(values["GPU"], "")
        self.assertEqual(values["Kernel"], os.uname().release)
        self.assertEqual(r.stdout.split("\n")[4], "GPU: ")

    def fixture_world(self, lspci):
        """Sources of the tests' own over the machine's: os-release, cpuinfo, the DMI board files,
        DRM connectors and an lspci; answers the command prefix that runs inside."""
        prefix = self.namespace()
        root = os.path.join(self.tmp, "fixture")
        files = {
            "os-release": 'NAME="Test"\nPRETTY_NAME="Tessaly Test OS 1.0 (Build=7)"\nID=test\n',
            "cpuinfo": "processor\t: 0\nmodel name\t:   Intel(R)  Core(TM)   i7-8650U CPU @ 1.90GHz  \n"
                       "processor\t: 1\nmodel name\t: Other CPU\n",
            "class/dmi/id/board_vendor": "LENOVO\n",
            "class/dmi/id/board_name": "20L8S2N800\n",
            "class/drm/card0-eDP-1/status": "connected\n",
            "class/drm/card0-eDP-1/modes": "1920x1080\n1280x720\n",
            "class/drm/card0-HDMI-A-1/status": "disconnected\n",
            "class/drm/card0-HDMI-A-1/modes": "3840x2160\n",
            "class/drm/card1-DP-2/status": "connected\n",
            "class/drm/card1-DP-2/modes": "2560x1440\n",
            "class/drm/card1-DP-3/status": "connected\n",
            "class/drm/card1-DP-3/modes": "",
            "class/drm/renderD128/status": "connected\n",
            "class/drm/renderD128/modes": "640x480\n",
            "bin/lspci": lspci,
        }
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        os.chmod(os.path.join(root, "bin/lspci"), 0o755)
        # The connector's status file that cannot be read counts as not connected.
        os.makedirs(os.path.join(root, "class/drm/card2-VGA-1"))
        setup = (f"mount -t tmpfs none /sys/class && cp -a {root}/class/. /sys/class/ && "
                 f"mount --bind {root}/os-release /etc/os-release && mount --bind {root}/cpuinfo /proc/cpuinfo && "
                 f'exec env -i PATH={root}/bin:/usr/bin:/bin LANG=C.UTF-8 bash -c "$1"')
        return [*prefix, "sh", "-c", setup, "sh"]

    def test_takes_each_value_from_its_source_as_the_report_describes_it(self):
        lspci = ("#!/bin/sh\n"
                 "echo '00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 620 (rev 07)'\n"
                 "echo '00:1f.3 Audio device: Intel Corporation Sunrise Point-LP HD Audio (rev 21)'\n"
                 "echo '01:00.0 3D controller: NVIDIA Corporation GP108M [GeForce MX150] (rev a1)'\n"
                 "echo 'lspci: Unable to load libkmod resources' >&2\n")
        r, _ = run_report(self.fixture_world(lspci))
        values = report_lines(self, r)
        self.assertEqual(values["OS"], "Tessaly Test OS 1.0 (Build")
        self.assertEqual(values["System"], "LENOVO 20L8S2N800")
        self.assertRegex(values["CPU"], r"^Intel\(R\) Core\(TM\) i7-8650U CPU @ 1\.90GHz \(\d+ Threads\)$")
        self.assertEqual(values["GPU"], "Intel Corporation UHD Graphics 620 (rev 07) NVIDIA Corporation GP108M [GeForce MX150] (rev a1)")
        self.assertEqual(values["Display"], "1920x1080 2560x1440")

    def test_a_source_that_hangs_does_not_hold_the_report_up(self):
        r, took = run_report(self.fixture_world("#!/bin/sh\nexec sleep 600\n"))
        values = report_lines(self, r)
        self.assertEqual(values["GPU"], "")
        self.assertEqual(values["Display"], "1920x1080 2560x1440")
        self.assertLess(took, 60)


class TheLaunchReportInTheProgram(PageTestCase):
    def log(self):
        try:
            with open(self.today_log()) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_log(self, pattern, what):
        rx = re.compile(pattern)
        return wait_for(lambda: rx.search(self.log()), 60, interval=0.2, what=f"{what}; the log:\n{self.log()[-2000:]}")

    def test_at_level_error_logs_the_launch_report_and_uncaught_errors_but_no_console_output_below_it(self):
        self.write_config('{\n  "debugModeEnabled": false,\n  "logLevel": 1\n}')
        self.start()
        self.window = self.find_window()
        self.page.wait("document.querySelector('.landing-container') !== null", what="the landing page")

        # The launch line, then the report as one entry: its first line ends after "[SYSTEM] ".
        time_word = r"\[\d\d:\d\d:\d\d\]"
        report = (rf"{time_word}\[SYSTEM\] TessalyClient launched\n"
                  rf"{time_word}\[SYSTEM\] \n\n {{10}}SYSTEM INFO:\n"
                  r"OS: .*\nKernel: .+\nSystem: .+ .+\nCPU: .* \(\d+ Threads\)\nGPU: .*\nDisplay: .*\n"
                  r"RAM: .*\(Swap: .*\)\n\n")
        self.wait_log(report, "the launch line and the system report")
        self.assertIn(f"Kernel: {os.uname().release}\n", self.log())

        for method in ("info", "warn", "debug", "log"):
            self.page.evaluate(f"(console.{method}('console probe {method}'), true)")
        # A button whose click handler, in a script file of its own, throws two calls deep; clicked for real.
        self.page.evaluate(
            "new Promise((resolve, reject) => { const b = document.createElement('button'); b.id = 'fault';"
            " b.textContent = 'fault'; b.style.cssText = 'position:fixed;left:150px;top:300px;width:100px;"
            "height:40px;z-index:5000'; document.body.append(b);"
            " const code = 'function deeper() {\\n  throw new TypeError(\"clicked into a fault\");\\n}\\n'"
            " + 'document.getElementById(\"fault\").addEventListener(\"click\", function onFault() { deeper(); });\\n';"
            " const s = document.createElement('script'); s.src = URL.createObjectURL(new Blob([code]));"
            " s.onload = () => resolve(true); s.onerror = () => reject('the script did not load');"
            " document.head.append(s); })")
        self.mouse_click("#fault")
        self.wait_log(r"\nonFault@", "the uncaught error's report")
        self.page.evaluate("(Promise.reject('plain text'), true)")
        self.wait_log(r'Reason: "plain text"\n', "the text rejection's report")
        self.page.evaluate("(Promise.reject(new RangeError('rejected object')), true)")
        self.wait_log(r"Error message: rejected object\n", "the error rejection's report")
        log = self.log()

        self.assertNotIn("console probe", log)
        uncaught = re.search(
            rf"{time_word}\[ERROR\] \n✗✗✗ UNCAUGHT ERROR ✗✗✗\n"
            rf"{time_word}\[ERROR\] Message: (?P<message>.*)\n"
            rf"{time_word}\[ERROR\] Filename: (?P<file>blob:tessaly://localhost/.+)\n"
            rf"{time_word}\[ERROR\] Line: 2, Column: \d+\n"
            rf"{time_word}\[ERROR\] Error object: \{{\}}\n"
            rf"{time_word}\[ERROR\] Stack trace: (?P<stack>deeper@(?P=file):2:\d+\nonFault@(?P=file):4:\d+)\n", log)
        self.assertIsNotNone(uncaught, log)
        self.assertIn("clicked into a fault", uncaught["message"])
        self.assertRegex(log, rf"{time_word}\[ERROR\] \n✗✗✗ UNHANDLED PROMISE REJECTION ✗✗✗\n"
                              rf"{time_word}\[ERROR\] Reason: \"plain text\"\n(?!{time_word}\[ERROR\] Error message)")
        self.assertRegex(log, rf"{time_word}\[ERROR\] \n✗✗✗ UNHANDLED PROMISE REJECTION ✗✗✗\n"
                              rf"{time_word}\[ERROR\] Reason: \{{\}}\n"
                              rf"{time_word}\[ERROR\] Error message: rejected object\n"
                              rf"{time_word}\[ERROR\] Stack trace: ")


if __name__ == "__main__":
    unittest.main()
