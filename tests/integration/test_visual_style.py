"""The look of every page in the real program under Xvfb: one picture per state in
build/screenshots/, read back from the window's own pixels (with their alpha) for what a pixel
can tell, and the page's computed layout for what it cannot (selection, dragging, scrolling)."""

import ctypes
import json
import os

from harness import element_rect, screen_box, wait_for, xlib
from links import JWT, LinkTestCase
from network_manager import NetworkStatusTestCase
from privileged import BUILD_DIR
from test_networks_page import PROFILE
from test_onboarding import OnboardingWorld, make_token
from window_image import Image, capture

HERE = os.path.dirname(os.path.abspath(__file__))
SHOTS = os.path.join(BUILD_DIR, "screenshots")

WIDTH, HEIGHT = 400, 758
TITLE_BAR = (0x15, 0x19, 0x22)
FRAME_TOP = (0x2D, 0x38, 0x49)
PANEL = (0x2D, 0x37, 0x48)
PRIMARY_BLUE = (0x42, 0x99, 0xE1)
WHITE = (255, 255, 255)
# A spot of the title bar with nothing drawn on it.
BAR_SPOT = (60, 12)

# Resolves once the page has stopped moving: fonts and images loaded, every animation and
# transition that ends has ended, and a frame painted after that.
SETTLED = """(async () => {
  await document.fonts.ready;
  if (![...document.images].every((i) => i.complete)) return false;
  const ending = document.getAnimations().filter((a) => a.effect.getTiming().iterations !== Infinity);
  await Promise.all(ending.map((a) => a.finished.catch(() => null)));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return true;
})()"""

# What the page must never allow: text to select (but the log text), images to drag, and
# anything to scroll sideways. Answers the offenders.
FORBIDDEN = """(() => {
  const name = (e) => e.tagName.toLowerCase() + (e.className && e.className.baseVal === undefined && e.className
      ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
  const selectable = [], draggable = [], wide = [];
  for (const e of document.querySelectorAll('body *')) {
    const s = getComputedStyle(e);
    const ownText = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
    if (ownText && s.webkitUserSelect !== 'none' && !e.closest('.logs-console-text')) selectable.push(name(e));
    if (e.tagName === 'IMG' && s.webkitUserDrag !== 'none') draggable.push(name(e));
    // A box that lets its content show past it cannot scroll; one that clips it can.
    const scrolls = s.overflowX !== 'visible' && s.overflowX !== 'clip';
    if (scrolls && e.scrollWidth > e.clientWidth) wide.push(name(e) + ' ' + e.scrollWidth + '>' + e.clientWidth);
  }
  const root = document.scrollingElement;
  if (root.scrollWidth > root.clientWidth) wide.push('document');
  return { selectable, draggable, wide };
})()"""


# Two frames painted from now on.
FRAMES = "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))"

# Opens the side menu and holds its transitions half-way; answers each one's property and length.
OPEN_MENU_HALF_WAY = """(async () => {
  document.querySelector('.hamburger-button').click();
  let moving = [];
  for (let i = 0; i < 100 && moving.length === 0; i++) {
    moving = document.getAnimations();
    if (moving.length === 0) await Promise.resolve();
  }
  for (const a of moving) { a.pause(); a.currentTime = a.effect.getTiming().duration / 2; }
  return moving.map((a) => [a.transitionProperty, a.effect.getTiming().duration]).sort();
})()"""

RESUME = "(document.getAnimations().forEach((a) => a.play()), true)"

# How many pointer releases the page has taken (a press that became a drag ends in dragend).
RELEASES = """(() => {
  if (window.__releases === undefined) {
    window.__releases = 0;
    for (const t of ['mouseup', 'dragend']) document.addEventListener(t, () => window.__releases++, true);
  }
  return window.__releases;
})()"""

# Counts the drags the page starts from now on.
COUNT_DRAGS = "(window.__drags = 0, document.addEventListener('dragstart', () => window.__drags++, true), true)"


