"""The network monitor in the real program: "wifi-status-changed" from NetworkManager's primary
connection, received by a listener of the page's own bridge."""

import time
import unittest

import dbus

from network_manager import NM, NM_PATH, NetworkStatusTestCase, wait_events

NOT_CONNECTED = {"connected": False, "ssid": None}


def connected(name):
    return {"connected": True, "ssid": name}


class NetworkMonitor(NetworkStatusTestCase):
    def open_listening(self):
        """Starts the program while the mock holds its answers, so that the page listens before the
        monitor's first fetch can end; answers the first event."""
        self.nm.hold()
        self.open()
        self.listen()
        self.nm.go_on()
        return wait_events(self.page, 1)[0]

    def test_sends_the_status_once_shortly_after_start(self):
        nm = self.nm.start()
        nm.set_primary(nm.add_connection("Office", 2))
        self.assertEqual(self.open_listening(), connected("Office"))
        # A second event of the start would come before the event of a later announcement.
        nm.set_primary(nm.add_connection("Home", 2))
        self.assertEqual(wait_events(self.page, 2), [connected("Office"), connected("Home")])

    def test_sends_not_connected_at_start_without_a_primary_connection(self):
        nm = self.nm.start()
        self.assertEqual(self.open_listening(), NOT_CONNECTED)
        nm.set_primary(nm.add_connection("Office", 2))
        self.assertEqual(wait_events(self.page, 2), [NOT_CONNECTED, connected("Office")])

    def test_sends_the_status_at_each_announcement_of_the_primary_connection(self):
        nm = self.nm.start()
        office = nm.add_connection("Office", 2)
        home = nm.add_connection("Home", 2)
        nm.set_primary(office)
        self.assertEqual(self.open_listening(), connected("Office"))

        steps = [
            ("another primary connection", lambda: nm.set_primary(home), [connected("Home")]),
            ("an equal value", lambda: nm.set_primary(home), [connected("Home")]),
            # Invalidated: the monitor asks afresh and so sees the value it was not sent.
            ("an invalidation", lambda: (nm.store_primary(office), nm.announce({}, ["PrimaryConnection"])),
             [connected("Office")]),
            # The connection itself changes, but the primary connection is not announced.
            ("the State of the primary connection", lambda: nm.set_state(office, 4), []),
            ("another property", lambda: nm.announce({"Version": "1.42"}), []),
            ("a new active connection", lambda: nm.add_connection("Cafe", 2), []),
            ("a primary connection of another type", lambda: nm.set_primary(dbus.String(home)), []),
            ("no primary connection", lambda: nm.set_primary("/"), [NOT_CONNECTED]),
        ]
        expected = [connected("Office")]
        for what, act, more in steps:
            with self.subTest(what):
                act()
                expected += more
                if more:
                    self.assertEqual(wait_events(self.page, len(expected)), expected)
                else:
                    # Long enough for a stray event to come on its own.
                    time.sleep(0.5)
                    self.assertEqual(self.events(), expected)
        time.sleep(1)
        self.assertEqual(self.events(), expected)

    def test_merges_announcements_during_one_handling_into_one_more_event(self):
        nm = self.nm.start()
        office = nm.add_connection("Office", 2)
        slow = nm.add_connection("Slow", 1)  # stays activating: handling it takes the half-second wait
        others = [nm.add_connection(f"Other {i}", 2) for i in range(3)]
        nm.set_primary(office)
        self.assertEqual(self.open_listening(), connected("Office"))

        # The burst comes while the monitor works on the slow connection: before its read's answer.
        nm.set_during_read(slow, [(NM_PATH, NM, "PrimaryConnection", dbus.ObjectPath(p)) for p in others + [office]])
        nm.set_primary(slow)
        expected = [connected("Office"), NOT_CONNECTED, connected("Office")]
        self.assertEqual(wait_events(self.page, len(expected)), expected)
        # Nothing more of the burst: the next event is that of the next announcement.
        nm.set_primary(others[0])
        expected.append(connected("Other 0"))
        self.assertEqual(wait_events(self.page, len(expected)), expected)


if __name__ == "__main__":
    unittest.main()
