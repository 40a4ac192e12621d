"""Enrollment answers whose members break their types, through the real program in the private
world of the onboarding tests: each road ends on the error page, and nothing is stored or
configured from the answer."""

import os
import unittest

from harness import wait_for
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

                # Nothing configured, nothing stored but the key that the request was made with.
                self.assertEqual(len(self.world.pkexec_requests()), asked)
                self.assertEqual(self.connection_names(), [])
                self.assertEqual(sorted(os.listdir(config)), ["certs", "logs"])
                self.assertEqual(os.listdir(os.path.join(config, "certs")), ["private.key"])

                # Back to the landing page for the next answer.
                program.click(".error-button-container .btn-primary")
                program.page.wait("document.querySelector('.landing-container') !== null", STEP_TIMEOUT,
                                  what="the landing page after Retry")
        self.assertNotIn("UNCAUGHT ERROR", self.logs())
        self.assert_no_token_anywhere(program)


if __name__ == "__main__":
    unittest.main()
