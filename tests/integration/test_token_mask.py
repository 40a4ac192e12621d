"""No output of the real program carries an enrollment token, whatever the link's shape, nor
whatever spelling of it a refused answer echoes, nor where the cut of a long refused body goes
through it."""

import json
import os
import re
import unittest
import urllib.parse

from harness import wait_for
from links import JWT, LinkTestCase
from test_onboarding import START_TIMEOUT, STEP_TIMEOUT, OnboardingWorld, b64url, make_token


class TheTokenMask(LinkTestCase):
    """One table of link shapes: in none may any line, on standard output or standard error or
    in the day's file, carry a piece of the token, at a first or at a second launch."""

    SHAPES = [
        ("tessalyclient://h.invalid/api/v1/mobile/enroll/" + JWT, [JWT]),
        ("tessalyclient://h.invalid/api/v1/mobile/enroll/SECRETSLASH/", ["SECRETSLASH"]),
        ("tessalyclient://h.invalid/api/v1/mobile/enroll/SECRETSEGMENT/x", ["SECRETSEGMENT"]),
        ("tessalyclient://h.invalid\\api\\v1\\mobile\\enroll\\" + JWT + "Z", [JWT + "Z"]),
        ("tessalyclient://h.invalid/api/v1/mobile/enroll/SECRETPATH?q=SECRETQUERY#SECRETFRAG",
         ["SECRETPATH", "SECRETQUERY", "SECRETFRAG"]),
        ("tessalyclient://h.invalid/x/SECRETLAST?next=api/v1/mobile/enroll/SECRETNEXT", ["SECRETLAST", "SECRETNEXT"]),
        ("tessalyclient://h.invalid/api/v1/mobile/enr\toll/SECRETHALFONE\nSECRETHALFTWO",
         ["SECRETHALFONE", "SECRETHALFTWO"]),
        ("TESSALYCLIENT://h.invalid/api/v1/mobile/enroll/SECRETCAPITAL", ["SECRETCAPITAL"]),
        (" tessalyclient://h.invalid/api/v1/mobile/enroll/SECRETBLANK", ["SECRETBLANK"]),
        ("tessalyclient://h.invalid/api/v1/mobile/enroll/SECRETESC%4FAPED", ["SECRETESC"]),
        ("tessalyclient://a b.invalid/api/v1/mobile/enroll/SECRETHOST", ["SECRETHOST"]),
    ]

    def test_no_output_carries_the_token(self):
        self.write_config('{"logLevel": 3}')  # debug: every line the host has
        secrets = [s for _, pieces in self.SHAPES for s in pieces]

        first = self.start()
        self.page.wait("document.querySelector('.landing-container') !== null")
        for i, (link, _) in enumerate(self.SHAPES, start=1):
            self.second_launch(link)
            wait_for(lambda: first.stdout.text().count("Single instance callback triggered with args: ") == i,
                     what=f"the hand-over of {link!r}")
        forwarded = [l for l in first.stdout.lines if l.startswith("Processing deep link from new instance: ")]
        self.assertEqual(len(forwarded), 9, "\n".join(forwarded))
        self.assertTrue(all(l.endswith("***") for l in forwarded), "\n".join(forwarded))
        first.stop()

        for link, _ in self.SHAPES:
            with self.subTest(first_launch=link):
                p = self.start(link)
                try:
                    p.stdout.wait_line("registered successfully")
                finally:
                    p.stop()
        self.assertIn("[WARN] The launch link cannot be parsed", self.everything_written())
        self.assert_nowhere(secrets)


def lower_escapes(text):
    return re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), text)


def spellings(held):
    """The token as the request's path carried it (`held`), then as an enrollment service may
    echo it: decoded, escaped in either case, with + for a blank, form encoded, as a JSON string
    with \\/ or \\u escapes, encoded twice, every byte or every unit escaped, and mixed."""
    logical = urllib.parse.unquote(held)
    quoted = urllib.parse.quote(logical, safe="")
    units = logical.encode("utf-16-be")
    per_character = [lambda c: c, lambda c: urllib.parse.quote(c, safe=""),
                     lambda c: lower_escapes(urllib.parse.quote(c, safe="")),
                     lambda c: urllib.parse.quote(urllib.parse.quote(c, safe=""), safe="")]
    return [
        ("as sent", held),
        ("decoded", logical),
        ("escaped", quoted),
        ("lower case", lower_escapes(quoted)),
        ("plus", urllib.parse.quote_plus(logical, safe="")),
        ("form", urllib.parse.urlencode({"t": logical})[2:]),
        ("json", json.dumps(logical, ensure_ascii=False)[1:-1].replace("/", "\\/")),
        ("ascii json", json.dumps(logical)[1:-1]),
        ("twice", urllib.parse.quote(quoted, safe="")),
        ("twice in lower case", urllib.parse.quote(lower_escapes(quoted), safe="")),
        ("every byte", "".join(f"%{b:02x}" for b in logical.encode())),
        ("every unit", "".join(f"\\u{units[k]:02X}{units[k + 1]:02X}" for k in range(0, len(units), 2))),
        ("mixed", "".join(per_character[k % len(per_character)](c) for k, c in enumerate(logical))),
    ]


