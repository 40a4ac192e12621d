"""The Debian package "tessaly-client" as cpack builds it: its files, its control data, its desktop
entry, its copyright file and changelog, and lintian's verdict on it. Installing and removing it
for real is in test_privileged_world."""

import configparser
import fnmatch
import gzip
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from privileged import PACKAGE, SOURCE_DIR, build_package, package_status

DESKTOP_ENTRY = os.path.join(SOURCE_DIR, "packaging", "tessalyclient.desktop")
DOC = f"usr/share/doc/{PACKAGE}"
COPYRIGHT_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
# npm's licence names as the copyright format spells them.
DEP5_LICENCE = {"MIT": "Expat", "OFL-1.1": "OFL-1.1"}


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def deb822(text):
    """The paragraphs of a control-style file: a list of {field: value}, continuation lines joined
    to their field with their newlines."""
    paragraphs = []
    for block in re.split(r"\n[ \t]*\n", text.strip("\n")):
        fields, name = {}, None
        for line in block.split("\n"):
            if line[:1] in (" ", "\t"):
                assert name, f"a continuation line before any field: {line!r}"
                fields[name] += "\n" + line
            else:
                name, sep, value = line.partition(":")
                assert sep and name and " " not in name, f"not a field: {line!r}"
                assert name not in fields, f"{name} twice in a paragraph"
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def gzip_header(path):
    """(flags, mtime) of a gzip file's header: gzip -n writes neither the name (flag 8) nor the time."""
    with open(path, "rb") as f:
        head = f.read(10)
    assert head[:3] == b"\x1f\x8b\x08", path
    return head[3], struct.unpack("<I", head[4:8])[0]


