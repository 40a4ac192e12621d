"""The tests' nmcli (ui/src/test/nmcli.py, which the user interface's tests run the root scripts
against) beside the real one: the real Wi-Fi script makes the same connections through each,
on files whose paths hold blanks, ':', '\\', a tab and a line break, and every call the root
scripts and the page make to read them answers alike, odd values, gone connections and errors
included."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
import uuid

from privileged import SOURCE_DIR, WorldTestCase, make_client_certificate

FAKE = os.path.join(SOURCE_DIR, "ui", "src", "test", "nmcli.py")
FILES = "connection.uuid,802-1x.client-cert,802-1x.private-key,802-1x.ca-cert"


def wifi_script():
    return subprocess.run(["node", os.path.join(SOURCE_DIR, "ui", "shellScripts.js"),
                           os.path.join(SOURCE_DIR, "ui", "src", "services", "wifi.sh")],
                          capture_output=True, text=True, check=True, timeout=60).stdout


class TheTestsNmcli(WorldTestCase):
    def setUp(self):
        super().setUp()
        self.fake = tempfile.mkdtemp(prefix="fake-nm-", dir=self.world.tmp)
        shutil.copy(FAKE, os.path.join(self.fake, "nmcli"))
        os.chmod(os.path.join(self.fake, "nmcli"), 0o755)
        self.script = wifi_script()

    def real(self, *args):
        r = self.world.nmcli(*args)
        return r.returncode, r.stdout, r.stderr

    def faked(self, *args):
        r = subprocess.run(["/usr/bin/python3", os.path.join(self.fake, "nmcli"), *args], capture_output=True,
                           text=True, timeout=60, env={"FAKE_NM_DIR": self.fake, "PATH": "/usr/bin:/bin"})
        return r.returncode, r.stdout, r.stderr

    def both(self, *args):
        return self.real(*args), self.faked(*args)

    def enrollment(self, directory):
        """A set of files in `directory`, as the page writes one, and the script's values for it."""
        os.makedirs(directory)
        scratch = tempfile.mkdtemp(dir=self.world.tmp)
        cert, key = make_client_certificate(self.world.certs, scratch)
        for source, name in ((cert, "certificate.pem"), (key, "private.key"), (self.world.certs.ca_cert, "ca-certificate.pem")):
            shutil.copyfile(source, os.path.join(directory, name))
        return directory

    def run_script(self, certs, directory, name, new_uuid):
        """The real Wi-Fi script for `name` on the set, through the real nmcli and through the
        tests' own; both answers."""
        values = [name, name, "ann@quenby.example", *(os.path.join(directory, n) for n in
                  ("certificate.pem", "private.key", "ca-certificate.pem")), "1", certs, directory, new_uuid]
        real = self.world.run(["bash", "-c", self.script, "tessaly-wifi", *values, "/run/tessalyclient/connection.lock",
                               "", os.path.join(self.world.tmp, "profile.json")], env={"PKEXEC_UID": "0"}, timeout=120)
        fake = subprocess.run(["bash", "-c", self.script, "tessaly-wifi", *values,
                               os.path.join(self.fake, "run", "connection.lock"), "",
                               os.path.join(self.fake, "profile.json")], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=120, env={"FAKE_NM_DIR": self.fake, "PKEXEC_UID": "0",
                                                           "PATH": f"{self.fake}:/usr/bin:/bin"})
        return real, fake

    def test_prints_what_the_real_one_prints_for_the_calls_of_the_root_scripts(self):
        odd = os.path.join(self.world.tmp, "a b:c\\d\te\nf", "tessalyclient", "certs")
        uuids = [str(uuid.uuid4()) for _ in range(3)]
        names = ["Office", "Guest: \"5G\" \\ x"]
        real, fake = self.run_script(odd, self.enrollment(os.path.join(odd, "e0")), names[0], uuids[0])
        # The activation fails on both (no radio here, and the tests' network out of range).
        self.assertEqual((real.returncode, fake.returncode), (4, 4), (real.stderr, fake.stderr))
        self.assertIn("successfully added", real.stdout)
        # Beside it: another of the program's, a connection of the name that reads other files, a
        # wired one with 802.1X but no certificate, and one without 802.1X.
        e1 = self.enrollment(os.path.join(odd, "e1"))
        key = os.path.join(self.world.tmp, "k.key")
        shutil.copyfile(os.path.join(e1, "private.key"), key)
        shutil.copyfile(os.path.join(e1, "certificate.pem"), os.path.join(self.world.tmp, "c.pem"))
        tls = ["wifi-sec.key-mgmt", "wpa-eap", "802-1x.eap", "tls", "802-1x.identity", "x", "802-1x.private-key", key,
               "802-1x.private-key-password-flags", "4"]
        others = [
            ["connection", "add", "type", "wifi", "con-name", names[1], "connection.uuid", uuids[1],
             "802-11-wireless.ssid", "Guest", *tls, "802-1x.client-cert", os.path.join(e1, "certificate.pem"),
             "802-1x.ca-cert", os.path.join(e1, "ca-certificate.pem")],
            ["connection", "add", "type", "wifi", "con-name", "Office", "connection.uuid", uuids[2],
             "802-11-wireless.ssid", "Office", *tls, "802-1x.client-cert", os.path.join(self.world.tmp, "c.pem")],
            ["connection", "add", "type", "ethernet", "con-name", "Wired", "connection.uuid", wired := str(uuid.uuid4()),
             "802-1x.eap", "peap", "802-1x.identity", "x", "802-1x.phase2-auth", "mschapv2"],
            ["connection", "add", "type", "ethernet", "con-name", "Plain", "connection.uuid", plain := str(uuid.uuid4())],
        ]
        for add in others:
            real, fake = self.both(*add)
            self.assertEqual((real[0], fake[0]), (0, 0), (real, fake))

        everyone = [*uuids, wired, plain]
        listed_real, listed_fake = self.both("-g", "UUID", "connection", "show")
        self.assertEqual(sorted(listed_fake[1].split()), sorted(everyone))
        self.assertEqual(sorted(listed_real[1].split()), sorted(everyone))

        gone = str(uuid.uuid4())
        reads = [
            ["-t", "-f", FILES, "connection", "show", *[w for u in everyone for w in ("uuid", u)]],
            ["-t", "-f", FILES, "connection", "show", *[w for u in reversed(everyone) for w in ("uuid", u)]],
            ["-t", "-f", FILES, "connection", "show", "uuid", uuids[0], "uuid", gone, "uuid", plain],
            ["-t", "-f", FILES, "connection", "show", "uuid", gone],
            ["-g", "connection.uuid", "connection", "show", "id", "Office"],
            ["-g", "connection.uuid", "connection", "show", "id", names[1]],
            ["-g", "connection.uuid", "connection", "show", "id", "Nobody"],
            ["connection", "delete", "uuid", gone],
            ["connection", "modify", "uuid", plain, "802-1x.private-key", "/no where/k.key"],
            ["connection", "modify", "uuid", uuids[0], "802-1x.private-key", "/nowhere.key"],
        ]
        for call in reads:
            with self.subTest(" ".join(call)):
                real, fake = self.both(*call)
                self.assertEqual(fake, real)
        # The files as the real one keeps them: every path exactly as it is.
        real = self.real("-t", "-f", FILES, "connection", "show", "uuid", uuids[0])[1]
        directory = os.path.join(odd, "e0")
        self.assertEqual(real, f"connection.uuid:{uuids[0]}\n" + "".join(
            f"802-1x.{s}:{os.path.join(directory, n)}\n" for s, n in
            (("client-cert", "certificate.pem"), ("private-key", "private.key"), ("ca-cert", "ca-certificate.pem"))))

        # And the script's second run, which changes the program's connection in place, leaves both alike.
        real, fake = self.run_script(odd, self.enrollment(os.path.join(odd, "e3")), names[1], str(uuid.uuid4()))
        self.assertEqual((real.returncode, fake.returncode), (4, 4), (real.stderr, fake.stderr))
        for call in reads[:2]:
            with self.subTest("after the change: " + " ".join(call)):
                real, fake = self.both(*call)
                self.assertEqual(fake, real)


if __name__ == "__main__":
    unittest.main()
