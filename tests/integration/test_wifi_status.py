"""get_wifi_status in the real program against the mock NetworkManager on a private system bus."""

import os
import unittest

import dbus

from harness import wait_for
from network_manager import NM_PATH, TIMED_STATUS, NetworkStatusTestCase, status_calls

NOT_CONNECTED = {"connected": False, "ssid": None}
NO_OBJECT = NM_PATH + "/ActiveConnection/404"


class GetWifiStatus(NetworkStatusTestCase):
    def status(self):
        return self.page.evaluate(TIMED_STATUS)

    def test_answers_for_each_kind_of_primary_connection(self):
        nm = self.nm.start()
        cases = [
            ("activated Wi-Fi, a name with quotes and backslashes",
             nm.add_connection('Office "5G" \\ net', 2), {"connected": True, "ssid": 'Office "5G" \\ net'}),
            ("activated wired", nm.add_connection("Wired connection 1", 2, kind="802-3-ethernet"),
             {"connected": True, "ssid": "Wired connection 1"}),
            ("none", "/", NOT_CONNECTED),
            ("unknown", nm.add_connection("Unknown", 0), NOT_CONNECTED),
            ("deactivating", nm.add_connection("Leaving", 3), NOT_CONNECTED),
            ("deactivated", nm.add_connection("Gone", 4), NOT_CONNECTED),
            ("a path with no object", NO_OBJECT, NOT_CONNECTED),
            ("a State of another type", nm.add_raw_active({"State": "2", "Id": "Typed"}), NOT_CONNECTED),
            ("an Id of another type", nm.add_raw_active({"State": dbus.UInt32(2), "Id": dbus.Int32(7)}),
             NOT_CONNECTED),
        ]
        objects = {path for _, path, _ in cases} - {"/", NO_OBJECT}
        self.open()
        for what, path, expected in cases:
            with self.subTest(what):
                reads = len(nm.calls("GetAll", path))
                nm.set_primary(path)
                if path in objects:
                    # The network monitor reads it first; after that the next read is the call's.
                    wait_for(lambda: len(nm.calls("GetAll", path)) > reads, what="the monitor's read")
                # Only an activating connection waits: a call that waited would see this, one that
                # did not has answered long before.
                nm.activate_after_read(path, 250)
                self.assertEqual(self.status()["answer"], expected)

    def test_looks_once_more_at_an_activating_connection_after_half_a_second(self):
        nm = self.nm.start()
        path = nm.add_connection("Office", 1)
        nm.set_primary(path)
        self.open()
        answer = self.status()
        self.assertEqual(answer["answer"], NOT_CONNECTED)
        self.assertGreaterEqual(answer["end"] - answer["start"], 500)

        # Activated right after the first look's answer, so during the wait: the second look sees it.
        nm.activate_after_read(path, 0)
        self.assertEqual(self.status()["answer"], {"connected": True, "ssid": "Office"})

    def test_answers_calls_at_once_each_on_a_connection_of_its_own_that_it_closes(self):
        nm = self.nm.start()
        nm.set_primary(nm.add_connection("Office", 2))
        program = self.open()
        # While the mock holds its answers, both calls are connected at once beside the monitor.
        nm.hold()
        self.page.evaluate(f"(window.__pair = {status_calls(2, parallel=True)}, true)")
        wait_for(lambda: nm.connections_of(program.proc.pid) == 3, timeout=60, what="two calls at once")
        nm.go_on()
        answers = self.page.evaluate("window.__pair")
        self.assertEqual([a["answer"] for a in answers], [{"connected": True, "ssid": "Office"}] * 2)
        # What stays on the bus is the network monitor's one connection.
        wait_for(lambda: nm.connections_of(program.proc.pid) == 1, what="the calls' connections to close")

    def test_rejects_a_primary_connection_of_another_type(self):
        nm = self.nm.start()
        nm.set_primary(dbus.String("/org/freedesktop/NetworkManager/ActiveConnection/1"))
        self.open()
        self.assertEqual(self.status()["answer"],
                         "rejected: Failed to get primary connection: "
                         "Property PrimaryConnection has type 's', expected 'o'")

    def test_rejects_when_network_manager_is_not_on_the_bus(self):
        self.open()
        self.assertRegex(self.status()["answer"],
                         r"^rejected: Failed to get primary connection: .*org\.freedesktop\.DBus\.Error\.ServiceUnknown")

    def test_rejects_when_there_is_no_system_bus(self):
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.tmp, "nothing-here")
        self.open()
        self.assertRegex(self.status()["answer"], r"^rejected: Failed to connect to D-Bus: ")


if __name__ == "__main__":
    unittest.main()