def npm_runtime_packages():
    """The npm packages whose code the built user interface holds: the dependencies of
    ui/package.json and theirs, as installed in ui/node_modules."""
    with open(os.path.join(SOURCE_DIR, "ui", "package.json")) as f:
        todo = list(json.load(f).get("dependencies", {}))
    found = {}
    while todo:
        name = todo.pop()
        if name in found:
            continue
        with open(os.path.join(SOURCE_DIR, "ui", "node_modules", name, "package.json")) as f:
            manifest = json.load(f)
        found[name] = manifest["license"]
        todo.extend(manifest.get("dependencies", {}))
    return found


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

    def test_installs_the_program_its_manual_its_icons_its_desktop_entry_and_its_documents(self):
        files = sorted(os.path.relpath(os.path.join(d, f), self.root)
                       for d, _, names in os.walk(self.root) for f in names)
        self.assertEqual(files, ["usr/bin/tessalyclient",
                                 "usr/share/applications/tessalyclient.desktop",
                                 f"{DOC}/changelog.gz",
                                 f"{DOC}/copyright",
                                 "usr/share/icons/hicolor/128x128/apps/tessalyclient.png",
                                 "usr/share/icons/hicolor/32x32/apps/tessalyclient.png",
                                 "usr/share/man/man1/tessalyclient.1.gz"])
        self.assertTrue(os.access(os.path.join(self.root, "usr/bin/tessalyclient"), os.X_OK))
        for size in (32, 128):
            icon = os.path.join(self.root, f"usr/share/icons/hicolor/{size}x{size}/apps/tessalyclient.png")
            self.assertEqual(png_size(icon), (size, size))
        for installed, source in (("usr/share/applications/tessalyclient.desktop", "tessalyclient.desktop"),
                                  (f"{DOC}/copyright", "copyright")):
            with open(os.path.join(self.root, installed)) as a, \
                    open(os.path.join(SOURCE_DIR, "packaging", source)) as b:
                self.assertEqual(a.read(), b.read(), installed)
        for installed, source in ((f"{DOC}/changelog.gz", "changelog"),
                                  ("usr/share/man/man1/tessalyclient.1.gz", "tessalyclient.1")):
            path = os.path.join(self.root, installed)
            self.assertEqual(gzip_header(path), (0, 0), installed)
            with gzip.open(path, "rt") as a, open(os.path.join(SOURCE_DIR, "packaging", source)) as b:
                self.assertEqual(a.read(), b.read(), installed)

    def test_depends_on_its_libraries_and_the_programs_it_runs(self):
        depends = [d.strip() for d in self.field("Depends").split(",")]
        listed = [alternative.split()[0] for d in depends for alternative in d.split("|")]
        names = set(listed)
        self.assertEqual(len(listed), len(names), f"a package named twice: {depends}")
        for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libbrotli1", "libglib2.0-0", "libc6"):
            self.assertIn(library, names)
        for program in ("openssl", "network-manager", "pkexec", "desktop-file-utils", "xdg-utils"):
            self.assertIn(program, depends)
        # Loaded at the first request, so only the package names it, with the version it needs.
        self.assertIn("libcurl4 (>= 7.85.0)", depends)
        self.assertEqual(self.field("Recommends"), "fonts-noto-color-emoji")
        # Each one is a package this machine has, so that dpkg -i can configure it, and none is
        # Essential (those every system has, and no package lists).
        for name in names:
            self.assertEqual(package_status(name), "installed", name)
            essential = subprocess.run(["dpkg-query", "-W", "-f=${Essential}", name], capture_output=True,
                                       text=True, check=True, timeout=30).stdout.strip()
            self.assertNotEqual(essential, "yes", name)

    def test_changelog_is_the_packages_own_at_its_version(self):
        path = os.path.join(self.root, DOC, "changelog.gz")
        with gzip.open(path, "rb") as f, tempfile.NamedTemporaryFile(suffix=".changelog") as plain:
            plain.write(f.read())
            plain.flush()
            entry = subprocess.run(["dpkg-parsechangelog", "-l", plain.name], capture_output=True, text=True,
                                   check=True, timeout=30).stdout
        fields = deb822(entry)[0]
        self.assertEqual(fields["Source"], self.field("Package"))
        self.assertEqual(fields["Version"], self.field("Version"))

    def test_copyright_is_machine_readable_and_names_a_licence_for_what_others_made(self):
        with open(os.path.join(self.root, DOC, "copyright")) as f:
            header, *paragraphs = deb822(f.read())
        self.assertEqual(header["Format"], COPYRIGHT_FORMAT)
        files = [p for p in paragraphs if "Files" in p]
        texts = {p["License"].split("\n")[0]: p["License"] for p in paragraphs if "Files" not in p}
        self.assertEqual(files[0]["Files"], "*")
        for p in files:
            self.assertIn("Copyright", p, p["Files"])
            name, _, text = p["License"].partition("\n")
            self.assertTrue(text.strip() or name in texts, f"no text for the licence {name}")
        for name, text in texts.items():
            self.assertGreater(len(text.split("\n")), 3, f"the licence {name} has no text")

        def licence_of(path):  # the last paragraph that matches decides
            return [p["License"].split("\n")[0] for p in files
                    if any(fnmatch.fnmatchcase(path, pattern) for pattern in p["Files"].split())][-1]

        # The program's own code: the repository names no licence, and the file says so.
        self.assertFalse([f for f in os.listdir(SOURCE_DIR) if re.match(r"(?i)(licen[cs]e|copying)", f)])
        self.assertIn("no licence", files[0]["License"])
        for font in os.listdir(os.path.join(SOURCE_DIR, "ui/src/assets/fonts")):
            self.assertEqual(licence_of(f"ui/src/assets/fonts/{font}"), "OFL-1.1", font)
        for name, licence in npm_runtime_packages().items():
            self.assertEqual(licence_of(f"ui/node_modules/{name}/package.json"), DEP5_LICENCE[licence], name)

    def test_lintian_finds_no_error_nor_warning(self):
        r = subprocess.run(["lintian", "--display-info", "--tag-display-limit", "0", "--fail-on", "none", self.deb],
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        tags = [(m[1], m[2], m[0]) for m in re.finditer(r"^([A-Z]): \S+: (\S+).*$", r.stdout, re.M)]
        faults = [line for level, tag, line in tags
                  if level in "EW" or re.search("copyright|changelog|description", tag)]
        self.assertEqual(faults, [], "\n".join(line for _, _, line in tags))

