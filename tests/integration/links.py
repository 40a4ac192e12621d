"""What the link tests share. Their hosts end in ".invalid", which the HTTP scope refuses, so
that an onboarding these links start sends nothing anywhere."""

import os
import subprocess

from harness import PageTestCase

JWT = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ0ZXNzYWx5In0.c2lnbmF0dXJlUGFydA"

# Onboarding step 1, or the error page that its download soon ends in: these tokens name no
# e-mail address and these hosts are refused, and only a started onboarding shows that page.
STEP_1 = "document.querySelector('.downloading-container, .error-container') !== null"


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
        self.assertEqual(p.wait(90), 0)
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
