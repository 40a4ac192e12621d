"""A configuration directory whose path holds ':', '\\', a blank and a line break, on the real
road: the installed program enrols, enrols again and uninstalls, with the real pkexec, polkitd,
NetworkManager and nmcli of the private world. Every path reaches NetworkManager exactly as it
is, and the program knows its connection and the files it reads by what nmcli prints."""

import json
import os
import unittest

from privileged import build_package
from test_onboarding import START_TIMEOUT, OnboardingWorld
from test_uninstall import PROGRAM, UninstallDialog

FILES = ("802-1x.client-cert", "802-1x.private-key", "802-1x.ca-cert")


class AnOddConfigurationDirectory(UninstallDialog, OnboardingWorld):
    def setUp(self):
        super().setUp()
        w = self.world
        r = w.install_package(build_package())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.config_home = w.user.path("a b:c\\d\ne", "config")
        os.makedirs(self.config_home)
        for path in (os.path.dirname(self.config_home), self.config_home):
            os.chown(path, w.user.uid, w.user.gid)
        self.env = {"XDG_CONFIG_HOME": self.config_home}
        self.data = os.path.join(self.config_home, "tessalyclient")

    def ours(self):
        """The connections that read a file in certs/: (UUID, name, the three files)."""
        found = []
        for u in self.world.connections("UUID"):
            files = [self.world.nmcli_get(f, u, by="uuid")[0] for f in FILES]
            if any(f.startswith(os.path.join(self.data, "certs") + "/") for f in files):
                found.append((u, self.world.nmcli_get("connection.id", u, by="uuid")[0], files))
        return found

    def enrol(self, ssid):
        self.service.answer = self.service.signed_answer(ssid=ssid)
        r = self.desktop.run([PROGRAM, self.world.enrollment_link(self.token())], env=self.env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.wait_page(self.program, "Install Network Profile")
        self.program.click(".onboarding-action .btn-primary")
        self.wait_page(self.program, "Setup Complete")
        [(uuid_, name, files)] = self.ours()
        directory = os.path.dirname(files[0])
        self.assertEqual(name, ssid)
        self.assertEqual(files, [os.path.join(directory, n) for n in ("certificate.pem", "private.key", "ca-certificate.pem")])
        self.assertEqual(os.path.dirname(directory), os.path.join(self.data, "certs"))
        self.assert_pair(directory)
        self.assertEqual(os.listdir(os.path.join(self.data, "certs")), [os.path.basename(directory)])
        with open(os.path.join(self.data, "profile.json")) as f:
            self.assertEqual(json.load(f)["wiFi"]["ssid"], ssid)
        return uuid_, directory

    def test_enrols_enrols_again_and_uninstalls(self):
        self.program = self.desktop.start_program(binary=PROGRAM, env=self.env)
        self.program.page.wait("document.querySelector('.landing-container') !== null", START_TIMEOUT,
                               what="the landing page")
        first, installed = self.enrol("Quenby Staff")
        # Again, for another network: the same connection changes to the new set, the old set goes.
        again, installed = self.enrol("Quenby Guest")
        self.assertEqual(again, first)

        # Uninstall with the clean switch off: the connection goes, the profile connection's set stays.
        self.addCleanup(self.program.stop)
        self.program.click(".onboarding-action .btn-primary")
        self.program.page.wait("document.querySelector('.networks-container') !== null", START_TIMEOUT,
                               what="the Network Profiles page")
        self.open_uninstall_dialog()
        self.switch_off()
        self.confirm_and_wait_for_the_end()
        self.assertEqual(self.ours(), [])
        self.assertEqual(self.world.package_status(), "not-installed")
        self.assertEqual(os.listdir(os.path.join(self.data, "certs")), [os.path.basename(installed)])
        self.assertFalse(os.path.exists(os.path.join(self.data, "profile.json")))


if __name__ == "__main__":
    unittest.main()
