"""Logos for the tests of the pages that draw an organisation's logo: an SVG that multiplies
itself, the world's HTTPS server serving logos under the test host, and a look at the drawn one."""

import base64
import json
import re

from privileged import TEST_HOST
from test_onboarding import LOGO

# 1.4 KB of SVG whose groups each use the one below ten times, five levels deep: drawn, it takes
# the web process to more than a gigabyte and holds the page for seconds.
SVG_BOMB = ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="217" '
            'height="120"><defs><g id="l0"><rect width="217" height="120" fill="#2f855a" opacity="0.01"/></g>'
            + "".join(f'<g id="l{n}">' + f'<use xlink:href="#l{n - 1}"/>' * 10 + "</g>" for n in range(1, 6))
            + '</defs><use xlink:href="#l5"/></svg>')
SVG_BOMB_URL = "data:image/svg+xml;base64," + base64.b64encode(SVG_BOMB.encode()).decode()

NOT_SHOWN = "[WARN] The organization's logo is not shown, the default logo is: "
NOT_RASTER = NOT_SHOWN + "its image is not a PNG, JPEG, GIF or WebP image"
UNDECODABLE = NOT_SHOWN + "its image cannot be decoded"

LOGO_PATH = "/logos/"
# Each served with the type it claims: WebKit would believe it, the program does not.
SERVED = {
    "bomb.svg": (SVG_BOMB.encode(), "image/svg+xml"),
    "quenby.png": (LOGO, "image/png"),
    # A PNG's signature, then nothing WebKit can decode.
    "garbage.png": (LOGO[:8] + b"garbage " * 64, "image/png"),
}


def serve_logos(https):
    """Has the world's HTTPS server answer /logos/<name> for the names of SERVED; answers their
    addresses by name."""
    def answer(request):
        found = SERVED.get(request.path[len(LOGO_PATH):])
        if found is None:
            return 404, b"no such logo", [("Content-Type", "text/plain")]
        body, content_type = found
        return 200, body, [("Content-Type", content_type)]
    https.route(LOGO_PATH, answer)
    return {name: f"https://{TEST_HOST}{LOGO_PATH}{name}" for name in SERVED}


def drawn_logo(selector):
    """A page expression: the image's classes, what it shows ("default", "data:image/png" or its
    address) and its width, once it has loaded; null before."""
    return f"""(() => {{
      const i = document.querySelector({json.dumps(selector)});
      if (!i || !i.complete) return null;
      const src = i.getAttribute('src');
      const shows = src.startsWith('/assets/hollice-logo') ? 'default'
          : src.startsWith('data:image/png;base64,') ? 'data:image/png' : src;
      return {{ classes: i.className, shows, width: i.naturalWidth }};
    }})()"""


def wait_logo(program, selector, shows, line=None, timeout=60):
    """The logo drawn at `selector` once it shows `shows` ("default", "data:image/png"); first the
    line that says why, when one is given (until then the default logo stands in)."""
    if line is not None:
        program.stdout.wait_line(re.escape(line) + "$", timeout=timeout)
    return program.page.wait(f"(() => {{ const l = {drawn_logo(selector)}; return l && l.shows === {json.dumps(shows)}"
                             " ? l : null; })()", timeout, what=f"the logo at {selector} showing {shows}")


def logo_requests(https, name):
    return [r for r in https.requests if r.path == LOGO_PATH + name]
