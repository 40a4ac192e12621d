"""The log threshold from config.json, applied to the page's records in the real program."""

import os
import unittest

from harness import PageTestCase


class TheThreshold(PageTestCase):
    def test_page_records_reach_stdout_and_the_days_file_under_the_threshold(self):
        self.write_config('{"debugModeEnabled": false, "logLevel": 2}')
        self.open()
        for level, message in ((3, "probe info"), (2, "probe debug"), (5, "probe error")):
            self.page.evaluate(f"window.__TESSALY__.invoke('plugin:log|log', {{level: {level}, message: {message!r}}})")
        self.program.stdout.wait_line(r"^\[\d\d:\d\d:\d\d\]\[ERROR\] probe error$")
        with open(self.today_log()) as f:
            log = f.read()
        self.assertRegex(log, r"\[\d\d:\d\d:\d\d\]\[INFO\] probe info\n")
        self.assertRegex(log, r"\[\d\d:\d\d:\d\d\]\[ERROR\] probe error\n")
        self.assertNotIn("probe debug", log)
        # The launch line goes through log_system, whatever the threshold.
        self.assertRegex(log, r"\[\d\d:\d\d:\d\d\]\[SYSTEM\] TessalyClient launched\n")


    def test_the_threshold_comes_from_config_json_which_the_host_never_writes(self):
        # config.json text -> the record levels (page levels) that reach stdout
        cases = [
            ('{"logLevel": 0}', []),
            ('{"logLevel": 1}', ["ERROR"]),
            ('{"logLevel": 2}', ["ERROR", "WARN", "INFO"]),
            ('{"logLevel": 3}', ["ERROR", "WARN", "INFO", "DEBUG"]),
            ('{"logLevel": 3.0}', ["ERROR", "WARN", "INFO"]),
            ('{"logLevel": "3"}', ["ERROR", "WARN", "INFO"]),
            ('{"logLevel": 7}', ["ERROR", "WARN", "INFO"]),
            ('not json', ["ERROR", "WARN", "INFO"]),
        ]
        for text, shown in cases:
            with self.subTest(config=text):
                self.write_config(text)
                try:
                    self.open()
                    for level in (1, 2, 3, 4, 5):
                        self.page.evaluate(f"window.__TESSALY__.invoke('plugin:log|log', "
                                           f"{{level: {level}, message: 'probe {level}'}})")
                    self.page.evaluate("window.__TESSALY__.invoke('log_system', {message: 'probe end'})")
                    self.program.stdout.wait_line(r"\[SYSTEM\] probe end$")
                    words = [l.split("]")[1][1:] for l in self.program.stdout.lines
                             if " probe " in l and "SYSTEM" not in l]
                    self.assertEqual(sorted(words), sorted(shown))
                    with open(os.path.join(self.config_dir(), "config.json")) as f:
                        self.assertEqual(f.read(), text)
                finally:
                    # A failed case must not leave its copy running: the next start would hand
                    # over to it and time out, so that one fault looked like seven.
                    if getattr(self, "program", None):
                        self.program.stop()


if __name__ == "__main__":
    unittest.main()
