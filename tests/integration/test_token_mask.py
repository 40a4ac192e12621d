"""No output of the real program carries an enrollment token, whatever the link's shape."""

import unittest

from harness import wait_for
from links import JWT, LinkTestCase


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


if __name__ == "__main__":
    unittest.main()
