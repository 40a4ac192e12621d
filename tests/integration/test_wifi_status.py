"""get_wifi_status against a mock NetworkManager on a private system bus."""

import os
import subprocess
import time
import unittest

import dbus

from harness import Bus, Page, ProgramTestCase, free_port, wait_for

NM = "org.freedesktop.NetworkManager"
NM_PATH = "/org/freedesktop/NetworkManager"
ACTIVE = "org.freedesktop.NetworkManager.Connection.Active"
MOCK = "org.freedesktop.DBus.Mock"


class GetWifiStatus(ProgramTestCase):
    def setUp(self):
        super().setUp()
        # A private bus of its own stands in for the system bus.
        self.system = Bus()
        self.addCleanup(self.system.stop)
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system.address
        self.port = free_port()
        self.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.port}"
        self.page = Page(self.port)

    def start_network_manager(self, primary="/"):
        mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--system", NM, NM_PATH, NM],
                                env={**os.environ, "DBUS_SYSTEM_BUS_ADDRESS": self.system.address},
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(mock.wait, 5)
        self.addCleanup(mock.terminate)
        self.bus = dbus.bus.BusConnection(self.system.address)
        wait_for(lambda: self.bus.name_has_owner(NM), what="the mock NetworkManager")
        self.manager = dbus.Interface(self.bus.get_object(NM, NM_PATH), MOCK)
        self.manager.AddProperty(NM, "PrimaryConnection", dbus.ObjectPath(primary))

    def add_active(self, name, state, conn_id):
        path = f"{NM_PATH}/ActiveConnection/{name}"
        self.manager.AddObject(path, ACTIVE, {"State": dbus.UInt32(state), "Id": conn_id}, dbus.Array([], "(ssss)"))
        return path

    def set_primary(self, path):
        props = dbus.Interface(self.bus.get_object(NM, NM_PATH), "org.freedesktop.DBus.Properties")
        props.Set(NM, "PrimaryConnection", dbus.ObjectPath(path))

    def status(self):
        return self.page.evaluate("window.__TESSALY__.invoke('get_wifi_status').then(s => s, e => 'rejected: ' + e)")

    def open(self):
        self.program = self.start()
        self.page.wait("document.querySelector('.landing-container') !== null", what="the landing page")

    def test_reports_the_primary_connection_when_it_is_activated(self):
        self.start_network_manager()
        self.set_primary(self.add_active("1", 2, 'Office "5G" \\ net'))
        self.add_active("2", 4, "Deactivated")
        self.open()
        self.assertEqual(self.status(), {"connected": True, "ssid": 'Office "5G" \\ net'})
        # A later change is seen by the next call, which asks the bus afresh.
        self.set_primary(f"{NM_PATH}/ActiveConnection/2")
        self.assertEqual(self.status(), {"connected": False, "ssid": None})

    def test_counts_no_primary_connection_as_not_connected(self):
        self.start_network_manager("/")
        self.open()
        self.assertEqual(self.status(), {"connected": False, "ssid": None})

    def test_waits_once_for_an_activating_connection(self):
        self.start_network_manager()
        path = self.add_active("1", 1, "Wired")
        self.set_primary(path)
        self.open()
        started = time.monotonic()
        self.assertEqual(self.status(), {"connected": False, "ssid": None})
        self.assertGreaterEqual(time.monotonic() - started, 0.5)

        # Activated during the wait: connected.
        props = dbus.Interface(self.bus.get_object(NM, path), "org.freedesktop.DBus.Properties")
        answer = self.page.evaluate(
            "(window.__wifi = window.__TESSALY__.invoke('get_wifi_status'), true)")
        self.assertTrue(answer)
        time.sleep(0.2)
        props.Set(ACTIVE, "State", dbus.UInt32(2))
        self.assertEqual(self.page.evaluate("window.__wifi"), {"connected": True, "ssid": "Wired"})

    def test_rejects_when_network_manager_is_not_on_the_bus(self):
        self.open()
        self.assertRegex(self.status(), r"^rejected: Failed to get primary connection: ")

    def test_rejects_when_there_is_no_system_bus(self):
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.tmp, "nothing-here")
        self.open()
        self.assertRegex(self.status(), r"^rejected: Failed to connect to D-Bus: ")


if __name__ == "__main__":
    unittest.main()
