"""The Network Profiles page in the real program, kept current from a mock NetworkManager; and its
organisation's logo from an https address, in the private world of privileged.py."""

import json
import math
import os
import subprocess
import unittest

from harness import screen_box, wait_for
from logos import NOT_RASTER, SVG_BOMB_URL, UNDECODABLE, logo_requests, serve_logos, wait_logo
from network_manager import NetworkStatusTestCase
from test_onboarding import START_TIMEOUT, STEP_TIMEOUT, OnboardingWorld

PROFILE = {
    "uuid": "2b1f0c9e-5d0a-4c7e-9a55-5e2f3f0a8d11",
    "orgId": 42,
    "orgName": "Quenby",
    "identity": "ann@quenby.example",
    "name": "Corp Wi-Fi",
    "expiredOn": "Mar 5, 2026",
    "lastUpdatedOn": "Mar 5, 2025, 3:07 PM",
    "wiFi": {"ssid": "Corp", "authType": "WPA2"},
    "telemetryEnabled": False,
}

ICON = "document.querySelector('.network-status-icon')"
WIFI_GREEN = "#25f321"


class TheNetworkProfilesPage(NetworkStatusTestCase):
    def store_profile(self, profile=PROFILE):
        os.makedirs(self.config_dir(), exist_ok=True)
        with open(os.path.join(self.config_dir(), "profile.json"), "w") as f:
            json.dump(profile, f, indent=2)

    def icon(self):
        """The status icon's alternative text, once the page shows it."""
        return self.page.wait(f"{ICON} && {ICON}.complete && {ICON}.naturalWidth > 0 && {ICON}.alt",
                              timeout=120, what="the status icon")

    def wifi_lines(self, text):
        return [l for l in self.program.stdout.lines if l.endswith(f"[INFO] {text}")]

    def green_share(self):
        """The share of the status icon's pixels on screen that are drawn in the connected green."""
        # Rounded as the page's Math.round does.
        x, y, width, height = (math.floor(v + 0.5) for v in screen_box(self.page, self.window_info, self.window,
                                                                       ".network-status-icon"))
        shot = self.screenshot(os.path.join(self.tmp, "page.png"))
        out = subprocess.run(
            ["convert", shot, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-fuzz", "15%",
             "-fill", "white", "-opaque", WIFI_GREEN, "-fill", "black", "+opaque", "white",
             "-colorspace", "gray", "-format", "%[fx:mean]", "info:"],
            capture_output=True, text=True, check=True, timeout=60)
        return float(out.stdout)

    def test_turns_connected_when_the_primary_connection_becomes_the_profiles_network(self):
        self.store_profile()
        nm = self.nm.start("/")
        corp = nm.add_connection("Corp", 2)
        lower = nm.add_connection("corp", 2)
        self.program = self.start()
        self.window = self.find_window()

        self.assertEqual(self.icon(), "Disconnected")
        self.assertEqual(self.page.evaluate("document.querySelector('.network-ssid').textContent"), "Corp")
        self.program.stdout.wait_line(r"\[INFO\] WiFi disconnected$")
        self.assertLess(self.green_share(), 0.01)
        # Marks this load of the page: a reload would lose it.
        self.page.evaluate("(window.__sameLoad = true)")

        # The page follows the events once it has subscribed: an equal value announced again
        # brings one more event, and its line shows that the page took it.
        def subscribed():
            nm.set_primary("/")
            try:
                wait_for(lambda: len(self.wifi_lines("WiFi disconnected")) >= 2, timeout=2)
                return True
            except AssertionError:
                return False
        wait_for(subscribed, timeout=90, interval=0, what="the page to take an event")

        nm.set_primary(corp)
        self.page.wait(f"{ICON}.alt === 'Connected'", timeout=60, what="the connected icon")
        self.program.stdout.wait_line(r"\[INFO\] WiFi connected: Corp$")
        self.assertTrue(self.page.evaluate("window.__sameLoad === true"))
        self.assertEqual(self.page.evaluate(f"{ICON}.className"), "network-status-icon connected")
        # Drawn on screen: the fan turns green (the sections have risen in by now).
        wait_for(lambda: self.green_share() > 0.05, timeout=30, interval=0.5, what="green pixels in the icon")

        # A connection whose name differs only in case is another network.
        nm.set_primary(lower)
        self.program.stdout.wait_line(r"\[INFO\] WiFi connected: corp$")
        self.page.wait(f"{ICON}.alt === 'Disconnected'", timeout=60, what="the disconnected icon")
        self.assertTrue(self.page.evaluate("window.__sameLoad === true"))

    def test_a_hand_edited_profile_with_objects_for_texts_still_shows_the_page(self):
        self.store_profile({**PROFILE, "orgName": {"x": 1}, "wiFi": {"ssid": {"x": 1}, "authType": "WPA2"}})
        self.nm.start("/")
        self.program = self.start()
        self.page.wait("document.querySelector('.app-layout .page-transition > .networks-container .profile-cell')"
                       " !== null", timeout=120, what="the Network Profiles page")
        shown = self.page.evaluate("""(() => {
          const text = (s) => { const e = document.querySelector(s); return e ? e.textContent : null; };
          return { error: document.querySelector('.error-container') !== null, name: text('.profile-name'),
                   org: text('.profile-org'), ssid: text('.network-ssid'), auth: text('.network-auth') };
        })()""")
        # The members of another type count as absent; the rest of the page stands.
        self.assertEqual(shown, {"error": False, "name": "Corp Wi-Fi", "org": "", "ssid": "",
                                 "auth": "Security: WPA2 - Enterprise"})
        self.program.stdout.wait_line(r"\[INFO\] WiFi disconnected$")
        self.assertNotIn("UNCAUGHT ERROR", self.program.stdout.text())

    def test_a_stored_logo_that_the_window_would_not_draw_gives_way_to_the_default_logo(self):
        # Drawn, the bomb holds the page for seconds and takes the web process to gigabytes, at
        # every start, as the profile keeps it.
        self.store_profile({**PROFILE, "logo": SVG_BOMB_URL})
        self.nm.start("/")
        self.program = self.start()
        logo = self.page.wait("(() => { const i = document.querySelector('.networks-logo');"
                              " return i && i.complete && i.naturalWidth > 0 ? i.className : null; })()",
                              timeout=120, what="the drawn logo")
        self.assertEqual(logo, "networks-logo default-logo")
        self.program.stdout.wait_line(r"\[WARN\] The organization's logo is not shown, the default logo is: its address is"
                                      r" a data address that is not a base64 PNG, JPEG, GIF or WebP image$")
        self.assertEqual(self.page.evaluate("document.querySelector('.profile-name').textContent"), "Corp Wi-Fi")


