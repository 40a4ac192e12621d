"""The real program under Xvfb with a private session bus."""

import os
import select
import signal
import subprocess
import unittest

from harness import BIN, PageTestCase, ProgramTestCase, send_delete_window, wait_for

LINK = "tessalyclient://enroll.tessaly.cloud/api/v1/mobile/enroll/eyJhbGciOiJIUzI1NiJ9.c2VjcmV0.c2ln"
TOKEN = "eyJhbGciOiJIUzI1NiJ9.c2VjcmV0.c2ln"


class TheMainWindow(ProgramTestCase):
    def test_opens_centred_400_by_758_undecorated_and_above(self):
        p = self.start()
        wid = self.find_window()
        info = wait_for(lambda: (i := self.window_info(wid)).get("Map State") == "IsViewable" and i,
                        what="the window to be mapped")
        self.assertEqual((info["Width"], info["Height"]), ("400", "758"))
        self.assertEqual((info["Absolute upper-left X"], info["Absolute upper-left Y"]), ("440", "133"))
        # 32-bit visual: the window can be transparent.
        self.assertEqual(info["Depth"], "32")

        props = subprocess.run(["xprop", "-id", wid], env=self.env, capture_output=True, text=True).stdout
        # Motif hints with no decorations, fixed size hints, keep-above.
        self.assertRegex(props, r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x\w+, 0x0")
        self.assertIn("program specified minimum size: 400 by 758", props)
        self.assertIn("program specified maximum size: 400 by 758", props)
        self.assertIn("_NET_WM_STATE_ABOVE", props)
        self.assertIn('WM_NAME(UTF8_STRING) = "Tessaly Client"', props)
        self.assertIn("_NET_WM_ICON", props)
        self.assertIsNone(p.proc.poll())

    def test_creates_the_days_log_file_and_registers_the_scheme(self):
        p = self.start()
        p.stdout.wait_line(r"^Deep link scheme 'tessalyclient://' registered successfully$")
        self.assertTrue(os.path.isfile(self.today_log()))
        entry = os.path.join(self.env["XDG_DATA_HOME"], "applications", "tessalyclient-handler.desktop")
        with open(entry) as f:
            text = f.read()
        self.assertIn("MimeType=x-scheme-handler/tessalyclient;", text)
        self.assertIn(f"\nExec={os.path.realpath(BIN)} %u\n", text)
        mime = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/tessalyclient"],
                              env=self.env, capture_output=True, text=True).stdout.strip()
        self.assertEqual(mime, "tessalyclient-handler.desktop")

    def test_closing_the_window_ends_the_program_with_status_0(self):
        p = self.start()
        wid = self.find_window()
        wait_for(lambda: self.window_info(wid).get("Map State") == "IsViewable", what="mapped window")
        send_delete_window(self.x.display, wid)
        self.assertEqual(p.wait(60), 0)


class ASecondLaunch(ProgramTestCase):
    def test_hands_its_link_to_the_first_and_exits_0(self):
        first = self.start()
        self.find_window()
        first.stdout.wait_line("registered successfully")
        second = self.start(LINK, "--extra")
        self.assertEqual(second.wait(90), 0)
        line = first.stdout.wait_line(r"^Single instance callback triggered with args: ")
        self.assertRegex(line, r'^Single instance callback triggered with args: \[".*tessalyclient", '
                               r'"tessalyclient://enroll\.tessaly\.cloud/api/v1/mobile/enroll/\*\*\*", "--extra"\]$')
        processing = first.stdout.wait_line(r"^Processing deep link from new instance: ")
        self.assertEqual(processing, "Processing deep link from new instance: "
                                     "tessalyclient://enroll.tessaly.cloud/api/v1/mobile/enroll/***")
        # The token never reaches an output.
        self.assertNotIn(TOKEN, first.stdout.text() + first.stderr.text() + second.stdout.text())
        self.assertIsNone(first.proc.poll())
        # The second copy never opened a window.
        ids = self.xdotool("search", "--name", "^Tessaly Client$").stdout.split()
        self.assertEqual(len(ids), 1)

    def test_without_arguments_only_reports_and_emits_nothing(self):
        first = self.start()
        self.find_window()
        first.stdout.wait_line("registered successfully")
        second = self.start()
        self.assertEqual(second.wait(90), 0)
        first.stdout.wait_line(r'^Single instance callback triggered with args: \[".*tessalyclient"\]$')
        self.assertNotIn("Processing deep link", first.stdout.text())


