"""A second launch's link: handed over whole to the page, masked on standard output, said at warn
when the running copy never answers, and brought by the desktop's launchers."""

import os
import re
import shutil
import subprocess
import time
import unittest

from harness import BIN
from links import JWT, STEP_1, LinkTestCase


class TheHandOver(LinkTestCase):
    LINK = "tessalyclient://h.invalid/api/v1/mobile/enroll/" + JWT
    MASKED = "tessalyclient://h.invalid/api/v1/mobile/enroll/***"

    def open_with_listener(self):
        first = self.start()
        self.page.wait("document.querySelector('.landing-container') !== null")
        self.page.evaluate(
            "(window.__links = [], window.__TESSALY__.invoke('plugin:event|listen', {event: 'deep-link-received', "
            "target: {kind: 'Any'}, handler: window.__TESSALY__.transformCallback(e => window.__links.push(e.payload))}))")
        return first

    def test_gives_the_page_the_full_link_and_stdout_the_masked_one(self):
        first = self.open_with_listener()
        self.second_launch(self.LINK)
        self.assertEqual(self.page.wait("window.__links.length > 0 && window.__links"), [self.LINK])
        line = first.stdout.wait_line(r"^Processing deep link from new instance: ")
        self.assertEqual(line, "Processing deep link from new instance: " + self.MASKED)
        self.page.wait(STEP_1, what="onboarding step 1")
        self.assert_nowhere([JWT])

    def test_that_times_out_exits_0_and_says_so_at_warn_with_the_link_masked(self):
        # A running copy that owns the name and never answers.
        owner = subprocess.Popen(
            ["/usr/bin/python3", "-c",
             "import dbus, sys, time\n"
             "bus = dbus.bus.BusConnection(sys.argv[1])\n"
             "bus.request_name('org.com_quenby_tessalyclient.SingleInstance', dbus.bus.NAME_FLAG_DO_NOT_QUEUE)\n"
             "print('owned', flush=True)\n"
             "time.sleep(600)\n",
             self.bus.address], stdout=subprocess.PIPE, text=True)
        self.addCleanup(owner.stdout.close)
        self.addCleanup(owner.wait, 10)
        self.addCleanup(owner.kill)
        self.assertEqual(owner.stdout.readline().strip(), "owned")
        started = time.monotonic()
        second = self.start(self.LINK)
        self.assertEqual(second.wait(120), 0)
        self.assertGreater(time.monotonic() - started, 9, "the hand-over waits for its answer")
        line = second.stdout.wait_line(r"\[WARN\] Hand-over to the running copy failed")
        self.assertRegex(line, r"^\[\d\d:\d\d:\d\d\]\[WARN\] Hand-over to the running copy failed \(.*Timeout.*\); "
                               r"these launch arguments were not delivered: " + re.escape(self.MASKED) + "$")
        with open(self.today_log()) as f:
            self.assertIn(line + "\n", f.read())
        self.assert_nowhere([JWT])

    def launcher_env(self):
        # No desktop named anywhere, so that xdg-open takes its generic road, and no browser to
        # fall back on.
        env = {k: v for k, v in self.env.items() if k != "WEBKIT_INSPECTOR_HTTP_SERVER"}
        for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"):
            env.pop(name, None)
        env["BROWSER"] = "/bin/false"
        return env

    def test_xdg_open_without_a_desktop_and_gio_open_each_hand_the_link_over(self):
        first = self.open_with_listener()
        first.stdout.wait_line("registered successfully")
        entry = os.path.join(self.env["XDG_DATA_HOME"], "applications", "tessalyclient-handler.desktop")
        with open(entry) as f:
            self.assertIn(f"\nExec={os.path.realpath(BIN)} %u\n", f.read())
        for launcher in (["xdg-open"], ["gio", "open"]):
            with self.subTest(launcher=launcher[0]):
                link = f"tessalyclient://h.invalid/api/v1/mobile/enroll/{launcher[0]}-{JWT}"
                r = subprocess.run([*launcher, link], env=self.launcher_env(), capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.page.wait(f"window.__links.includes({link!r})", what=f"the link from {launcher[0]}")
        self.assertEqual(first.stdout.text().count("Processing deep link from new instance: "), 2)
        self.assert_nowhere([JWT])

    def test_gio_open_reaches_a_program_whose_path_needs_quotes(self):
        folder = os.path.join(self.tmp, "Tessaly Client $HOME")
        os.makedirs(folder)
        program = os.path.join(folder, "tessalyclient")
        shutil.copy2(BIN, program)
        first = self.start(binary=program)
        first.stdout.wait_line("registered successfully")
        entry = os.path.join(self.env["XDG_DATA_HOME"], "applications", "tessalyclient-handler.desktop")
        with open(entry) as f:
            self.assertIn('\nExec="' + program.replace("$", "\\\\$") + '" %u\n', f.read())
        r = subprocess.run(["gio", "open", self.LINK], env=self.launcher_env(), capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        first.stdout.wait_line(r"^Processing deep link from new instance: " + re.escape(self.MASKED) + "$")


if __name__ == "__main__":
    unittest.main()
