"""The look of every page in the real program under Xvfb: one picture per state in
build/screenshots/, read back from the window's own pixels (with their alpha) for what a pixel
can tell, and the page's computed layout for what it cannot (selection, dragging, scrolling)."""

import ctypes
import ctypes.util
import json
import os
import unittest

from harness import wait_for
from links import LinkTestCase
from window_image import capture

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.environ.get("TESSALY_BUILD_DIR", os.path.join(HERE, "../../build"))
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
    if (e.scrollWidth > e.clientWidth) wide.push(name(e) + ' ' + e.scrollWidth + '>' + e.clientWidth);
  }
  const root = document.scrollingElement;
  if (root.scrollWidth > root.clientWidth) wide.push('document');
  return { selectable, draggable, wide };
})()"""


def rect_of(page, selector):
    return page.wait(
        f"(() => {{ const e = document.querySelector({json.dumps(selector)}); if (!e) return null;"
        " const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()",
        what=f"the element {selector}")


def near(colour, expected, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def over(top, alpha, under):
    """`top` at opacity `alpha` drawn over `under`."""
    return tuple(round(alpha * t + (1 - alpha) * u) for t, u in zip(top, under))


def set_input_focus(display, window_id):
    """Gives the keyboard focus to the window, or to none with 0, as a window manager would."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    try:
        x11.XSetInputFocus(dpy, int(window_id), 1, 0)  # RevertToPointerRoot, CurrentTime
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class StyleChecks:
    """What the test classes share: pictures of states and the checks on them."""

    def shot(self, name):
        """The window's picture once the page stands still, kept as build/screenshots/NAME.png."""
        self.page.wait(SETTLED, what="the page to stand still")
        image = capture(self.x.display, self.window)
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
        left, top, width, height = (round(v) for v in rect_of(self.page, selector))
        pixels = image.box(left, top, width, height)
        white = sum(1 for p in pixels if near(p[:3], WHITE, 6))
        self.assertGreater(white / len(pixels), 0.05, selector)
        background = image.rgb(left, top)
        for r, g, b, _ in pixels:
            self.assertLessEqual(max(r, g, b) - min(r, g, b), max(background) - min(background) + 4, selector)
            self.assertGreaterEqual(r + g + b, sum(background) - 12, selector)

    def assert_blue_button(self, image, selector):
        left, top, width, height = rect_of(self.page, selector)
        spot = (round(left + height / 2 + 6), round(top + 5))
        self.assertTrue(near(image.rgb(*spot), PRIMARY_BLUE), (selector, image.rgb(*spot)))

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
