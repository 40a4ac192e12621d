"""Enrollment answers whose members break their types or their sizes, through the real program in
the private world of the onboarding tests: each road ends on the error page at the first step,
and nothing is stored or configured from the answer. A logo that the window would not draw gives
way to the default one."""

import json
import os
import unittest

from harness import wait_for
from logos import NOT_RASTER, SVG_BOMB_URL, UNDECODABLE, logo_requests, serve_logos, wait_logo
from test_onboarding import START_TIMEOUT, STEP_TIMEOUT, OnboardingWorld


class EnrollmentAnswers(OnboardingWorld):
    def test_answers_with_members_of_another_type_end_on_the_error_page_with_nothing_stored(self):
        service = self.service
        cases = [
            ("nac.name an object", service.signed_answer(name={"x": 1}), "nac.name is not a string"),
            ("nac.ssid a number", service.signed_answer(ssid=5), "nac.ssid is not a string"),
            ("nac.additional_cacerts holding a number", service.signed_answer(additional_cacerts=[1]),
             "nac.additional_cacerts is not an array of strings"),
            ("org_name an object", service.signed_answer(top={"org_name": {"x": 1}}), "org_name is not a string"),
            # Sizes: each would otherwise take the road to a connection, a profile past what its
            # store writes, or minutes of work and a log line of megabytes.
            ("org_id nested 100 000 deep", service.raw_answer(lambda body: body.replace(
                b'"org_id": "org-7"', b'"org_id": ' + b"[" * 100_000 + b"]" * 100_000)),
             "the answer nests deeper than 32 levels"),
            # It would parse as Infinity, and the profile would keep null for it.
            ("an org_id of 400 digits", service.raw_answer(lambda body: body.replace(
                b'"org_id": "org-7"', b'"org_id": ' + b"9" * 400)), "org_id holds a number that is not finite"),
            ("a 12 MiB logo", service.signed_answer(logo="data:image/png;base64," + "A" * (12 << 20)),
             "nac.logo is longer than 1048576 characters"),
            ("an 8 MiB nac.name", service.signed_answer(name="n" * (8 << 20)), "nac.name is longer than 256 characters"),
            ("a lifetime of 1e300 days", service.signed_answer(cert_expire_time=1e300),
             "nac.cert_expire_time is not a number of days within 36525"),
        ]
        program = self.desktop.start_program()
        program.page.wait("document.querySelector('.landing-container') !== null", START_TIMEOUT,
                          what="the landing page")
        config = self.world.user.path(".config", "tessalyclient")
        for name, answer, fault in cases:
            with self.subTest(name):
                service.answer = answer
                asked = len(self.world.pkexec_requests())
                logged = len(self.logs())
                token = self.token()
                self.second_launch(self.world.enrollment_link(token))
                service.wait_request(token, STEP_TIMEOUT)
                message = f"Enrollment failed: invalid answer: {fault}"
                page = self.wait_page(program, "Enrollment Failed")
                self.assertEqual((page["page"], page["message"]), ("error-container", message))
                lines = [f"[ERROR] Enrollment failed: {message}", f"[ERROR] Error message: {message}"]
                wait_for(lambda: all(l in self.logs()[logged:] for l in lines), 20, what=f"the log lines {lines}")
                self.assert_in_order(lines, self.logs()[logged:])

                # Nothing configured, nothing stored: the key of the request waited in memory.
                self.assertEqual(len(self.world.pkexec_requests()), asked)
                self.assertEqual(self.connection_names(), [])
                self.assertEqual(sorted(os.listdir(config)), ["logs"])

                # Back to the landing page for the next answer.
                program.click(".error-button-container .btn-primary")
                program.page.wait("document.querySelector('.landing-container') !== null", STEP_TIMEOUT,
                                  what="the landing page after Retry")
        self.assertNotIn("UNCAUGHT ERROR", self.logs())
        self.assert_no_token_anywhere(program)

    def test_a_logo_that_multiplies_itself_gives_way_to_the_default_logo_and_is_not_stored(self):
        self.service.answer = self.service.signed_answer(logo=SVG_BOMB_URL)
        program = self.desktop.start_program(self.world.enrollment_link(self.token()))
        page = self.wait_page(program, "Install Network Profile", START_TIMEOUT)
        self.assertEqual(page["message"], "Install the network profile to connect to Quenby Staff from Quenby.")
        logo = program.page.wait("(() => { const i = document.querySelector('.onboarding-logo-image');"
                                 " return i && i.complete && i.naturalWidth > 0 ? i.className : null; })()",
                                 what="the drawn logo")
        self.assertEqual(logo, "onboarding-logo-image")
        self.assertIn("[WARN] The organization's logo is not shown, the default logo is: its address is a data address"
                      " that is not a base64 PNG, JPEG, GIF or WebP image", self.logs())
        program.click(".onboarding-action .btn-primary")
        self.wait_page(program, "Setup Complete")
        profile = self.world.user.path(".config", "tessalyclient", "profile.json")
        wait_for(lambda: os.path.exists(profile), STEP_TIMEOUT, what="profile.json")
        with open(profile) as f:
            self.assertNotIn("logo", json.load(f))

    def test_an_https_logo_is_drawn_only_as_a_raster_image_by_its_bytes_on_every_page(self):
        logos = serve_logos(self.world.https)
        # name, the logo's classes and what it shows on the install page, the line that says why
        cases = [
            ("bomb.svg", "onboarding-logo-image", "default", NOT_RASTER),
            ("quenby.png", "onboarding-logo-image custom-logo", "data:image/png", None),
            ("garbage.png", "onboarding-logo-image", "default", UNDECODABLE),
        ]
        for name, classes, shows, line in cases:
            with self.subTest(name):
                self.world.root("rm", "-rf", self.world.user.path(".config"))
                self.service.answer = self.service.signed_answer(logo=logos[name])
                program = self.desktop.start_program(self.world.enrollment_link(self.token()))
                try:
                    self.wait_page(program, "Install Network Profile", START_TIMEOUT)
                    logo = wait_logo(program, ".onboarding-logo-image", shows, line, STEP_TIMEOUT)
                    self.assertEqual(logo["classes"], classes)
                    self.assertGreater(logo["width"], 0)
                    if name != "bomb.svg":
                        continue
                    # The next pages know the outcome: the default logo, nothing fetched again,
                    # and the web process never ended.
                    program.click(".onboarding-action .btn-primary")
                    self.wait_page(program, "Setup Complete")
                    logo = wait_logo(program, ".onboarding-logo-image", "default", timeout=STEP_TIMEOUT)
                    self.assertEqual(logo["classes"], "onboarding-logo-image")
                    program.click(".onboarding-action .btn-primary")
                    program.page.wait("document.querySelector('.page-transition > .networks-container') !== null",
                                      STEP_TIMEOUT, what="the Network Profiles page")
                    logo = wait_logo(program, ".networks-logo", "default", timeout=STEP_TIMEOUT)
                    self.assertEqual(logo["classes"], "networks-logo default-logo")
                    self.assertEqual(len(logo_requests(self.world.https, name)), 1)
                    self.assertEqual(self.logs().count(NOT_RASTER), 1)
                    self.assertNotIn("web process ended", program.stdout.text())
                    # The address is one the window may fetch: the profile keeps it.
                    with open(self.world.user.path(".config", "tessalyclient", "profile.json")) as f:
                        self.assertEqual(json.load(f)["logo"], logos[name])
                finally:
                    program.stop()


if __name__ == "__main__":
    unittest.main()
