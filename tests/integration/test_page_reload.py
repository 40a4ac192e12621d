"""A new document in the window: nothing of the old document reaches the new one."""

import unittest

from harness import PageTestCase

NEW_PAGE = "!window.__old && document.querySelector('.landing-container') !== null"


class ANewDocument(PageTestCase):
    def test_a_reloaded_page_starts_with_no_listeners(self):
        # The old document listens with a callback number that the new one reaches only when the
        # test makes callbacks up to it; then every emit reaches the new document's listener
        # once, and the old listener never.
        self.open()
        old = self.page.evaluate(
            "(async () => { const t = window.__TESSALY__; let id = 0;"
            " for (let i = 0; i < 200; i++) id = t.transformCallback(() => {});"
            " await t.invoke('plugin:event|listen', {event: 'test-reload', target: {kind: 'Any'}, handler: id});"
            " window.__old = true; return id; })()")
        self.page.evaluate("(setTimeout(() => location.reload(), 50), true)")
        self.page.wait(NEW_PAGE, what="the reloaded page")
        made = self.page.evaluate(
            "(async () => { const t = window.__TESSALY__; window.__stale = 0; window.__control = 0; let id = 0;"
            f" while (id < {old}) id = t.transformCallback(() => {{ window.__stale++; }});"
            " const control = t.transformCallback(() => { window.__control++; });"
            " await t.invoke('plugin:event|listen', {event: 'test-reload', target: {kind: 'Any'}, handler: control});"
            " for (let i = 0; i < 3; i++) await t.invoke('plugin:event|emit', {event: 'test-reload', payload: i});"
            " return id; })()")
        self.assertEqual(made, old)
        # The old listener came first, so its deliveries would be in before the last of these.
        self.page.wait("window.__control === 3", what="three deliveries to the new listener")
        self.assertEqual(self.page.evaluate("window.__TESSALY__.invoke('plugin:app|version')"
                                            ".then(() => [window.__stale, window.__control])"), [0, 3])


if __name__ == "__main__":
    unittest.main()
