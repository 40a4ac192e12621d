"""Answers of long and of huge calls reach the page, or a refusal does, and the program lives on."""

import json
import os
import stat
import unittest

from harness import PageTestCase, wait_for


def execute(script):
    """The page's call of bash with this script: 'ok:' and the length of its output, or 'err:' and
    the refusal."""
    return ("window.__TESSALY__.invoke('plugin:shell|execute', {program: 'bash', args: ['-c', %r], options: {}})"
            ".then(r => 'ok:' + r.stdout.length, e => 'err:' + e)" % script)


# One round of the page's traffic: every kind of answer (a value, a refusal, text beyond ASCII from
# a program, bytes, answers of megabytes), many at once; what arrived, checked against what was sent.
ROUND = r"""(async () => {
  const t = window.__TESSALY__;
  const failures = [];
  const expect = (what, got, want) => { if (got !== want) failures.push(what + ': ' + String(got).slice(0, 80)); };
  const run = (script) => t.invoke('plugin:shell|execute', {program: 'bash', args: ['-c', script], options: {}});
  for (let i = 0; i < 150; i++) {
    const size = i % 2 === 0 ? 4000000 : 3000;
    const [version, exists, text, refused, big, bytes] = await Promise.all([
      t.invoke('plugin:app|version'),
      t.invoke('plugin:fs|exists', {path: @FILE@}),
      run('printf "\u00e9t\u00e9 \u2603 %s" ' + i),
      t.invoke('no_such_command_' + i).then(() => 'resolved', (e) => String(e)),
      run('head -c ' + size + ' /dev/zero | tr "\\0" a'),
      t.invoke('plugin:fs|read_file', {path: @FILE@}),
    ]);
    expect('version', typeof version, 'string');
    expect('exists', exists, true);
    expect('text', text.stdout, '\u00e9t\u00e9 \u2603 ' + i);
    expect('refused', refused, 'Command no_such_command_' + i + ' not found');
    expect('big', big.stdout.length, size);
    expect('bytes', bytes instanceof ArrayBuffer ? bytes.byteLength + ' ' + new Uint8Array(bytes)[299999] : typeof bytes,
           '300000 ' + (299999 % 251));
  }
  return JSON.stringify(failures.slice(0, 5));
})()"""


class TheAnswers(PageTestCase):
    def answer(self, script, timeout=300):
        """The answer of a call that may take longer than one look at the page."""
        self.page.evaluate("(window.__answer = null, " + execute(script) + ".then(r => { window.__answer = r; }), true)")
        return self.page.wait("window.__answer", timeout=timeout)

    def test_a_call_that_outlasts_the_idle_page_is_answered(self):
        # WebKit lets go of the script context of a message after ten idle seconds; the answer to
        # a call made before then must not depend on it.
        self.open()
        fifo_dir = self.tmp
        slow = execute(f"mkfifo {fifo_dir}/go && read line < {fifo_dir}/go; printf 'x%.0s' {{1..5000}}")
        self.page.evaluate("(window.__slow = null, " + slow + ".then(r => { window.__slow = r; }), true)")
        # Idle for longer than WebKit keeps that context, then calls made meanwhile are answered.
        self.page.wait("new Promise(r => setTimeout(() => r(true), 12000))", timeout=60)
        self.assertEqual(self.page.evaluate(execute("echo one")), "ok:4")
        wait_for(lambda: stat.S_ISFIFO(os.stat(f"{fifo_dir}/go").st_mode) if os.path.exists(f"{fifo_dir}/go")
                 else False, what="the waiting program")
        with open(f"{fifo_dir}/go", "w") as go:
            go.write("now\n")
        self.assertEqual(self.page.wait("window.__slow", timeout=60), "ok:5000")
        for _ in range(3):
            self.assertEqual(self.page.evaluate(execute("echo two")), "ok:4")
        self.assertIsNone(self.program.proc.poll())

    def test_answers_of_every_kind_across_the_idle_page_arrive_and_the_program_lives(self):
        # Thousands of answers, some of megabytes, with pauses past WebKit's release of its script
        # context between the rounds: each arrives whole as the reply's text, and the program lives.
        self.open()
        path = os.path.join(self.config_dir(), "answers.bin")
        with open(path, "wb") as f:
            f.write(bytes(i % 251 for i in range(300000)))
        traffic = ROUND.replace("@FILE@", json.dumps(path))
        for round_ in range(4):
            with self.subTest(round=round_):
                self.page.evaluate("(window.__round = null, " + traffic + ".then(r => { window.__round = r; }), true)")
                self.assertEqual(self.page.wait("window.__round", timeout=300), "[]")
                self.assertIsNone(self.program.proc.poll())
            self.page.wait("new Promise(r => setTimeout(() => r(true), 11000))", timeout=60)
        self.assertEqual(self.page.evaluate(execute("echo after")), "ok:6")
        self.assertIsNone(self.program.proc.poll())

    def test_an_answer_above_the_bound_is_refused_with_its_text(self):
        self.open()
        self.assertEqual(
            self.answer("yes a | tr -d '[:space:]' | head -c 100663297"),
            "err:the answer is refused: it is larger than 96 MiB, the most this program hands to the page")
        # A large answer below the bound arrives whole.
        self.assertEqual(self.answer("yes a | tr -d '[:space:]' | head -c 30000000"), "ok:30000000")
        self.assertEqual(self.page.evaluate(execute("echo after")), "ok:6")
        self.assertIsNone(self.program.proc.poll())


if __name__ == "__main__":
    unittest.main()
