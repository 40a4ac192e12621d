"""A failed enrollment keeps the connection that works. After one whole onboarding, each later
one that fails (a refused status, a host that does not resolve, polkit saying no, NetworkManager
refusing the new certificate) leaves the key, the certificates, the profile and NetworkManager's
connection exactly as they were, with the key still the certificate's pair: the real program,
pkexec with polkitd, NetworkManager and nmcli in the private world of the onboarding tests."""

import os
import re
import unittest

from harness import wait_for
from test_onboarding import START_TIMEOUT, STEP_TIMEOUT, OnboardingWorld

SETTINGS = ("connection.uuid", "connection.id", "802-11-wireless.ssid", "802-1x.identity", "802-1x.client-cert",
            "802-1x.private-key", "802-1x.ca-cert", "connection.autoconnect")
# Well formed as PEM, but no certificate: NetworkManager refuses it when the connection is added.
NOT_A_CERTIFICATE = "-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n"


class AFailedEnrollment(OnboardingWorld):
    def config(self, *parts):
        return self.world.user.path(".config", "tessalyclient", *parts)

    def installed(self):
        """What there is to keep: the files the connection reads and profile.json byte for byte,
        what else is in certs/, the connections and the installed one's settings."""
        enrolled = self.enrollment_set("Quenby Staff")
        files = {}
        for path in [os.path.join(enrolled, name) for name in sorted(os.listdir(enrolled))] + [self.config("profile.json")]:
            with open(path, "rb") as f:
                files[path] = f.read()
        return {
            "files": files,
            "certs": sorted(os.listdir(self.config("certs"))),
            "connections": sorted(zip(self.world.connections("UUID"), self.world.connections("NAME"))),
            "settings": {name: self.world.nmcli_get(name, "Quenby Staff") for name in SETTINGS},
        }

    def test_each_failure_leaves_the_key_certificates_profile_and_connection_as_they_were(self):
        program = self.desktop.start_program()
        program.page.wait("document.querySelector('.landing-container') !== null", START_TIMEOUT,
                          what="the landing page")
        self.second_launch(self.world.enrollment_link(self.token()))
        self.wait_page(program, "Install Network Profile")
        program.click(".onboarding-action .btn-primary")
        self.wait_page(program, "Setup Complete")
        wait_for(lambda: os.path.exists(self.config("profile.json")), STEP_TIMEOUT, what="profile.json")
        self.assert_pair(self.enrollment_set("Quenby Staff"))
        before = self.installed()
        self.assertEqual(before["certs"], [os.path.basename(self.enrollment_set("Quenby Staff"))])
        self.assertEqual([name for _, name in before["connections"]], ["Quenby Staff"])

        service = self.service
        cases = [
            dict(name="a refused status", answer=service.fixed(403, b'{"error":"token revoked"}'),
                 shown="Enrollment failed: 403 Forbidden"),
            # No such name in the world's hosts file, and no name server to ask.
            dict(name="a host that does not resolve", host="nowhere.test.tessaly.cloud", shown="Unknown error"),
            dict(name="polkit saying no", polkit="NO", install=True, shown="Not authorized"),
            dict(name="NetworkManager refusing the certificate", answer=service.signed_answer(signed_cert=NOT_A_CERTIFICATE),
                 install=True, shown=re.compile(r"^Failed to configure WiFi: .*client-cert")),
        ]
        for case in cases:
            with self.subTest(case["name"]):
                self.world.polkit(case.get("polkit", "YES"))
                service.answer = case.get("answer", service.signed_answer())
                asked = len(self.world.pkexec_requests())
                token = self.token()
                self.second_launch(self.world.enrollment_link(token, case.get("host")))
                if case.get("host") is None:
                    service.wait_request(token, STEP_TIMEOUT)
                if case.get("install"):
                    self.wait_page(program, "Install Network Profile")
                    program.click(".onboarding-action .btn-primary")
                page = self.wait_page(program, "Enrollment Failed")
                if isinstance(case["shown"], str):
                    self.assertEqual(page["message"], case["shown"])
                else:
                    self.assertRegex(page["message"], case["shown"])
                self.assertEqual(len(self.world.pkexec_requests()) - asked, 1 if case.get("install") else 0)

                # Nothing of the failed run is left, and what worked stands as it stood.
                wait_for(lambda: self.installed()["certs"] == before["certs"], 20,
                         what="the new files' directory to be removed")
                self.assertEqual(self.installed(), before)
                self.assert_pair(self.enrollment_set("Quenby Staff"))

                program.click(".error-button-container .btn-primary")
                program.page.wait("document.querySelector('.landing-container') !== null", STEP_TIMEOUT,
                                  what="the landing page after Retry")
        self.assertNotIn("UNCAUGHT ERROR", self.logs())
        self.assert_no_token_anywhere(program)


if __name__ == "__main__":
    unittest.main()
