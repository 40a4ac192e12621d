"""Uninstall end to end: the built package installed in a private world, the real program run from
it as the test user, the About page's dialog clicked with xdotool, and the root line run by the
real pkexec with polkitd, NetworkManager and apt."""

import json
import os
import re
import unittest

from harness import wait_for
from privileged import PACKAGE, World, build_package, check_left_nothing, host_state, skip_unless_namespaces

PROGRAM = "/usr/bin/tessalyclient"
PROFILE = {
    "uuid": "6f1c2a3e-9d7b-4c55-8e21-0a9b8c7d6e5f",
    "orgId": 4711,
    "orgName": "Quenby Ltd",
    "identity": "ada@quenby.example",
    "name": "Quenby Wi-Fi",
    "expiredOn": "2027-01-01T00:00:00Z",
    "lastUpdatedOn": "2026-01-01T00:00:00Z",
    "telemetryEnabled": False,
}
# SSIDs (at most 32 bytes) with quotes of both kinds, a command substitution, backticks, a
# separator, a glob and blanks: were any of it taken by the shell, the marker file would appear
# or another connection would go.
MARKER = "/root/p"
HOSTILE_SSID = f"Guest's \"5G\" $(touch {MARKER});*"
BACKTICK_SSID = f"Office `touch {MARKER}`"
# Names the shell would make of the hostile SSID's pieces, were it to split or expand it.
BYSTANDERS = ("Guest's", "Guest", "5G", "*")
FAILURE_TEXT = "Uninstall failed. Please try again."


def shell_word(value):
    return "'" + value.replace("'", "'\\''") + "'"


class UninstallDialog:
    """The About page's uninstall dialog of `self.program`, clicked as a user would."""

    def click(self, selector):
        """A real click in the middle of the element, once it stands still (menus slide, dialogs rise)."""
        self.program.click(selector, timeout=60, still=True)

    def open_uninstall_dialog(self):
        self.click(".hamburger-button")
        self.program.page.wait("document.querySelector('.sidemenu-overlay.show') !== null", what="the side menu")
        self.click(".sidemenu-item:last-child")
        self.program.page.wait("document.querySelector('.about-heading') !== null", what="the About page")
        self.click(".uninstall-section .uninstall-button")
        self.program.page.wait("document.querySelector('.dialog-container') !== null", what="the uninstall dialog")

    def switch_is_on(self):
        return self.program.page.evaluate("document.querySelector('.dialog-options [role=switch]')"
                                          ".getAttribute('aria-checked') === 'true'")

    def confirm_and_wait_for_failure(self, message):
        self.click(".dialog-actions .uninstall-button")
        self.program.stdout.wait_line(rf"\[ERROR\] Uninstall failed: {re.escape(message)}$", timeout=90)
        text = self.program.page.wait("document.querySelector('.dialog-error')?.textContent", timeout=60,
                                      what="the dialog's failure text")
        self.assertEqual(text, FAILURE_TEXT)
        # Idle again: the switch and the two buttons are back, the progress row is gone.
        self.assertTrue(self.program.page.evaluate(
            "document.querySelector('.dialog-loading') === null && document.querySelector('.dialog-actions') !== null"
            " && document.querySelector('.dialog-options') !== null"))

    def switch_off(self):
        self.click(".dialog-options .toggle-option")
        self.program.page.wait("document.querySelector('.dialog-options [role=switch]')"
                               ".getAttribute('aria-checked') === 'false'", what="the switch off")

    def confirm_and_wait_for_the_end(self):
        self.click(".dialog-actions .uninstall-button")
        # On success the page closes its window, and the program ends with it.
        try:
            wait_for(lambda: self.program.proc.poll() is not None, 120, interval=0.2, what="the program to end")
        except AssertionError as e:
            raise AssertionError(f"{e}; its output:\n{self.program.stdout.text()[-3000:]}") from None
        self.assertEqual(self.program.proc.returncode, 0)


