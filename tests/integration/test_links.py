"""The launch link: kept in the URL Standard's serialisation, or refused with a warning that
masks its token."""

import unittest

from links import JWT, STEP_1, LinkTestCase, standard_href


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
        self.page.wait(STEP_1, what="onboarding step 1")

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


class TheLaunchLinkAtStartUp(LinkTestCase):
    def test_a_launch_link_as_the_only_argument_starts_onboarding(self):
        link = "TessalyClient://enroll.invalid/api/v1/mobile/enroll/aGVhZGVy.cGF5bG9hZA.c2ln"
        self.program = self.start(link)
        self.find_window()
        current = self.page.wait("window.__TESSALY__.invoke('plugin:deep-link|get_current')")
        # Kept in the URL parser's serialisation: the scheme in lower case.
        self.assertEqual(current, ["tessalyclient" + link[len("TessalyClient"):]])
        self.page.wait(STEP_1, what="onboarding step 1")

    def test_a_link_handed_over_by_a_second_launch_starts_onboarding(self):
        self.open()
        self.second_launch("tessalyclient://h.invalid/api/v1/mobile/enroll/aGVhZGVy.cGF5bG9hZA.c2ln")
        self.page.wait(STEP_1, what="onboarding step 1")

    def test_a_launch_link_with_a_further_argument_starts_nothing(self):
        self.program = self.start("tessalyclient://h.invalid/api/v1/mobile/enroll/x.y.z", "--more")
        self.page.wait("document.querySelector('.landing-container') !== null")
        self.assertIsNone(self.page.evaluate("window.__TESSALY__.invoke('plugin:deep-link|get_current')"))


if __name__ == "__main__":
    unittest.main()