# Once the page asks for a body, it asks the host for its version, again and again, until it
# logs a refused answer, and notes when each answer came, when the read began and ended, when the
# line went out and how much base64 it decoded meanwhile. It looks at the bridge's messages on
# their way to the host, by their command.
PING_WHILE_READING = """(() => {
  if (window.__reading) return true;
  const reading = (window.__reading = { started: null, read: null, logged: null, answers: [], decoded: 0 });
  const handler = Object.getPrototypeOf(window.webkit.messageHandlers.tessaly);
  const post = handler.postMessage;
  const decode = window.atob;
  window.atob = function (text) {
    if (reading.started !== null && reading.logged === null) reading.decoded += String(text).length;
    return decode.call(window, text);
  };
  const ping = async () => {
    for (let i = 0; i < 100000 && reading.logged === null; i++) {
      await window.__TESSALY__.invoke("plugin:app|version");
      reading.answers.push(performance.now());
    }
  };
  handler.postMessage = function (text) {
    const sent = post.call(this, text);
    try {
      const message = JSON.parse(text);
      if (message.cmd === "plugin:http|fetch_read_body" && reading.started === null) {
        reading.started = performance.now();
        const ended = () => (reading.read = performance.now());
        sent.then(ended, ended);
        ping().catch(() => undefined);
      }
      const said = message.args && message.args.message;
      if (message.cmd === "plugin:log|log" && typeof said === "string" && said.startsWith("Enrollment failed: 403 - ")) {
        reading.logged = performance.now();
      }
    } catch (_) {}
    return sent;
  };
  return true;
})()"""


