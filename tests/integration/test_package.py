"""The Debian package "tessaly-client" as cpack builds it: its files, its control data, its desktop
entry. Installing and removing it for real is in test_privileged_world."""

import configparser
import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from privileged import PACKAGE, SOURCE_DIR, build_package, package_status

DESKTOP_ENTRY = os.path.join(SOURCE_DIR, "packaging", "tessalyclient.desktop")


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class TheDesktopEntry(unittest.TestCase):
    def test_is_valid_for_desktop_file_validate(self):
        r = subprocess.run(["desktop-file-validate", DESKTOP_ENTRY], capture_output=True, text=True, timeout=30)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_opens_enrollment_links_with_the_program(self):
        entry = desktop_entry(DESKTOP_ENTRY)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Tessaly Client")
        self.assertEqual(entry["Exec"], "tessalyclient %u")
        self.assertEqual(entry["Icon"], "tessalyclient")
        self.assertIn("x-scheme-handler/tessalyclient", entry["MimeType"].split(";"))
        self.assertEqual(entry["Terminal"], "false")


class ThePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = build_package()
        cls.root = tempfile.mkdtemp(prefix="tessaly-deb-")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True, check=True,
                              timeout=30).stdout.strip()

    def test_is_named_and_versioned_as_the_program(self):
        with open(os.path.join(SOURCE_DIR, "ui/public/version.json")) as f:
            version = json.load(f)["version"]
        self.assertEqual(self.field("Package"), PACKAGE)
        self.assertEqual(self.field("Version"), version)
        self.assertEqual(os.path.basename(self.deb), f"{PACKAGE}_{version}_{self.field('Architecture')}.deb")

    def test_installs_the_program_its_icons_and_its_desktop_entry(self):
        files = sorted(os.path.relpath(os.path.join(d, f), self.root)
                       for d, _, names in os.walk(self.root) for f in names)
        self.assertEqual(files, ["usr/bin/tessalyclient",
                                 "usr/share/applications/tessalyclient.desktop",
                                 "usr/share/icons/hicolor/128x128/apps/tessalyclient.png",
                                 "usr/share/icons/hicolor/32x32/apps/tessalyclient.png"])
        self.assertTrue(os.access(os.path.join(self.root, "usr/bin/tessalyclient"), os.X_OK))
        for size in (32, 128):
            icon = os.path.join(self.root, f"usr/share/icons/hicolor/{size}x{size}/apps/tessalyclient.png")
            self.assertEqual(png_size(icon), (size, size))
        installed = os.path.join(self.root, "usr/share/applications/tessalyclient.desktop")
        with open(installed) as a, open(DESKTOP_ENTRY) as b:
            self.assertEqual(a.read(), b.read())

    def test_depends_on_its_libraries_and_the_programs_it_runs(self):
        depends = [d.strip() for d in self.field("Depends").split(",")]
        names = {alternative.split()[0] for d in depends for alternative in d.split("|")}
        for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libbrotli1", "libglib2.0-0", "libc6"):
            self.assertIn(library, names)
        for program in ("bash", "openssl", "network-manager", "debianutils"):
            self.assertIn(program, depends)
        self.assertIn("pkexec | policykit-1", depends)
        # Each one is a package this machine has, so that dpkg -i can configure it.
        for name in names - {"policykit-1"}:
            self.assertEqual(package_status(name), "installed", name)
