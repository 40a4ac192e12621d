"""Enrollment links on their way in: the launch link, the hand-over of a second launch, the
desktop's launchers, and the token that no output may carry. Hosts end in ".invalid", which
the HTTP scope refuses, so that an onboarding these links start sends nothing anywhere."""

import os
import shutil
import subprocess
import time
import unittest

from harness import BIN, PageTestCase, wait_for

JWT = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ0ZXNzYWx5In0.c2lnbmF0dXJlUGFydA"


def standard_href(link):
    """The URL Standard's serialisation, as Node's URL gives it."""
    r = subprocess.run(["node", "-e", "console.log(new URL(process.argv[1]).href)", link],
                       capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        raise AssertionError(f"node refused {link!r}: {r.stderr.strip()}")
    return r.stdout.rstrip("\n")


class LinkTestCase(PageTestCase):
    def setUp(self):
        super().setUp()
        self.programs = []

    def start(self, *args, env=None, cwd=None, binary=None):
        p = super().start(*args, env=env, cwd=cwd, binary=binary)
        self.programs.append(p)
        return p

    def second_launch(self, *args, env=None):
        env = env or {k: v for k, v in self.env.items() if k != "WEBKIT_INSPECTOR_HTTP_SERVER"}
        p = self.start(*args, env=env)
        self.assertEqual(p.wait(30), 0)
        return p

    def everything_written(self):
        texts = [p.stdout.text() + "\n" + p.stderr.text() for p in self.programs]
        if os.path.exists(self.today_log()):
            with open(self.today_log(), encoding="utf-8", errors="replace") as f:
                texts.append(f.read())
        return "\n".join(texts)

    def assert_nowhere(self, secrets):
        written = self.everything_written()
        for secret in secrets:
            self.assertNotIn(secret, written)


class TheLaunchLink(LinkTestCase):
    def test_reaches_the_page_in_the_url_standards_serialisation(self):
        # Escapes as written, valid or not; quotes and braces encoded; the scheme lower-cased;
        # a path that GLib could not serialise (the program used to abort on it).
        links = [
            "TESSALYCLIENT://h.invalid/api/v1/mobile/enroll/T%4FK",
            "tessalyclient://h.invalid/api/v1/mobile/enroll/T%zz%4",
            'tessalyclient://h.invalid/api/v1/mobile/enroll/"{T}" x',
            "tessalyclient:/.//x",
            "tessalyclient://h.invalid:0443/a/./b/../enroll?q=\"1\"#\"f\"",
        ]
        for link in links:
            with self.subTest(link=link):
                p = self.start(link)
                try:
                    current = self.page.wait("window.__TESSALY__.invoke('plugin:deep-link|get_current')")
                    self.assertEqual(current, [standard_href(link)])
                    self.assertIsNone(p.proc.poll())
                finally:
                    p.stop()

    def test_an_escaped_token_reaches_the_page_unaltered(self):
        self.start("tessalyclient://h.invalid/api/v1/mobile/enroll/T%4FK")
        self.page.wait("document.querySelector('.downloading-container') !== null", what="onboarding step 1")

    def test_a_link_that_does_not_parse_is_logged_at_warn_with_its_token_masked(self):
        cases = [
            ("tessalyclient://h.invalid\\api\\v1\\mobile\\enroll\\" + JWT,
             "tessalyclient://h.invalid\\\\api\\\\v1\\\\mobile\\\\enroll\\\\***"),
            ("tessalyclient://a b.invalid/api/v1/mobile/enroll/" + JWT,
             "tessalyclient://a b.invalid/api/v1/mobile/enroll/***"),
        ]
        for link, shown in cases:
            with self.subTest(link=link):
                p = self.start(link)
                try:
                    line = p.stdout.wait_line(r"\[WARN\] The launch link cannot be parsed")
                    self.assertTrue(line.endswith("so none is taken: " + shown), line)
                    self.assertEqual(self.page.wait("window.__TESSALY__.invoke('plugin:deep-link|get_current')"
                                                    ".then(v => JSON.stringify(v))"), "null")
                    with open(self.today_log()) as f:
                        self.assertIn(line, f.read())
                finally:
                    p.stop()
        self.assert_nowhere([JWT])


class TheTokenMask(LinkTestCase):
    """One table of link shapes: in none may any line, on standard output or standard error or
    in the day's file, carry a piece of the token, at a first or at a second launch."""

    SHAPES = [
        ("tessalyclient://h.invalid/api/v1/mobile/enroll/" + JWT, [JWT]),
        ("tessalyclient://h.invalid/api/v1/mobile/enroll/SECRETSLASH/", ["SECRETSLASH"]),
        ("tessalyclient://h.invalid/api/v1/mobile/enroll/SECRETSEGMENT/x", ["SECRETSEGMENT"]),
        ("tessalyclient://h.invalid\\api\\v1\\mobile\\enroll\\" + JWT + "Z", [JWT + "Z"]),
        ("tessalyclient://h.invalid/api/v1/mobile/enroll/SECRETPATH?q=SECRETQUERY#SECRETFRAG",
         ["SECRETPATH", "SECRETQUERY", "SECRETFRAG"]),
        ("tessalyclient://h.invalid/x/SECRETLAST?next=api/v1/mobile/enroll/SECRETNEXT", ["SECRETLAST", "SECRETNEXT"]),
        ("tessalyclient://h.invalid/api/v1/mobile/enr\toll/SECRETHALFONE\nSECRETHALFTWO",
         ["SECRETHALFONE", "SECRETHALFTWO"]),
        ("TESSALYCLIENT://h.invalid/api/v1/mobile/enroll/SECRETCAPITAL", ["SECRETCAPITAL"]),
        (" tessalyclient://h.invalid/api/v1/mobile/enroll/SECRETBLANK", ["SECRETBLANK"]),
        ("tessalyclient://h.invalid/api/v1/mobile/enroll/SECRETESC%4FAPED", ["SECRETESC"]),
        ("tessalyclient://a b.invalid/api/v1/mobile/enroll/SECRETHOST", ["SECRETHOST"]),
    ]

    def test_no_output_carries_the_token(self):
        self.write_config('{"logLevel": 3}')  # debug: every line the host has
        secrets = [s for _, pieces in self.SHAPES for s in pieces]

        first = self.start()
        self.page.wait("document.querySelector('.landing-container') !== null")
        for i, (link, _) in enumerate(self.SHAPES, start=1):
            self.second_launch(link)
            wait_for(lambda: first.stdout.text().count("Single instance callback triggered with args: ") == i,
                     what=f"the hand-over of {link!r}")
        forwarded = [l for l in first.stdout.lines if l.startswith("Processing deep link from new instance: ")]
        self.assertEqual(len(forwarded), 9, "\n".join(forwarded))
        self.assertTrue(all(l.endswith("***") for l in forwarded), "\n".join(forwarded))
        first.stop()

        for link, _ in self.SHAPES:
            with self.subTest(first_launch=link):
                p = self.start(link)
                try:
                    p.stdout.wait_line("registered successfully")
                finally:
                    p.stop()
        self.assertIn("[WARN] The launch link cannot be parsed", self.everything_written())
        self.assert_nowhere(secrets)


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
        self.page.wait("document.querySelector('.downloading-container') !== null", what="onboarding step 1")
        self.assert_nowhere([JWT])

    def test_that_times_out_exits_0_and_says_so_at_warn_with_the_link_masked(self):
        # A running copy that owns the name and never answers.
        owner = subprocess.Popen(
            ["/usr/bin/python3", "-c",
             "import dbus, sys, time\n"
             "bus = dbus.bus.BusConnection(sys.argv[1])\n"
             "bus.request_name('org.com_quenby_tessalyclient.SingleInstance', dbus.bus.NAME_FLAG_DO_NOT_QUEUE)\n"
             "print('owned', flush=True)\n"
             "time.sleep(120)\n",
             self.bus.address], stdout=subprocess.PIPE, text=True)
        self.addCleanup(owner.stdout.close)
        self.addCleanup(owner.wait, 10)
        self.addCleanup(owner.kill)
        self.assertEqual(owner.stdout.readline().strip(), "owned")
        started = time.monotonic()
        second = self.start(self.LINK)
        self.assertEqual(second.wait(40), 0)
        self.assertGreater(time.monotonic() - started, 9, "the hand-over waits for its answer")
        line = second.stdout.wait_line(r"\[WARN\] Hand-over to the running copy failed")
        self.assertRegex(line, r"^\[\d\d:\d\d:\d\d\]\[WARN\] Hand-over to the running copy failed \(.*Timeout.*\); "
                               r"these launch arguments were not delivered: " + self.MASKED.replace(".", r"\.")
                         .replace("*", r"\*") + "$")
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
        first.stdout.wait_line(r"^Processing deep link from new instance: " + self.MASKED.replace(".", r"\.")
                               .replace("*", r"\*") + "$")


if __name__ == "__main__":
    unittest.main()
