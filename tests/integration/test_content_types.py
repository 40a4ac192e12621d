"""The content type of each embedded asset, as the real page sees it: the header of its answer and
the type of its blob."""

import glob
import json
import os
import unittest

from harness import PageTestCase


def one_asset(dist, pattern):
    names = sorted(glob.glob(os.path.join(dist, "assets", pattern)))
    if not names:
        raise AssertionError(f"no asset {pattern} in {dist}")
    return "/assets/" + os.path.basename(names[0])


class TheEmbeddedAssets(PageTestCase):
    def test_carry_their_content_type_as_a_header(self):
        dist = os.environ.get("TESSALY_UI_DIST")
        if not dist or not os.path.isdir(dist):
            self.skipTest("TESSALY_UI_DIST names no built interface")
        self.open()

        cases = [
            ("/version.json", "application/json"),
            (one_asset(dist, "index-*.js"), "text/javascript"),
            (one_asset(dist, "index-*.css"), "text/css"),
            (one_asset(dist, "*.png"), "image/png"),
            (one_asset(dist, "*.woff2"), "application/font-woff"),
            (one_asset(dist, "*.svg"), "image/svg+xml"),
            # A name with no asset is answered with the start page.
            ("/no/such/asset", "text/html"),
        ]
        paths = json.dumps([path for path, _ in cases])
        seen = self.page.evaluate(
            f"Promise.all({paths}.map(p => fetch(p).then(r => r.blob().then(b => "
            "[r.status, r.headers.get('content-type'), b.type]))))")
        for (path, expected), (status, header, blob_type) in zip(cases, seen):
            with self.subTest(path=path):
                self.assertEqual(status, 200)
                self.assertEqual(header, expected)
                self.assertEqual(blob_type, expected)


if __name__ == "__main__":
    unittest.main()
