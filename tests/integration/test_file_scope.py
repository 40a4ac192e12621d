"""The file-system scope in the real program: links planted in the program's directory lead
nowhere outside it, whichever command the page calls through them."""

import json
import os
import unittest

from harness import PageTestCase


class LinksOutOfTheProgramDirectory(PageTestCase):
    def calls(self, *calls):
        """Runs each [command, path, text-or-None] from the page, in turn; their outcomes."""
        script = (
            "(async () => { const t = window.__TESSALY__; const out = [];"
            f" for (const [cmd, path, text] of {json.dumps(calls)}) {{"
            "  const call = text === null"
            "    ? t.invoke('plugin:fs|' + cmd, { path, options: {} })"
            "    : t.invoke('plugin:fs|' + cmd, new TextEncoder().encode(text),"
            "               { headers: { path: encodeURIComponent(path), options: '{}' } });"
            "  try { const v = await call;"
            "        out.push({ ok: v instanceof ArrayBuffer ? new TextDecoder().decode(v) : v }); }"
            "  catch (e) { out.push({ err: String(e) }); } }"
            " return JSON.stringify(out); })()")
        return json.loads(self.page.evaluate(script))

    def test_a_link_that_leads_out_is_refused_and_nothing_outside_changes(self):
        self.open()
        folder = self.config_dir()
        outside = os.path.join(self.tmp, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "victim.txt"), "w") as f:
            f.write("untouched")
        os.symlink(os.path.join(outside, "victim.txt"), os.path.join(folder, "victim"))
        os.symlink(outside, os.path.join(folder, "out"))
        os.symlink(os.path.join(outside, "new.txt"), os.path.join(folder, "dangling"))
        os.symlink("/etc/passwd", os.path.join(folder, "passwd"))

        def at(name):
            return os.path.join(folder, name)

        refused = [
            ["read_text_file", at("victim"), None],
            ["read_text_file", at("passwd"), None],
            ["read_text_file", at("out/victim.txt"), None],
            ["read_dir", at("out"), None],
            ["exists", at("out/victim.txt"), None],
            ["write_text_file", at("victim"), "overwritten"],
            ["write_text_file", at("dangling"), "created"],
            ["write_text_file", at("out/new.txt"), "created"],
            ["mkdir", at("out/new-dir"), None],
            ["remove", at("out/victim.txt"), None],
        ]
        for (command, path, _), outcome in zip(refused, self.calls(*refused), strict=True):
            with self.subTest(command=command, path=path):
                self.assertEqual(outcome, {"err": "forbidden path: " + path})
        self.assertEqual(os.listdir(outside), ["victim.txt"])
        with open(os.path.join(outside, "victim.txt")) as f:
            self.assertEqual(f.read(), "untouched")

        # The same road serves the program's own files.
        self.assertEqual(self.calls(["write_text_file", at("control.txt"), "mine"],
                                    ["read_text_file", at("control.txt"), None]),
                         [{"ok": None}, {"ok": "mine"}])

        # A directory the page has used, replaced by a link out between two calls: the next
        # call finds the link.
        self.assertEqual(self.calls(["mkdir", at("certs"), None],
                                    ["write_text_file", at("certs/cert.pem"), "pem"],
                                    ["exists", at("certs/cert.pem"), None]),
                         [{"ok": None}, {"ok": None}, {"ok": True}])
        os.remove(at("certs/cert.pem"))
        os.rmdir(at("certs"))
        os.symlink(outside, at("certs"))
        swapped = [
            ["exists", at("certs/victim.txt"), None],
            ["read_text_file", at("certs/victim.txt"), None],
            ["write_text_file", at("certs/cert.pem"), "pem"],
        ]
        for (command, path, _), outcome in zip(swapped, self.calls(*swapped), strict=True):
            with self.subTest(command=command, path=path, swapped=True):
                self.assertEqual(outcome, {"err": "forbidden path: " + path})
        self.assertEqual(os.listdir(outside), ["victim.txt"])
        with open(os.path.join(outside, "victim.txt")) as f:
            self.assertEqual(f.read(), "untouched")


if __name__ == "__main__":
    unittest.main()