class Uninstall(UninstallDialog, unittest.TestCase):
    """One world for the class: each test installs the package afresh and sets up its own
    connections and files, so what one test leaves behind cannot decide another."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        skip_unless_namespaces()
        cls.deb = build_package()
        cls.before = host_state()
        cls.world = World()
        cls.world.start()
        # NetworkManager's own (such as the loopback's): not the tests'.
        cls.baseline = set(cls.world.connections())

    @classmethod
    def tearDownClass(cls):
        cls.world.stop()
        check_left_nothing(cls.world, cls.before)
        super().tearDownClass()

    def setUp(self):
        world = self.world
        world.show_package_managers()
        world.polkit("YES")
        world.root("rm", "-f", MARKER)
        for name in set(world.connections()) - self.baseline:
            world.root("nmcli", "connection", "delete", "id", name)
        r = world.install_package(self.deb)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(world.package_status(), "installed")
        self.requests_before = len(world.pkexec_requests())
        self.data = world.user.config_dir()
        world.root("rm", "-rf", self.data)
        self.desktop = world.desktop()
        self.addCleanup(self.desktop.stop)

    # -- set-up of the user's files -------------------------------------------------------------

    def write_user_files(self, ssid):
        """The files onboarding and the Logs page leave: profile.json, config.json, and the
        certificates, in the enrollment's directory that the profile's connection reads; and what
        an abandoned run left, a set that no connection reads."""
        files = {
            "profile.json": json.dumps({**PROFILE, "wiFi": {"ssid": ssid, "authType": "EAP-TLS"}}, indent=2),
            "config.json": json.dumps({"debugModeEnabled": False, "logLevel": 2}, indent=2),
            "certs/abandoned/private.key": "key\n",
        }
        user = self.world.user
        for name, text in files.items():
            path = os.path.join(self.data, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        enrolled = os.path.join(self.data, "certs", "enrolled")
        os.makedirs(enrolled)
        self.world.add_eap_tls_connection(ssid, directory=enrolled)
        for directory, subdirs, names in os.walk(os.path.join(user.home, ".config")):
            os.chown(directory, user.uid, user.gid)
            for name in names:
                os.chown(os.path.join(directory, name), user.uid, user.gid)
        os.chown(user.home, user.uid, user.gid)

    def data_files(self):
        return sorted(os.path.relpath(os.path.join(d, f), self.data)
                      for d, _, names in os.walk(self.data) for f in names)

    # -- the program ----------------------------------------------------------------------------

    def start(self):
        program = self.desktop.start_program(binary=PROGRAM)
        self.program = program
        self.addCleanup(program.stop)
        program.find_window(timeout=90)
        # A stored profile: the Network Profiles page shows once the profile has been read.
        program.page.wait("document.querySelector('.networks-container') !== null", timeout=90,
                          what="the Network Profiles page")
        return program

    def log_lines(self):
        """The program's log lines on standard output without their time."""
        return [re.sub(r"^\[\d\d:\d\d:\d\d\]", "", line) for line in self.program.stdout.lines]

    def new_pkexec_requests(self):
        return self.world.pkexec_requests()[self.requests_before:]

    def connections(self):
        return set(self.world.connections()) - self.baseline

    def assert_package_removed(self):
        self.assertEqual(self.world.package_status(), "not-installed")
        self.assertNotEqual(self.world.run(["test", "-e", PROGRAM]).returncode, 0)

    # -- the tests ------------------------------------------------------------------------------

    def test_failures_keep_everything_and_a_retry_with_the_switch_off_removes_the_package_and_the_connections(self):
        world = self.world
        world.add_eap_tls_connection("Office")
        self.write_user_files(BACKTICK_SSID)
        # A connection of the program under another name: one that an earlier run left.
        leftover = os.path.join(self.data, "certs", "leftover")
        os.makedirs(leftover)
        world.add_eap_tls_connection("Office (new)", directory=leftover)
        for directory in (os.path.join(self.data, "certs"), leftover):
            for path in [directory] + [os.path.join(directory, n) for n in os.listdir(directory)]:
                os.chown(path, world.user.uid, world.user.gid)
        world.hide_package_managers()
        self.start()
        self.open_uninstall_dialog()
        self.assertTrue(self.switch_is_on())

        # No package manager: the failure that says so, and no root command at all, so no prompt.
        self.confirm_and_wait_for_failure("No supported package manager found. Please uninstall manually.")
        self.assertEqual(self.new_pkexec_requests(), [])

        # polkit refuses: pkexec's real answer, nothing done.
        world.show_package_managers()
        world.polkit("NO")
        self.confirm_and_wait_for_failure("Not authorized")
        self.assertEqual(len(self.new_pkexec_requests()), 1)
        self.assertEqual(world.package_status(), "installed")
        self.assertEqual(self.connections(), {BACKTICK_SSID, "Office", "Office (new)"})
        self.assertIn("profile.json", self.data_files())

        # Allowed, with the clean uninstall switched off.
        world.polkit("YES")
        self.switch_off()
        self.confirm_and_wait_for_the_end()

        # One line: the program's connections and the one of the SSID, by a script of its own, then
        # the package.
        command_line = [q["command_line"] for q in self.new_pkexec_requests()][-1]
        prefix = "/usr/bin/env DISPLAY=:0 bash -c "
        self.assertTrue(command_line.startswith(prefix + "bash -c '"), command_line)
        line = command_line[len(prefix):]
        certs = os.path.join(self.data, "certs")
        self.assertTrue(line.endswith(f"' tessaly-uninstall {shell_word(certs)} {shell_word(BACKTICK_SSID)} "
                                      f"'/run/tessalyclient/connection.lock' && apt remove {PACKAGE} -y"), line)
        logged = self.log_lines()
        for expected in ('[INFO] Options: {"removeProfiles":true,"cleanUninstall":false}',
                         "[INFO] Detected package manager: apt",
                         f"[INFO] Removing NetworkManager connection: {BACKTICK_SSID}",
                         f"[INFO] Executing: {line}",
                         "[INFO] Uninstall completed successfully",
                         "[INFO] [NetworkProfileService] Profile file deleted"):
            self.assertIn(expected, logged)
        self.assert_package_removed()
        self.assertEqual(self.connections(), {"Office"})
        self.assertNotEqual(world.run(["test", "-e", MARKER]).returncode, 0, "the SSID ran a command")
        # The data stays, the installed certificates with it; the profile file went, deleted as
        # the user, and what the abandoned run left, removed as the user.
        files = self.data_files()
        self.assertNotIn("profile.json", files)
        for name in ("config.json", "certs/enrolled/client.pem", "certs/enrolled/client.key"):
            self.assertIn(name, files)
        self.assertFalse(any(name.startswith(("certs/abandoned", "certs/leftover")) for name in files), files)
        self.assertTrue(any(name.startswith("logs/logs_") for name in files), files)

    def test_with_the_switch_off_every_set_stays_when_the_profile_connection_is_gone(self):
        world = self.world
        self.write_user_files("Office")
        world.root("nmcli", "connection", "delete", "id", "Office")
        self.start()
        self.open_uninstall_dialog()
        self.switch_off()
        self.confirm_and_wait_for_the_end()
        self.assert_package_removed()
        # NetworkManager cannot tell which set the profile's network needs: none goes.
        files = self.data_files()
        for name in ("config.json", "certs/enrolled/client.pem", "certs/enrolled/client.key", "certs/abandoned/private.key"):
            self.assertIn(name, files)

    def test_a_clean_uninstall_with_a_hostile_ssid_deletes_exactly_that_connection_and_the_data(self):
        world = self.world
        world.add_eap_tls_connection(HOSTILE_SSID)
        for bystander in BYSTANDERS:
            world.add_eap_tls_connection(bystander)
        self.write_user_files(HOSTILE_SSID)
        self.start()
        self.open_uninstall_dialog()
        self.assertTrue(self.switch_is_on())
        self.confirm_and_wait_for_the_end()

        self.assert_package_removed()
        self.assertEqual(self.connections(), set(BYSTANDERS))
        self.assertNotEqual(world.run(["test", "-e", MARKER]).returncode, 0, "the SSID ran a command")
        self.assertFalse(os.path.exists(self.data), self.data_files() if os.path.exists(self.data) else None)
        # The user's .config itself stays.
        self.assertTrue(os.path.isdir(os.path.dirname(self.data)))
        requests = self.new_pkexec_requests()
        self.assertEqual(len(requests), 1)
        self.assertIn(f"rm -rf -- '{self.data}' && apt remove {PACKAGE} -y", requests[0]["command_line"])
        self.assertIn(f"[INFO] Removing NetworkManager connection: {HOSTILE_SSID}", self.log_lines())
        self.assertIn("[INFO] Removing data directory..", self.log_lines())


if __name__ == "__main__":
    unittest.main()