class ASlowDesktop(PageTestCase):
    def test_keeps_neither_the_window_nor_its_calls_waiting_and_the_monitor_starts_after(self):
        # The registration writes its desktop entry through a temporary file: here a FIFO, so
        # that it is held in that write, with no time limit, until the test reads the other end.
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        hold = os.path.join(self.tmp, "entry-hold")
        os.mkfifo(hold)
        temp = os.path.join(apps, "tessalyclient-handler.desktop.tmp")
        os.link(hold, temp)
        p = self.start()

        self.find_window()
        version = self.page.wait("window.__TESSALY__.invoke('plugin:app|version')", what="a bridge answer")
        self.assertEqual(version, "1.0.0")
        # Neither the registration's line nor the monitor's (no system bus here: it fails at once).
        self.assertNotIn("Deep link scheme", p.stdout.text())
        self.assertNotIn("Failed to register", p.stderr.text())
        self.assertNotIn("Network monitor error", p.stderr.text())

        # Let go: a plain file takes the temporary name, then the held write drains into the pipe
        # (or, had it not begun, it goes to the plain file).
        stage = os.path.join(apps, "stage")
        open(stage, "w").close()
        os.replace(stage, temp)
        fd = os.open(hold, os.O_RDONLY | os.O_NONBLOCK)
        try:
            while True:
                try:
                    if not os.read(fd, 65536):
                        break
                except BlockingIOError:
                    if not select.select([fd], [], [], 60)[0]:
                        self.fail("the held write of the desktop entry did not end")
        finally:
            os.close(fd)
        p.stdout.wait_line(r"^Deep link scheme 'tessalyclient://' registered successfully$")
        p.stderr.wait_line(r"^Network monitor error: ")
        self.assertNotIn("Failed to register", p.stderr.text())


class StartUpFailures(ProgramTestCase):
    def test_without_a_display_aborts_with_the_gtk_text(self):
        env = {k: v for k, v in self.env.items() if k != "DISPLAY"}
        env.pop("WAYLAND_DISPLAY", None)
        p = self.start(env=env)
        code = p.wait(60)
        self.assertEqual(code, -signal.SIGABRT)
        wait_for(lambda: "Failed to initialize gtk backend!" in p.stderr.text(), what="the gtk text")
        # The configuration was read and the log files opened before the toolkit failed.
        self.assertTrue(os.path.isfile(self.today_log()))


class TheConfigurationDirectory(ProgramTestCase):
    def run_until_window(self, env):
        p = self.start(env=env)
        p.stdout.wait_line("registered successfully")
        return p

    def test_an_absolute_xdg_config_home_holds_config_and_logs(self):
        xdg = os.path.join(self.tmp, "xdg")
        self.run_until_window({**self.env, "XDG_CONFIG_HOME": xdg})
        self.assertTrue(os.path.isfile(self.today_log(os.path.join(xdg, "tessalyclient", "logs"))))
        self.assertFalse(os.path.exists(self.today_log()))

    def test_a_huge_config_json_is_not_read_whole(self):
        # Sparse: 2 GiB that take no disk. Read whole, it cost 11.7 s and 2 GiB before the window.
        self.write_config('{"logLevel": 0}')
        os.truncate(os.path.join(self.config_dir(), "config.json"), 2 << 30)
        p = self.run_until_window(self.env)
        with open(f"/proc/{p.proc.pid}/status") as f:
            peak = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
        self.assertLess(peak, 1 << 20, "peak resident size in KiB")

    def test_relative_or_empty_xdg_config_home_is_ignored(self):
        for value in ("", "relative/dir"):
            with self.subTest(value=value):
                p = self.start(env={**self.env, "XDG_CONFIG_HOME": value}, cwd=self.tmp)
                try:
                    p.stdout.wait_line("registered successfully")
                    self.assertTrue(os.path.isfile(self.today_log()))
                    self.assertFalse(os.path.exists(os.path.join(self.tmp, "relative", "dir", "tessalyclient")))
                finally:
                    p.stop()


if __name__ == "__main__":
    unittest.main()