class TheTokenInARefusedAnswer(OnboardingWorld):
    """A 403 whose body echoes the token in every spelling, through the real program, the real
    HTTPS exchange and the real log: the refused answer's line keeps the body readable with each
    spelling masked, and neither the log nor the page keeps a piece of the token."""

    def test_neither_the_log_nor_the_page_keeps_a_piece_of_a_token_that_the_body_echoes(self):
        email = "ann.quenby@quenby.example"
        jwt = make_token(email)
        # A signature that holds what a link must escape: a slash, a blank, an accent, a percent
        # sign and a plus, escaped in both cases.
        awkward = f"{make_token(email).rsplit('.', 1)[0]}.{b64url(os.urandom(24))}%2fx%20y%C3%a9%25%2Bz"
        body_of = lambda held: " | ".join(f"{name}: {spelled}" for name, spelled in spellings(held))
        masked = " | ".join(f"{name}: ***" for name, _ in spellings(jwt))

        def echo(request):
            held = request.path[len(self.world.https.ENROLL_PATH):]
            return 403, body_of(held).encode(), [("Content-Type", "text/plain; charset=utf-8")]

        self.service.answer = echo
        program = self.desktop.start_program()
        program.page.wait("document.querySelector('.landing-container') !== null", START_TIMEOUT,
                          what="the landing page")
        for token in (jwt, awkward):
            with self.subTest(token=token):
                self.tokens.append(token)
                logged = len(self.logs())
                self.second_launch(self.world.enrollment_link(token))
                self.service.wait_request(token, STEP_TIMEOUT)
                page = self.wait_page(program, "Enrollment Failed")
                self.assertEqual(page["message"], "Enrollment failed: 403 Forbidden")
                last = "[ERROR] Enrollment failed: Enrollment failed: 403 Forbidden"
                wait_for(lambda: last in self.logs()[logged:], 60, what=f"the log line {last!r}")
                self.assert_in_order([f"[ERROR] Enrollment failed: 403 - {masked}", last], self.logs()[logged:])

                html = program.page.evaluate("document.documentElement.outerHTML")
                written = [self.logs(), program.stdout.text(), program.stderr.text(), html]
                for piece in self.pieces(token, email):
                    for where, text in zip(("log", "standard output", "standard error", "page"), written):
                        self.assertNotIn(piece, text, f"a piece of the token in the {where}")

                program.click(".error-button-container .btn-primary")
                program.page.wait("document.querySelector('.landing-container') !== null", STEP_TIMEOUT,
                                  what="the landing page after Retry")
        self.assert_no_token_anywhere(program)

    def test_a_long_refused_body_is_logged_cut_with_its_length_and_the_page_answers_while_it_is_read(self):
        email = "ann.quenby@quenby.example"
        token = make_token(email)
        self.tokens.append(token)
        shown, size = 64 * 1024, 16 * 1024 * 1024
        filler = b"Forbidden: this device is not enrolled. "
        fill = lambda n: (filler * (n // len(filler) + 1))[:n]

        def layout(held):
            """The body's echoes: every spelling at the start, then one with every byte escaped that
            the cut at 64 KiB goes through the middle of, after a whole number of fillers."""
            head = (" | ".join(f"{name}: {spelled}" for name, spelled in spellings(held)) + " | ").encode()
            across = dict(spellings(held))["every byte"].encode()
            before = shown - len(across) // 2 - len(head)
            before -= before % len(filler)
            return head, fill(before), across

        def echo(request):
            head, before, across = layout(request.path[len(self.world.https.ENROLL_PATH):])
            body = head + before + across
            return 403, body + fill(size - len(body)), [("Content-Type", "text/plain; charset=utf-8")]

        head, before, across = layout(token)
        self.assertLess(len(head) + len(before), shown)
        self.assertGreater(len(head) + len(before) + len(across), shown)
        masked_head = " | ".join(f"{name}: ***" for name, _ in spellings(token)) + " | "
        entry = (f"[ERROR] Enrollment failed: 403 - {masked_head}{before.decode()}*** "
                 f"(only the first {shown} of {size} bytes are shown)")

        self.service.answer = echo
        program = self.desktop.start_program()
        program.page.wait("document.querySelector('.landing-container') !== null", START_TIMEOUT,
                          what="the landing page")
        self.assertTrue(program.page.evaluate(PING_WHILE_READING))
        logged = len(self.logs())
        self.second_launch(self.world.enrollment_link(token))
        self.service.wait_request(token, STEP_TIMEOUT)
        page = self.wait_page(program, "Enrollment Failed")
        self.assertEqual(page["message"], "Enrollment failed: 403 Forbidden")
        last = "[ERROR] Enrollment failed: Enrollment failed: 403 Forbidden"
        wait_for(lambda: last in self.logs()[logged:], 60, what=f"the log line {last!r}")
        self.assert_in_order([entry, last], self.logs()[logged:])
        line = next(l for l in self.logs()[logged:].splitlines() if "Enrollment failed: 403 - " in l)
        self.assertLessEqual(len(line.encode()), shown + 200)

        reading = program.page.evaluate("window.__reading")
        self.assertTrue(None not in (reading["started"], reading["read"], reading["logged"]), reading)
        during = [t for t in reading["answers"] if reading["started"] < t < reading["read"]]
        self.assertGreater(len(during), 0, f"no bridge call answered while the body was read: {reading}")
        # The host sends the whole body in pieces of 64 KiB; the page decodes only the two that
        # hold the bytes it keeps.
        self.assertLessEqual(reading["decoded"], 2 * 4 * 64 * 1024 // 3, reading)

        html = program.page.evaluate("document.documentElement.outerHTML")
        written = [self.logs(), program.stdout.text(), program.stderr.text(), html]
        for piece in self.pieces(token, email):
            for where, text in zip(("log", "standard output", "standard error", "page"), written):
                self.assertNotIn(piece, text, f"a piece of the token in the {where}")
        self.assert_no_token_anywhere(program)

    @staticmethod
    def pieces(token, email):
        """Each spelling of the token, its segments of 8 characters or more as sent and decoded,
        and its e-mail claim, as written and as base64url at each place a byte can start."""
        segments = token.split(".") + urllib.parse.unquote(token).split(".")
        cores = []
        for shift in (0, 1, 2):
            encoded = b64url(bytes(shift) + email.encode())
            cores.append(encoded[(0, 2, 3)[shift]:-3])
        candidates = [spelled for _, spelled in spellings(token)] + segments + cores + [email]
        return [piece for piece in candidates if len(piece) >= 8]


if __name__ == "__main__":
    unittest.main()
