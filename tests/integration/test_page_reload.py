"""A new document in the window: after the web process ended, and after a reload. The page comes
back whole, without the organisation's logo once its web process ended, and nothing of the old
document reaches the new one: not its listeners, and not the launch link it enrolled with."""

import os
import signal
import subprocess
import unittest

from harness import PageTestCase, send_delete_window, wait_for
from test_onboarding import START_TIMEOUT, OnboardingWorld

LOADED_AGAIN = r"\[WARN\] The page's web process ended \(it crashed\): the page is loaded again$"
NEW_PAGE = "!window.__old && document.querySelector('.landing-container') !== null"
CURRENT_LINK = "window.__TESSALY__.invoke('plugin:deep-link|get_current').then(v => JSON.stringify(v))"


def web_process_of(program):
    """The pid of the program's web process, once it has one."""
    def find():
        out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(program.proc.pid)],
                             capture_output=True, text=True).stdout
        pids = [int(line.split()[0]) for line in out.splitlines() if "WebKitWebProces" in line]
        return pids[0] if pids else None
    return wait_for(find, what="the program's web process")


def end_the_web_process(program, page):
    """Kills the web process of a page that is up (one that is still starting takes WebKit's
    launcher, and the program with it, down)."""
    page.evaluate("(window.__old = true)")
    pid = web_process_of(program)
    os.kill(pid, signal.SIGKILL)
    return pid


class ANewDocument(PageTestCase):
    def web_process(self):
        return web_process_of(self.program)

    def end_the_web_process(self):
        return end_the_web_process(self.program, self.page)

    def test_the_page_comes_back_after_its_web_process_ended_and_the_program_ends_cleanly(self):
        self.open()
        self.assertEqual(self.page.evaluate("location.search"), "")
        ended = self.end_the_web_process()
        self.program.stdout.wait_line(LOADED_AGAIN)
        self.page.wait(NEW_PAGE, what="the page loaded again")
        self.assertNotEqual(self.web_process(), ended)
        # Without the organisation's logo, which may be what took the process down; the same
        # page of the program's own, served and answered.
        self.assertEqual(self.page.evaluate("[location.pathname, location.search]"), ["/index.html", "?logo=default"])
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
            self.assertEqual(self.page.evaluate("location.search"), "?logo=default")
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



class ALaunchLinkAfterTheWebProcessEnded(OnboardingWorld):
    """The launch link is answered to the document that first asked for it: the page loaded again
    after its web process ended asks again, and must not enroll a second time with a token that
    may be good for one enrollment only."""

    def test_the_page_loaded_again_sends_no_second_enrollment_request(self):
        # The service answers before the end, or holds its answer until after it.
        for held in (False, True):
            with self.subTest(held=held):
                token = self.token()
                release = self.service.hold() if held else None
                program = self.desktop.start_program(self.world.enrollment_link(token))
                try:
                    self.service.wait_request(token)
                    self.wait_page(program, "Downloading Network Profile" if held else "Install Network Profile",
                                   START_TIMEOUT)
                    end_the_web_process(program, program.page)
                    program.stdout.wait_line(LOADED_AGAIN)
                    program.page.wait("!window.__old && document.querySelector('.landing-container,"
                                      " .onboarding-container') !== null", what="the page loaded again")
                    if release:
                        release.set()
                    # The host answers by document, so the page's own call at its start had this
                    # answer too, before this one; what it did with it has been drawn by now.
                    self.assertEqual(program.page.evaluate(CURRENT_LINK), "null")
                    self.assertEqual(program.page.evaluate("location.search"), "?logo=default")
                    self.assertTrue(program.page.evaluate(
                        "document.querySelector('.landing-container') !== null"
                        " && document.querySelector('.onboarding-container') === null"))
                    enrollments = [r for r in self.world.https.requests if r.path.endswith(token)]
                    self.assertEqual(len(enrollments), 1, [r.path for r in self.world.https.requests])
                finally:
                    if release:
                        release.set()
                    program.stop()
                self.assert_no_token_anywhere(program)


if __name__ == "__main__":
    unittest.main()
