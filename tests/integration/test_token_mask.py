"""No output of the real program carries an enrollment token, whatever the link's shape, nor
whatever spelling of it a refused answer echoes, nor where the cut of a long refused body goes
through it; of a long refused body the page receives only the pieces it keeps."""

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


# From now on, whenever the page asks for a body, it asks the host for its version, again and
# again, until it logs a refused answer, and notes when each answer came, when the read began and
# ended, when the line went out, how much base64 it decoded meanwhile, and the channel's messages
# that reached it: pieces, ends and the length an end told. It looks at the bridge's messages on
# their way to the host by their command, and at those of the channel as the body's reader keeps
# each one by its index in a Map until its turn (the host's script API itself is frozen).
PING_WHILE_READING = """(() => {
  window.__reading = { started: null, read: null, logged: null, answers: [], decoded: 0,
                       pieces: 0, ends: 0, told: null };
  if (window.__readingWatched) return true;
  window.__readingWatched = true;
  const handler = Object.getPrototypeOf(window.webkit.messageHandlers.tessaly);
  const post = handler.postMessage;
  const decode = window.atob;
  window.atob = function (text) {
    const reading = window.__reading;
    if (reading.started !== null && reading.logged === null) reading.decoded += String(text).length;
    return decode.call(window, text);
  };
  const keep = Map.prototype.set;
  Map.prototype.set = function (key, value) {
    const reading = window.__reading;
    if (reading.started !== null && reading.logged === null && value !== null && typeof value === "object") {
      if (typeof value.chunk === "string") reading.pieces++;
      if (value.end === true) {
        reading.ends++;
        reading.told = value.length === undefined ? null : value.length;
      }
    }
    return keep.call(this, key, value);
  };
  const ping = async (reading) => {
    for (let i = 0; i < 100000 && reading.logged === null; i++) {
      await window.__TESSALY__.invoke("plugin:app|version");
      reading.answers.push(performance.now());
    }
  };
  handler.postMessage = function (text) {
    const sent = post.call(this, text);
    const reading = window.__reading;
    try {
      const message = JSON.parse(text);
      if (message.cmd === "plugin:http|fetch_read_body" && reading.started === null) {
        reading.started = performance.now();
        const ended = () => (reading.read = performance.now());
        sent.then(ended, ended);
        ping(reading).catch(() => undefined);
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
                self.refuse(program, token, f"[ERROR] Enrollment failed: 403 - {masked}")
                self.assert_no_piece(program, token, email)
                program.click(".error-button-container .btn-primary")
                program.page.wait("document.querySelector('.landing-container') !== null", STEP_TIMEOUT,
                                  what="the landing page after Retry")
        self.assert_no_token_anywhere(program)

    def test_a_long_refused_body_reaches_the_page_as_the_pieces_it_keeps_and_is_logged_cut_with_its_length(self):
        email = "ann.quenby@quenby.example"
        shown, size = 64 * 1024, 16 * 1024 * 1024
        filler = b"Forbidden: this device is not enrolled. "
        fill = lambda n: (filler * (n // len(filler) + 1))[:n]
        whole = lambda n: fill(n - n % len(filler))  # ends with a blank, which begins no spelling
        every_byte = lambda held: dict(spellings(held))["every byte"].encode()

        def every_spelling_and_one_across(held):
            head = [part for name, spelled in spellings(held)
                    for part in ((f"{name}: ".encode(), False), (spelled.encode(), True), (b" | ", False))]
            across = every_byte(held)
            return head + [(whole(shown - len(across) // 2 - sum(len(p) for p, _ in head)), False), (across, True)]

        def one_running_on(held):
            return [(whole(shown - 999), False), (every_byte(held), True)]

        # The body's parts, (bytes, whether they spell the token), up to the last, which the cut at
        # 64 KiB goes through; filler follows up to 16 MiB.
        cases = [
            ("every spelling at the start and one that the cut goes through", make_token(email),
             every_spelling_and_one_across),
            # 64 KiB past the cut, far more than the page keeps to see spellings through the cut.
            ("a spelling that the cut goes through and that runs on for 64 KiB", make_token(email, note=b64url(os.urandom(16000))),
             one_running_on),
        ]

        def echo(request):
            held = request.path[len(self.world.https.ENROLL_PATH):]
            layout = next(layout for _, token, layout in cases if token == held)
            body = b"".join(part for part, _ in layout(held))
            return 403, body + fill(size - len(body)), [("Content-Type", "text/plain; charset=utf-8")]

        self.service.answer = echo
        program = self.desktop.start_program()
        program.page.wait("document.querySelector('.landing-container') !== null", START_TIMEOUT,
                          what="the landing page")
        for name, token, layout in cases:
            with self.subTest(name):
                self.tokens.append(token)
                parts = layout(token)
                last = len(parts[-1][0])
                ahead = sum(len(part) for part, _ in parts) - last
                self.assertTrue(ahead < shown < ahead + last, "the cut goes through the last echo")
                body = "".join("***" if spells else part.decode() for part, spells in parts)
                entry = f"[ERROR] Enrollment failed: 403 - {body} (only the first {shown} of {size} bytes are shown)"

                self.assertTrue(program.page.evaluate(PING_WHILE_READING))
                written = self.refuse(program, token, entry)
                line = next(l for l in written.splitlines() if "Enrollment failed: 403 - " in l)
                self.assertLessEqual(len(line.encode()), shown + 200)

                # The page keeps 64 KiB and a margin: the host sends the two pieces of 64 KiB that
                # hold them and an end that tells the whole length, not the 256 pieces of the body,
                # so a call made as the read began waits behind two pieces at most.
                reading = program.page.evaluate("window.__reading")
                self.assertTrue(None not in (reading["started"], reading["read"], reading["logged"]), reading)
                self.assertEqual((reading["pieces"], reading["ends"], reading["told"]), (2, 1, size), reading)
                self.assertTrue(reading["answers"], reading)
                self.assertLessEqual(reading["decoded"], 2 * 4 * 64 * 1024 // 3, reading)

                self.assert_no_piece(program, token, email)
                program.click(".error-button-container .btn-primary")
                program.page.wait("document.querySelector('.landing-container') !== null", STEP_TIMEOUT,
                                  what="the landing page after Retry")
        self.assert_no_token_anywhere(program)

    def refuse(self, program, token, entry):
        """Hands the running program a link with the token, for which the service answers 403, and
        waits for the failure page and the refused answer's two log lines, `entry` first; what the
        log holds from then on."""
        logged = len(self.logs())
        self.second_launch(self.world.enrollment_link(token))
        self.service.wait_request(token, STEP_TIMEOUT)
        page = self.wait_page(program, "Enrollment Failed")
        self.assertEqual(page["message"], "Enrollment failed: 403 Forbidden")
        last = "[ERROR] Enrollment failed: Enrollment failed: 403 Forbidden"
        wait_for(lambda: last in self.logs()[logged:], 60, what=f"the log line {last!r}")
        self.assert_in_order([entry, last], self.logs()[logged:])
        return self.logs()[logged:]

    def assert_no_piece(self, program, token, email):
        html = program.page.evaluate("document.documentElement.outerHTML")
        written = [self.logs(), program.stdout.text(), program.stderr.text(), html]
        for piece in self.pieces(token, email):
            for where, text in zip(("log", "standard output", "standard error", "page"), written):
                self.assertNotIn(piece, text, f"a piece of the token in the {where}")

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
