"""The program keeps running when its log files or its standard output fail."""

import os
import subprocess
import time
import unittest

from harness import PageTestCase


class LogFaults(PageTestCase):
    def log_system(self, message):
        return self.page.evaluate(
            f"window.__TESSALY__.invoke('log_system', {{message: {message!r}}}).then(() => 'ok', e => e)")

    def test_a_log_directory_that_cannot_be_made_leaves_stdout_only(self):
        # "logs" is a file, so the directory cannot be created (root ignores permission bits).
        os.makedirs(self.config_dir())
        with open(os.path.join(self.config_dir(), "logs"), "w") as f:
            f.write("not a directory")
        p = self.start()
        self.page.wait("document.querySelector('.landing-container') !== null")
        self.assertEqual(self.log_system("still here"), "ok")
        p.stdout.wait_line(r"^\[\d\d:\d\d:\d\d\]\[SYSTEM\] still here$")
        self.assertIsNone(p.proc.poll())
        self.assertEqual(p.stderr.text().count("Logger: failed"), 0)

    def test_a_closed_standard_output_does_not_end_the_program(self):
        read_end, write_end = os.pipe()
        proc = subprocess.Popen([os.environ.get("TESSALY_BIN", "../../build/src/tessalyclient")], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.addCleanup(lambda: proc.poll() is None and (proc.terminate(), proc.wait(10)))
        self.page.wait("document.querySelector('.landing-container') !== null")
        os.close(read_end)  # nobody reads standard output any more
        for i in range(3):
            self.assertEqual(self.log_system(f"after close {i}"), "ok")
        time.sleep(0.5)
        self.assertIsNone(proc.poll(), "the program ended on a closed pipe")
        with open(self.today_log()) as f:
            log = f.read()
        for i in range(3):
            self.assertIn(f"[SYSTEM] after close {i}\n", log)

    def test_a_requested_path_cannot_forge_lines_in_the_days_file(self):
        self.write_config('{"logLevel": 3}')  # debug: the asset fallback lines are written
        p = self.start()
        self.page.wait("document.querySelector('.landing-container') !== null")
        status = self.page.evaluate("fetch('/x%0D%0A[99:99:99][ERROR] forged%00%0Aend').then(r => r.status)")
        self.assertEqual(status, 200)
        p.stdout.wait_line(r"\[DEBUG\] Asset `x.*` not found; fallback to index\.html$")
        escaped = (r"^\[\d\d:\d\d:\d\d\]\[DEBUG\] Asset `x\\r\\n\[99:99:99\]\[ERROR\] forged\\u\{0\}\\nend` "
                   r"not found; fallback to ")
        with open(self.today_log(), encoding="utf-8", errors="replace") as f:
            file_text = f.read()
        self.assertNotIn("\0", file_text)
        for where, text in (("stdout", p.stdout.text()), ("file", file_text)):
            with self.subTest(where=where):
                forged = [l for l in text.split("\n") if "forged" in l or l.startswith("end")]
                self.assertEqual(len(forged), 3, forged)
                for l in forged:
                    self.assertRegex(l, escaped)
    def test_a_days_file_that_is_a_symlink_is_refused_and_said_once(self):
        logs = os.path.join(self.config_dir(), "logs")
        os.makedirs(logs)
        victim = os.path.join(self.tmp, "victim")
        with open(victim, "w") as f:
            f.write("untouched\n")
        day = self.today_log()
        os.symlink(victim, day)
        p = self.start()
        self.page.wait("document.querySelector('.landing-container') !== null")
        self.assertEqual(self.log_system("to stdout only"), "ok")
        p.stdout.wait_line(r"\[SYSTEM\] to stdout only$")
        if self.today_log() != day:
            self.skipTest("the date changed during the test")
        said = [l for l in p.stderr.lines if l.startswith("Logger: ")]
        self.assertEqual(said, [f"Logger: refusing to write to log file {day}: it is a symbolic link; "
                                "its lines go to standard output only"])
        with open(victim) as f:
            self.assertEqual(f.read(), "untouched\n")


if __name__ == "__main__":
    unittest.main()