def near(colour, expected, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def over(top, alpha, under):
    """`top` at opacity `alpha` drawn over `under`."""
    return tuple(round(alpha * t + (1 - alpha) * u) for t, u in zip(top, under))


def set_input_focus(display, window_id):
    """Gives the keyboard focus to the window, or to none with 0, as a window manager would."""
    x11 = xlib()
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    try:
        x11.XSetInputFocus(dpy, int(window_id), 1, 0)  # RevertToPointerRoot, CurrentTime
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class StyleChecks:
    """What the test classes share: pictures of states and the checks on them."""

    def capture(self):
        return capture(self.x.display, self.window)

    def shot(self, name):
        """The window's picture once the page stands still, kept as build/screenshots/NAME.png."""
        self.page.wait(SETTLED, what="the page to stand still")
        image = self.capture()
        os.makedirs(SHOTS, exist_ok=True)
        image.save(os.path.join(SHOTS, f"{name}.png"))
        self.assertEqual((image.width, image.height), (WIDTH, HEIGHT))
        return image

    def assert_allowed_only(self, state):
        offenders = self.page.evaluate(FORBIDDEN)
        self.assertEqual(offenders, {"selectable": [], "draggable": [], "wide": []}, state)

    def assert_frame(self, image):
        """Transparent 12 px corners and the 32 px title bar in #151922 with its line below."""
        for cx, cy, dx, dy in ((0, 0, 1, 1), (WIDTH - 1, 0, -1, 1), (0, HEIGHT - 1, 1, -1),
                               (WIDTH - 1, HEIGHT - 1, -1, -1)):
            # Outside a 12 px curve, inside it, and on the straight edges just past it.
            self.assertEqual(image.pixel(cx, cy)[3], 0, (cx, cy))
            self.assertEqual(image.pixel(cx + 2 * dx, cy + 2 * dy)[3], 0, (cx, cy))
            self.assertEqual(image.pixel(cx + 5 * dx, cy + 5 * dy)[3], 255, (cx, cy))
            self.assertEqual(image.pixel(cx + 12 * dx, cy)[3], 255, (cx, cy))
            self.assertEqual(image.pixel(cx, cy + 12 * dy)[3], 255, (cx, cy))
        x = BAR_SPOT[0]
        self.assertEqual(image.pixel(x, 0)[3], 255)
        self.assertTrue(all(near(image.rgb(x, y), TITLE_BAR) for y in range(0, 31)),
                        [image.rgb(x, y) for y in range(0, 31)])
        self.assertTrue(near(image.rgb(x, 31), over(WHITE, 0.08, TITLE_BAR)), image.rgb(x, 31))
        self.assertTrue(near(image.rgb(x, 32), FRAME_TOP, 4), image.rgb(x, 32))

    def assert_white_logo(self, image, selector):
        """Every drawn pixel of the logo is white over the frame: no colour, none darker."""
        left, top, width, height = (round(v) for v in element_rect(self.page, selector))
        pixels = image.box(left, top, width, height)
        white = sum(1 for p in pixels if near(p[:3], WHITE, 6))
        self.assertGreater(white / len(pixels), 0.05, selector)
        for y in range(top, top + height):
            # The frame beside the box, on the same row of its gradient.
            background = image.rgb(left - 2, y)
            for r, g, b, _ in image.box(left, y, width, 1):
                self.assertLessEqual(max(r, g, b) - min(r, g, b), max(background) - min(background) + 4, selector)
                self.assertGreaterEqual(r + g + b, sum(background) - 6, selector)

    def assert_blue_button(self, image, selector):
        left, top, width, height = element_rect(self.page, selector)
        spot = (round(left + height / 2 + 6), round(top + 5))
        self.assertTrue(near(image.rgb(*spot), PRIMARY_BLUE), (selector, image.rgb(*spot)))

    def pointer_drag(self, selector, dx, dy):
        """Presses the mouse near the element's top left corner, moves it by (dx, dy) in steps and
        lets go; answers the page's selection."""
        left, top, _, height = screen_box(self.page, self.window_info, self.window, selector)
        x = int(left) + 2
        y = int(top + min(height / 2, 12))
        released = self.page.evaluate(RELEASES)
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("mousedown", "1")
        for step in range(1, 9):
            self.xdotool("mousemove", str(x + dx * step // 8), str(y + dy * step // 8))
        self.xdotool("mouseup", "1")
        # The release comes after the moves: what they selected is there once the page has it.
        self.page.wait(f"{RELEASES} > {released}", what="the page to take the release")
        self.page.wait(FRAMES)
        return self.page.evaluate("window.getSelection().toString()")

    def pointer_away(self):
        # Not --sync: xdotool would wait for a move that never comes when the pointer is there.
        self.xdotool("mousemove", "0", "0")

    def click(self, selector):
        self.page.wait(f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                       " if (!e) return false; e.click(); return true; })()", what=f"a click on {selector}")

    def choose_in_menu(self, label):
        self.click(".hamburger-button")
        self.page.wait(SETTLED)
        self.page.wait(f"(() => {{ const e = [...document.querySelectorAll('.sidemenu-item')]"
                       f".find((i) => i.textContent === {json.dumps(label)}); if (!e) return false;"
                       " e.click(); return true; })()", what=f"the menu entry {label}")


class TheWindowWithoutAProfile(StyleChecks, LinkTestCase):
    """Landing, the side menu, About with the debug dialog, Logs, the uninstall dialog and the
    error page: one program, walked from state to state."""

    def open(self):
        # Yesterday's and today's runs in one file: more lines than the console shows, and one
        # word longer than its width, which must wrap rather than scroll sideways.
        os.makedirs(os.path.dirname(self.today_log()), exist_ok=True)
        with open(self.today_log(), "w") as f:
            f.write("[08:00:00][INFO] " + "x" * 300 + "\n")
            for i in range(120):
                f.write(f"[08:00:{i % 60:02}][INFO] Earlier line {i} of a long day's log\n")
        self.program = self.start()
        self.window = self.find_window()
        self.page.wait("document.querySelector('.landing-container') !== null", timeout=120, what="the landing page")
        set_input_focus(self.x.display, self.window)
        self.page.wait("!document.querySelector('.titlebar.unfocused')", what="a focused title bar")

    def test_every_page_and_dialog(self):
        self.open()
        with self.subTest("landing"):
            image = self.shot("landing")
            self.assert_frame(image)
            self.assert_white_logo(image, ".logo-image")
            self.assert_allowed_only("landing")
            # A real pointer neither selects the texts nor drags the logo out.
            self.page.evaluate(COUNT_DRAGS)
            self.assertEqual(self.pointer_drag(".message", 250, 0), "")
            self.assertEqual(self.pointer_drag(".logo-image", 60, 40), "")
            self.assertEqual(self.page.evaluate("window.__drags"), 0)
            self.pointer_away()
            landing = self.shot("landing")

        with self.subTest("title bar without focus"):
            set_input_focus(self.x.display, 0)
            self.page.wait("document.querySelector('.titlebar.unfocused') !== null", what="the dimmed title bar")
            image = self.shot("titlebar-unfocused")
            self.assertTrue(near(image.rgb(*BAR_SPOT), over(TITLE_BAR, 0.6, FRAME_TOP), 4), image.rgb(*BAR_SPOT))
            for selector, colour in ((".titlebar-button.minimize", (0xFB, 0xBF, 0x24)),
                                     (".titlebar-button.close", (0xEF, 0x44, 0x44))):
                left, top, width, height = element_rect(self.page, selector)
                centre = (round(left + width / 2), round(top + height / 2))
                dim = over(over(colour, 0x59 / 255, TITLE_BAR), 0.6, FRAME_TOP)
                self.assertTrue(near(image.rgb(*centre), dim, 6), (selector, image.rgb(*centre), dim))
                self.assertTrue(near(landing.rgb(*centre), colour, 6), (selector, landing.rgb(*centre)))
            set_input_focus(self.x.display, self.window)
            self.page.wait("!document.querySelector('.titlebar.unfocused')", what="the title bar lit again")
            self.assertTrue(near(self.shot("landing").rgb(*BAR_SPOT), TITLE_BAR))

        with self.subTest("side menu"):
            row = 500
            self.assertEqual(self.page.evaluate(OPEN_MENU_HALF_WAY), [["opacity", 300], ["transform", 300]])
            self.page.wait(FRAMES)
            half = self.capture()
            half.save(os.path.join(SHOTS, "sidemenu-sliding.png"))
            self.page.evaluate(RESUME)
            image = self.shot("sidemenu")
            # The panel: 309 px of #2d3748, then the backdrop dims the page; the bar stays above.
            self.assertEqual([x for x in range(WIDTH) if near(image.rgb(x, row), PANEL, 1)], list(range(309)))
            self.assertTrue(near(image.rgb(320, row), over((0, 0, 0), 0.3, landing.rgb(320, row))),
                            image.rgb(320, row))
            self.assertTrue(near(image.rgb(*BAR_SPOT), TITLE_BAR))
            closed, opened = (i.box(0, row, WIDTH, 1) for i in (landing, image))
            middle = half.box(0, row, WIDTH, 1)
            self.assertNotEqual(middle, closed)
            self.assertNotEqual(middle, opened)
            self.assertTrue(any(near(p[:3], PANEL, 40) for p in middle[:100]), "the panel half in view")
            self.assertFalse(any(near(p[:3], PANEL, 1) for p in middle[250:309]), "the panel half out of view")
            self.assert_allowed_only("side menu")

        with self.subTest("About with the debug dialog"):
            self.click(".sidemenu-backdrop")
            self.choose_in_menu("About")
            self.page.wait("document.querySelector('.about-container') !== null", what="the About page")
            self.pointer_away()
            self.shot("about")
            self.assert_allowed_only("About")
            self.page.wait("document.querySelector('.about-value').textContent !== 'Loading...'")
            self.page.evaluate("(() => { const v = document.querySelector('.about-value');"
                               " for (let i = 0; i < 7; i++) v.click(); return true; })()")
            self.page.wait("document.querySelector('.debug-dialog-content') !== null", what="the debug dialog")
            image = self.shot("about-debug-dialog")
            self.assert_blue_button(image, ".debug-dialog-button")
            # The dialog's backdrop lies over the title bar too.
            self.assertTrue(near(image.rgb(*BAR_SPOT), over(WHITE, 0.4, TITLE_BAR)), image.rgb(*BAR_SPOT))
            self.assert_allowed_only("the debug dialog")
            self.click(".debug-dialog-button")
            self.page.wait("document.querySelector('.debug-dialog-overlay') === null")

        with self.subTest("side menu in debug mode"):
            self.click(".hamburger-button")
            self.page.wait("document.querySelector('.sidemenu-overlay.show .sidemenu-debug-badge') !== null")
            image = self.shot("sidemenu-debug")
            left, top, _, _ = element_rect(self.page, ".sidemenu-debug-badge")
            self.assertTrue(near(image.rgb(round(left) + 3, round(top) + 2), (0xFF, 0x95, 0x00)))
            self.assertTrue(near(image.rgb(10, 500), PANEL, 1))
            self.assert_allowed_only("side menu in debug mode")

        with self.subTest("Logs"):
            self.page.wait(f"(() => {{ const e = [...document.querySelectorAll('.sidemenu-item')]"
                           ".find((i) => i.textContent === 'Logs'); e.click(); return true; })()")
            self.page.wait("document.querySelector('.logs-console-text')?.textContent.includes('[INFO]')",
                           what="the log text")
            self.pointer_away()
            self.shot("logs")
            self.assert_allowed_only("Logs")
            self.assertTrue(self.page.evaluate(
                "(() => { const c = document.querySelector('.logs-console'); const s = getComputedStyle(c);"
                " return c.scrollHeight > c.clientHeight && s.overflowY === 'auto' && s.overflowX === 'hidden'; })()"),
                "the console scrolls up and down")
            # The log text alone can be selected.
            self.assertEqual(self.pointer_drag(".logs-heading", 40, 0), "")
            self.assertNotEqual(self.pointer_drag(".logs-console-text", 200, 20), "")
            self.page.evaluate("(window.getSelection().removeAllRanges(), true)")

        with self.subTest("uninstall dialog"):
            self.choose_in_menu("About")
            self.click(".uninstall-section .uninstall-button")
            self.page.wait("document.querySelector('.dialog-container') !== null", what="the uninstall dialog")
            self.pointer_away()
            image = self.shot("uninstall-dialog")
            self.assertTrue(near(image.rgb(*BAR_SPOT), over((0, 0, 0), 0.5, TITLE_BAR)), image.rgb(*BAR_SPOT))
            self.assert_allowed_only("the uninstall dialog")
            self.click(".dialog-actions .cancel-button")
            self.page.wait("document.querySelector('.dialog-overlay') === null", what="the dialog to close")

        with self.subTest("error page"):
            self.second_launch("tessalyclient://h.invalid/api/v1/mobile/enroll/" + JWT)
            self.page.wait("document.querySelector('.error-container') !== null", what="the error page")
            image = self.shot("error")
            self.assert_frame(image)
            self.assert_white_logo(image, ".error-logo-image")
            self.assert_blue_button(image, ".error-button-container .btn-primary")
            self.assert_allowed_only("the error page")


class TheNetworkProfilesPage(StyleChecks, NetworkStatusTestCase):
    """A stored profile, its network first not the primary connection, then the primary one."""

    def test_disconnected_connected_and_the_opened_row(self):
        os.makedirs(self.config_dir(), exist_ok=True)
        with open(os.path.join(self.config_dir(), "profile.json"), "w") as f:
            json.dump(PROFILE, f)
        nm = self.nm.start("/")
        corp = nm.add_connection(PROFILE["wiFi"]["ssid"], 2)
        self.program = self.start()
        self.window = self.find_window()
        icon = "document.querySelector('.network-status-icon')"
        self.page.wait(f"{icon} && {icon}.complete && {icon}.alt === 'Disconnected'", timeout=120,
                       what="the disconnected icon")

        with self.subTest("disconnected"):
            image = self.shot("network-profiles-disconnected")
            self.assert_frame(image)
            self.assert_white_logo(image, ".networks-logo.default-logo")
            self.assert_allowed_only("disconnected")
            # The connected network rises in first, the profiles 0.1 s after it.
            self.assertEqual(self.page.evaluate(
                "document.getAnimations().filter((a) => a.animationName === 'fadeInUp')"
                ".map((a) => [a.effect.target.querySelector('.networks-section-title').textContent,"
                " a.effect.getTiming().delay, a.effect.getTiming().duration])"),
                [["Connected Network", 100, 300], ["My Profiles", 200, 300]])

        with self.subTest("connected"):
            # Announced until the page has subscribed and takes it.
            def connected():
                nm.set_primary(corp)
                return self.page.evaluate(f"{icon}.alt === 'Connected' && {icon}.complete")
            wait_for(connected, timeout=90, interval=0.5, what="the connected icon")
            image = self.shot("network-profiles-connected")
            left, top, width, height = (round(v) for v in element_rect(self.page, ".network-status-icon"))
            green = [p for p in image.box(left, top, width, height) if near(p[:3], (0x25, 0xF3, 0x21), 30)]
            self.assertGreater(len(green) / (width * height), 0.05)
            self.assert_allowed_only("connected")

        with self.subTest("opened row"):
            self.click(".profile-header")
            self.page.wait("document.querySelector('.profile-expandable.expanded') !== null")
            image = self.shot("network-profiles-expanded")
            self.assertGreater(element_rect(self.page, ".profile-details")[3], 60)
            self.assertEqual(self.page.evaluate("getComputedStyle(document.querySelector('.chevron-icon')).transform"),
                             "matrix(-1, 0, 0, -1, 0, 0)")
            self.assert_allowed_only("opened row")


class TheOnboardingPages(StyleChecks, OnboardingWorld):
    """The four steps of an enrollment without an organisation's logo, in the private world."""

    def capture(self):
        path = os.path.join(self.world.tmp, "window.png")
        r = self.world.run(["/usr/bin/python3", os.path.join(HERE, "window_image.py"), self.desktop.display,
                            str(self.window), path])
        self.assertEqual(r.returncode, 0, r.stderr)
        return Image.load(path)

    def pointer_away(self):
        self.desktop.xdotool("mousemove", "0", "0")

    def test_the_four_steps(self):
        token = make_token("ann@quenby.example")
        held = self.service.hold()
        self.service.answer = self.service.signed_answer(logo=None)
        program = self.desktop.start_program(self.world.enrollment_link(token))
        self.page = program.page
        self.window = program.find_window(120)
        self.service.wait_request(token)
        # Without a window manager the focus would follow the pointer, which the test moves away.
        self.desktop.xdotool("windowfocus", str(self.window))
        self.pointer_away()
        self.page.wait("!document.querySelector('.titlebar.unfocused')", what="a focused title bar")

        self.wait_page(program, "Downloading Network Profile", 120)
        image = self.shot("onboarding-1-downloading")
        self.assert_frame(image)
        self.assert_white_logo(image, ".onboarding-logo-image")
        self.assert_allowed_only("downloading")
        held.set()

        self.wait_page(program, "Install Network Profile")
        image = self.shot("onboarding-2-install")
        self.assert_white_logo(image, ".onboarding-logo-image")
        self.assert_blue_button(image, ".onboarding-action .btn-primary")
        self.assert_allowed_only("install")

        with self.held_connection_add() as release:
            program.click(".onboarding-action .btn-primary")
            self.wait_page(program, "Configuring WiFi...")
            self.pointer_away()
            self.assert_white_logo(self.shot("onboarding-3-configuring"), ".onboarding-logo-image")
            self.assert_allowed_only("configuring")
            release()
            self.wait_page(program, "Setup Complete")
        self.pointer_away()
        image = self.shot("onboarding-4-complete")
        self.assert_blue_button(image, ".onboarding-action .btn-primary")
        self.assert_allowed_only("complete")