class AStoredHttpsLogo(OnboardingWorld):
    """The page at start from a stored profile whose logo the world's HTTPS server serves: the
    host's HTTP client fetches it (WebKit's network process does not see the world's names), and
    only a raster image by its bytes is drawn."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.logos = serve_logos(cls.world.https)

    def start_on_the_page(self, logo):
        user = self.world.user
        os.makedirs(user.config_dir())
        with open(os.path.join(user.config_dir(), "profile.json"), "w") as f:
            json.dump({**PROFILE, "logo": logo}, f, indent=2)
        for path in (user.path(".config"), user.config_dir(), os.path.join(user.config_dir(), "profile.json")):
            os.chown(path, user.uid, user.gid)
        program = self.desktop.start_program()
        program.page.wait("document.querySelector('.app-layout .page-transition > .networks-container .profile-cell')"
                          " !== null", START_TIMEOUT, what="the Network Profiles page")
        return program

    def test_an_svg_served_as_such_shows_the_default_logo_and_the_page_answers(self):
        program = self.start_on_the_page(self.logos["bomb.svg"])
        logo = wait_logo(program, ".networks-logo", "default", NOT_RASTER, STEP_TIMEOUT)
        self.assertEqual(logo["classes"], "networks-logo default-logo")
        self.assertGreater(logo["width"], 0)
        self.assertEqual(len(logo_requests(self.world.https, "bomb.svg")), 1)

        # The page answers: the side menu opens, the About page with its Uninstall shows.
        program.click(".hamburger-button", still=True)
        program.page.wait("document.querySelector('.sidemenu-overlay.show') !== null", what="the side menu")
        program.click(".sidemenu-item:last-child", still=True)
        program.page.wait("document.querySelector('.about-heading') !== null"
                          " && document.querySelector('.uninstall-section .uninstall-button') !== null",
                          what="the About page with Uninstall")
        # In the page's first load all along: its web process never ended.
        self.assertNotIn("web process ended", program.stdout.text())
        self.assertEqual(program.page.evaluate("location.search"), "")

    def test_a_png_is_drawn_as_the_organisations_logo_and_garbage_gives_way_to_the_default_logo(self):
        # name, the image's classes, what it shows, its width (None: any), the line that says why
        cases = [
            ("quenby.png", "networks-logo", "data:image/png", 217, None),
            ("garbage.png", "networks-logo default-logo", "default", None, UNDECODABLE),
        ]
        for name, classes, shows, width, line in cases:
            with self.subTest(name):
                program = self.start_on_the_page(self.logos[name])
                try:
                    logo = wait_logo(program, ".networks-logo", shows, line, STEP_TIMEOUT)
                    self.assertEqual(logo["classes"], classes)
                    if width is None:
                        self.assertGreater(logo["width"], 0)
                    else:
                        self.assertEqual(logo["width"], width)
                    if line is None:
                        self.assertNotIn("The organization's logo is not shown", program.stdout.text())
                    self.assertEqual(len(logo_requests(self.world.https, name)), 1)
                finally:
                    program.stop()
                    self.world.root("rm", "-rf", self.world.user.path(".config"))

if __name__ == "__main__":
    unittest.main()
