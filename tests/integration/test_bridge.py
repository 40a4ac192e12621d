"""The script bridge's key, through the real page: a message posted straight to the message
handler reaches no service unless it carries this run's key, whole and exact."""

import json
import os
import unittest

from harness import PageTestCase

REFUSED = {"err": "the call is not from this program's page"}


class TheBridgeKey(PageTestCase):
    def real_key(self):
        # What the injected script sends, read on its way to the handler. A hostile frame has no
        # such view; the test uses it to send the prefixes and near misses of the real key.
        sent = self.page.evaluate(
            "(() => { const h = window.webkit.messageHandlers.tessaly; const post = h.postMessage; let seen = null;"
            " h.postMessage = function (m) { seen = m; return post.call(this, m); };"
            " return window.__TESSALY__.invoke('plugin:app|version').then(() => { delete h.postMessage; return seen; });"
            " })()")
        return json.loads(sent)["key"]

    def post(self, *messages_js):
        """Posts each value straight to the handler, in turn, and answers their parsed replies (the
        host's answers come back as the reply's error text)."""
        replies = self.page.evaluate(
            "(async () => { const h = window.webkit.messageHandlers.tessaly; const replies = [];"
            f" for (const m of [{', '.join(messages_js)}])"
            " replies.push(await h.postMessage(m).then(() => 'a value', (e) => e.message));"
            " return replies; })()")
        return [json.loads(r) for r in replies]

    def test_refuses_every_message_without_the_whole_key_and_reaches_no_service(self):
        self.start()
        self.page.wait("document.querySelector('.landing-container') !== null")
        key = self.real_key()
        self.assertGreaterEqual(len(key), 32)
        folder = os.path.join(self.home, ".config", "tessalyclient")

        missing = object()
        keys = [
            ("no key", missing),
            ("the empty key", ""),
            ("a key of zeros", "0" * len(key)),
            ("the number 0", 0),
            ("a number", 1234567890),
            ("null", None),
            ("true", True),
            ("the key in a list", [key]),
            ("the key in an object", {"key": key}),
            ("the key's first character", key[:1]),
            ("the key's first half", key[: len(key) // 2]),
            ("the key less its last character", key[:-1]),
            ("the key and one more character", key + "0"),
            ("the key with its last character changed", key[:-1] + ("1" if key[-1] != "1" else "2")),
            ("the key in capitals", key.upper() if key.upper() != key else key + " "),
            ("the key after a blank", " " + key),
            ("the key and a NUL", key + "\u0000"),
        ]
        rows, messages = [], []
        for i, (what, value) in enumerate(keys):
            for cmd, args in (("log_system", {"message": f"forged {i}"}),
                              ("plugin:fs|mkdir", {"path": os.path.join(folder, f"forged-{i}"), "options": {}})):
                message = {"cmd": cmd, "headers": {}, "args": args}
                if value is not missing:
                    message["key"] = value
                rows.append(f"{what}, {cmd}")
                messages.append(json.dumps(json.dumps(message)))
        # Messages that are not the bridge's text at all, even with the real key inside.
        for what, message_js in (
                ("the real key in an object, not text",
                 json.dumps({"key": key, "cmd": "log_system", "args": {"message": "forged object"}})),
                ("text that is not JSON", json.dumps(key + " log_system forged")),
                ("a JSON list", json.dumps(json.dumps([key, "log_system", {"message": "forged list"}]))),
                ("a number", "42"),
                ("nothing", "undefined")):
            rows.append(what)
            messages.append(message_js)
        for row, reply in zip(rows, self.post(*messages), strict=True):
            with self.subTest(row=row):
                self.assertEqual(reply, REFUSED)

        # The same road with the real key does reach the services: the rows above were refused
        # for their key alone.
        control = {"key": key, "cmd": "log_system", "headers": {}, "args": {"message": "control"}}
        mkdir = {"key": key, "cmd": "plugin:fs|mkdir", "headers": {},
                 "args": {"path": os.path.join(folder, "control"), "options": {}}}
        self.assertEqual(self.post(json.dumps(json.dumps(control)), json.dumps(json.dumps(mkdir))),
                         [{"ok": None}, {"ok": None}])
        self.last_program.stdout.wait_line(r"\[SYSTEM\] control$")
        self.assertTrue(os.path.isdir(os.path.join(folder, "control")))

        self.assertNotIn("forged", self.last_program.stdout.text())
        with open(self.today_log()) as f:
            self.assertNotIn("forged", f.read())
        self.assertEqual(sorted(n for n in os.listdir(folder) if n.startswith("forged")), [])


class TextBeyondUnicode(PageTestCase):
    def test_a_call_with_lone_surrogates_arrives_with_replacement_characters(self):
        # JavaScript strings may hold half of a surrogate pair, which JSON.stringify writes as an
        # escape that no strict JSON reader takes. Each half alone arrives as U+FFFD; pairs, and
        # the text of an escape, arrive as they were.
        self.open()
        rows = [
            ("a high half", "'a\\ud800b'", "a\ufffdb"),
            ("a low half", "'\\udfff'", "\ufffd"),
            ("a low half before its high half", "'\\ude00\\ud83d'", "\ufffd\ufffd"),
            ("a high half before a pair", "'\\ud800\\ud800\\udc00'", "\ufffd\U00010000"),
            ("a pair", "'\\ud83d\\ude00'", "\U0001f600"),
            ("a backslash and the letters of an escape", "'\\\\ud800'", "\\ud800"),
            ("text with quotes and breaks", "'\"\\n\\ud800\\t'", "\"\n\ufffd\t"),
        ]
        answers = self.page.evaluate(
            "Promise.all([" + ", ".join(
                "window.__TESSALY__.invoke('plugin:shell|execute', {program: 'bash', args: ['-c',"
                " 'printf %%s \"$1\"', '_', %s], options: {}}).then(r => r.stdout, e => 'err:' + e)" % text
                for _, text, _ in rows) + "])")
        for (what, _, want), got in zip(rows, answers, strict=True):
            with self.subTest(what):
                self.assertEqual(got, want)
        # In a name too; the call is the program's own, not a forged one.
        self.assertEqual(
            self.page.evaluate("window.__TESSALY__.invoke('plugin:app|version', {'\\udc00': 1})"
                               ".then(v => v, e => 'err:' + e)"), "1.0.0")


if __name__ == "__main__":
    unittest.main()
