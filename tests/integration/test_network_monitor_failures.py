"""The network monitor in the real program when the system bus or NetworkManager is missing: one
error line or silence, and the program goes on."""

import os
import time
import unittest

from network_manager import NetworkStatusTestCase


class NetworkMonitorFailures(NetworkStatusTestCase):
    def test_writes_one_error_line_and_sends_nothing_without_a_system_bus(self):
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.tmp, "no-bus")
        self.open()
        self.program.stderr.wait_line(r"^Network monitor error: .+")
        self.listen()
        time.sleep(1)
        self.assertEqual(self.events(), [])
        lines = [l for l in self.program.stderr.text().splitlines() if "Network monitor error" in l]
        self.assertEqual(len(lines), 1, lines)
        self.assertIsNone(self.program.proc.poll())

    def test_stays_silent_when_network_manager_was_not_on_the_bus_at_start(self):
        self.open()
        self.listen()
        # It comes too late: the monitor's first fetch has failed, so it follows nothing.
        nm = self.nm.start()
        nm.set_primary(nm.add_connection("Office", 2))
        time.sleep(1.5)
        self.assertEqual(self.events(), [])
        self.assertNotIn("Network monitor error", self.program.stderr.text())


if __name__ == "__main__":
    unittest.main()
