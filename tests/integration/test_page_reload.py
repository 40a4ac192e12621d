"""A new document in the window: after the web process ended, and after a reload. The page comes
back whole, and nothing of the old document reaches the new one."""

import os
import signal
import subprocess
import unittest

from harness import PageTestCase, send_delete_window, wait_for

LOADED_AGAIN = r"\[WARN\] The page's web process ended \(it crashed\): the page is loaded again$"
NEW_PAGE = "!window.__old && document.querySelector('.landing-container') !== null"


class ANewDocument(PageTestCase):
    def web_process(self):
        """The pid of the program's web process, once it has one."""
        def find():
            out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(self.program.proc.pid)],
                                 capture_output=True, text=True).stdout
            pids = [int(line.split()[0]) for line in out.splitlines() if "WebKitWebProces" in line]
            return pids[0] if pids else None
        return wait_for(find, what="the program's web process")

    def end_the_web_process(self):
        """Kills the web process of a page that is up (one that is still starting takes WebKit's
        launcher, and the program with it, down)."""
        self.page.evaluate("(window.__old = true)")
        pid = self.web_process()
        os.kill(pid, signal.SIGKILL)
        return pid

    def test_the_page_comes_back_after_its_web_process_ended_and_the_program_ends_cleanly(self):
        self.open()
        ended = self.end_the_web_process()
        self.program.stdout.wait_line(LOADED_AGAIN)
        self.page.wait(NEW_PAGE, what="the page loaded again")
        self.assertNotEqual(self.web_process(), ended)
        # The bridge serves the new page: a call answers, one that is refused too.
        self.assertEqual(self.page.evaluate("window.__TESSALY__.invoke('plugin:app|version')"), "1.0.0")
        self.assertEqual(self.page.evaluate("window.__TESSALY__.invoke('nope').then(() => 'resolved', e => e)"),
                         "Command nope not found")
        with open(self.today_log()) as f:
            self.assertIn("The page's web process ended (it crashed): the page is loaded again", f.read())

        send_delete_window(self.x.display, self.window)
        self.assertEqual(self.program.wait(60), 0, self.program.stderr.text())
        self.assertNotIn("ERROR", self.program.stderr.text())

    def test_a_web_process_that_keeps_ending_ends_the_program_after_a_few_loads(self):
        self.open()
        for _ in range(3):
            self.end_the_web_process()
            self.page.wait(NEW_PAGE, what="the page loaded again")
        self.end_the_web_process()
        self.assertEqual(self.program.wait(60), 1, self.program.stderr.text())
        self.program.stdout.wait_line(
            r"\[ERROR\] The page's web process ended \(it crashed\), 4 times within 300 s: the page is not "
            r"loaded again, the window closes and the program ends$")
        self.assertEqual(self.program.stdout.text().count("the page is loaded again"), 3)

    def test_a_reloaded_page_starts_with_no_listeners(self):
        # The old document listens with a callback number that the new one reaches only when the
        # test makes callbacks up to it; then every emit reaches the new document's listener
        # once, and the old listener never.
        self.open()
        old = self.page.evaluate(
            "(async () => { const t = window.__TESSALY__; let id = 0;"
            " for (let i = 0; i < 200; i++) id = t.transformCallback(() => {});"
            " await t.invoke('plugin:event|listen', {event: 'test-reload', target: {kind: 'Any'}, handler: id});"
            " window.__old = true; return id; })()")
        self.page.evaluate("(setTimeout(() => location.reload(), 50), true)")
        self.page.wait(NEW_PAGE, what="the reloaded page")
        made = self.page.evaluate(
            "(async () => { const t = window.__TESSALY__; window.__stale = 0; window.__control = 0; let id = 0;"
            f" while (id < {old}) id = t.transformCallback(() => {{ window.__stale++; }});"
            " const control = t.transformCallback(() => { window.__control++; });"
            " await t.invoke('plugin:event|listen', {event: 'test-reload', target: {kind: 'Any'}, handler: control});"
            " for (let i = 0; i < 3; i++) await t.invoke('plugin:event|emit', {event: 'test-reload', payload: i});"
            " return id; })()")
        self.assertEqual(made, old)
        # The old listener came first, so its deliveries would be in before the last of these.
        self.page.wait("window.__control === 3", what="three deliveries to the new listener")
        self.assertEqual(self.page.evaluate("window.__TESSALY__.invoke('plugin:app|version')"
                                            ".then(() => [window.__stale, window.__control])"), [0, 3])


if __name__ == "__main__":
    unittest.main()
