"""The HTTP service's bounds through the real program: an answer past a bound reaches the page's
fetch as an error and the program lives on, its memory near where it was; libcurl comes into the
process with the first request, or when an enrollment link comes, and its absence is a plain error
too."""

import glob
import os
import subprocess

import harness
from harness import wait_for
from privileged import TEST_HOST, WorldTestCase
from test_onboarding import make_token

MiB = 1024 * 1024
TOO_LARGE = "the answer is larger than 16 MiB, the most this program accepts"
FIELDS_TOO_LARGE = "the answer's headers and trailers are larger than 64 KiB, the most this program accepts"

# An openssl that notes its start and never ends (within the test): the enrollment holds at its keys,
# before its request.
STUCK_OPENSSL = """#!/bin/sh
touch "$HOME/.openssl-started"
exec sleep 300
"""

# Started here and awaited by page.wait: the inspector waits 15 s at most for one answer, and a
# busy machine's fetch of 16 MiB takes longer.
FETCH = ("(window.__fetched = null, void (async () => { const t = window.__TESSALY__;"
         " try { const rid = await t.invoke('plugin:http|fetch', {clientConfig: {method: 'GET', url: %r,"
         " headers: [], data: null}});"
         " const answer = await t.invoke('plugin:http|fetch_send', {rid});"
         " return ['ok', answer.status]; }"
         " catch (e) { return ['err', String(e)]; } })().then((r) => { window.__fetched = r; }), true)")


def url(path):
    return f"https://{TEST_HOST}{path}"


class TheHttpBounds(WorldTestCase):
    network_manager = False

    def start_program(self):
        program = self.desktop.start_program()
        program.page.wait("document.querySelector('.landing-container') !== null", timeout=90,
                          what="the landing page")
        return program

    def fetch(self, program, path):
        """The outcome of a fetch from the page: ["ok", status] or ["err", text]."""
        program.page.evaluate(FETCH % url(path))
        return program.page.wait("window.__fetched", timeout=120, what=f"the fetch of {path} to end")

    def maps(self, program):
        return self.world.root("cat", f"/proc/{program.proc.pid}/maps")

    def status_kib(self, program, field):
        status = self.world.root("cat", f"/proc/{program.proc.pid}/status")
        return next(int(line.split()[1]) for line in status.splitlines() if line.startswith(field))

    def test_answers_past_the_bound_fail_the_fetch_and_leave_the_program_as_it_was(self):
        self.assertNotIn("libcurl", subprocess.run(["ldd", harness.BIN], capture_output=True, text=True,
                                                   timeout=30).stdout)
        program = self.start_program()
        self.assertNotIn("/libcurl", self.maps(program))
        self.assertEqual(self.fetch(program, "/hello"), ["ok", 200])
        self.assertIn("/libcurl", self.maps(program))

        for path, refusal in (("/bytes?size=1073741824&chunked=1", TOO_LARGE), ("/gzip-bomb", TOO_LARGE),
                              ("/claims?length=1073741824", TOO_LARGE),
                              # A two-byte body, then 64 MiB of trailer lines.
                              ("/fields?trailer=67108864", FIELDS_TOO_LARGE)):
            with self.subTest(path=path):
                # "5" sets the peak (VmHWM) back to the resident size now.
                self.world.root("sh", "-c", f"echo 5 > /proc/{program.proc.pid}/clear_refs")
                before = self.status_kib(program, "VmRSS:")
                self.assertEqual(self.fetch(program, path),
                                 ["err", f"error reading response for url ({url(path)}): {refusal}"])
                growth = (self.status_kib(program, "VmHWM:") - before) * 1024
                self.assertLess(growth, 64 * MiB)
                self.assertIsNone(program.proc.poll())
        self.assertEqual(self.fetch(program, "/hello"), ["ok", 200])

    def test_an_enrollment_link_loads_libcurl_while_the_keys_are_made(self):
        self.world.root("sh", "-c", f"cat > /usr/local/bin/openssl <<'EOF'\n{STUCK_OPENSSL}EOF\n"
                                    "chmod 755 /usr/local/bin/openssl")
        started = self.world.user.path(".openssl-started")
        link = self.world.enrollment_link(make_token("ann@quenby.example"))
        for road in ("at the first launch", "handed over by a second launch"):
            with self.subTest(road=road):
                self.world.root("rm", "-f", started)
                first_launch = road == "at the first launch"
                program = self.desktop.start_program(link) if first_launch else self.start_program()
                try:
                    if not first_launch:
                        self.assertNotIn("/libcurl", self.maps(program))
                        second = self.desktop.start_program(link, inspect=False)
                        self.assertEqual(second.proc.wait(120), 0)
                    wait_for(lambda: os.path.exists(started), 120, what="the enrollment's first openssl run")
                    wait_for(lambda: "/libcurl" in self.maps(program), 60, what="libcurl in the program")
                    self.assertEqual(self.world.https.requests, [])
                finally:
                    program.stop()

    def test_without_libcurl_a_fetch_fails_with_a_plain_error(self):
        libraries = glob.glob("/usr/lib/*/libcurl.so.4")
        self.assertTrue(libraries, "libcurl.so.4 is not installed")
        for library in libraries:
            # Inside the world only: its own mounts, over a copy-on-write /usr.
            self.world.root("mount", "--bind", "/dev/null", os.path.realpath(library))
        program = self.start_program()
        answer = self.fetch(program, "/hello")
        self.assertEqual(answer[0], "err")
        self.assertTrue(answer[1].startswith("the HTTP client library libcurl.so.4 could not be loaded: "), answer)
        self.assertIsNone(program.proc.poll())
        self.assertEqual(program.page.evaluate("1 + 1"), 2)
