"""The Wi-Fi connection is never left half replaced. The real program, pkexec with polkitd,
NetworkManager and nmcli in the private world of the onboarding tests; nmcli is wrapped so that
one call of the root script fails, or the script is killed before or after one, as a fault of the
machine would. After each fault exactly one connection of the program stands, under the old name
or the new, autoconnect on, reading files that exist and are a pair; the next enrollment then
ends clean. Also: a link handed over while the page configures, a run the program abandoned, and
a full disk when the profile is written."""

import base64
import contextlib
import json
import os
import random
import shutil
import struct
import subprocess
import time
import unittest
import uuid
import zlib

from harness import stop_process, wait_for
from privileged import make_client_certificate
from test_onboarding import START_TIMEOUT, STEP_TIMEOUT, OnboardingWorld, openssl

SCRIPT_NAME = "tessaly-wifi"

# The real nmcli behind one that counts the calls of the Wi-Fi script (by its name among its
# parent's arguments) and at the call the plan names fails it, kills the script (its shell and
# the shell's subshells, of this world alone: the worlds share the machine's processes) before
# or after it, or holds it until the test lets it go (and then kills the script after it, for
# hold-kill-after). It writes down the script's arguments at its first call, so that the test
# can run the script again as the program does. Every wait gives up after ten minutes.
WRAPPER = r"""#!/bin/bash
dir=%(dir)s
if grep -qa -- "%(name)s" /proc/$PPID/cmdline 2>/dev/null; then
  [ -e "$dir/script" ] || cp /proc/$PPID/cmdline "$dir/script"
  n=$(( $(cat "$dir/count" 2>/dev/null || echo 0) + 1 ))
  echo "$n" > "$dir/count"
  echo "$n $2" >> "$dir/calls"
  read -r kind at < "$dir/plan" 2>/dev/null
  if [ "$n" = "${at:-}" ]; then
    case $kind in
      fail) echo "Error: NetworkManager did not answer." >&2; exit 1 ;;
      kill-before) pkill --ns $$ --nslist net -KILL -f -- "%(name)s"; exit 137 ;;
      kill-after) /usr/bin/nmcli.real "$@"; pkill --ns $$ --nslist net -KILL -f -- "%(name)s"; exit 137 ;;
      hold-kill-after) i=0; while [ ! -e "$dir/go" ] && [ $i -lt 6000 ]; do sleep 0.1; i=$((i+1)); done
        /usr/bin/nmcli.real "$@"; pkill --ns $$ --nslist net -KILL -f -- "%(name)s"; exit 137 ;;
      hold) i=0; while [ ! -e "$dir/go" ] && [ $i -lt 6000 ]; do sleep 0.1; i=$((i+1)); done ;;
    esac
  fi
fi
exec /usr/bin/nmcli.real "$@"
"""


def noisy_png(width, height):
    """A PNG of random pixels: as large as its pixels, since noise does not compress."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + random.randbytes(width * 3) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))


class TheWiFiConnection(OnboardingWorld):
    def setUp(self):
        super().setUp()
        self.faults = os.path.join(self.world.tmp, f"faults-{uuid.uuid4().hex}")
        os.makedirs(self.faults)
        w = self.world
        w.root("cp", "-p", "/usr/bin/nmcli", "/usr/bin/nmcli.real")
        w.run(["sh", "-c", "cat > /usr/bin/nmcli.faulty && chmod 755 /usr/bin/nmcli.faulty && "
                           "mv /usr/bin/nmcli.faulty /usr/bin/nmcli"],
              input=WRAPPER % {"dir": self.faults, "name": SCRIPT_NAME})
        self.addCleanup(lambda: w.root("mv", "/usr/bin/nmcli.real", "/usr/bin/nmcli"))
        self.addCleanup(lambda: open(os.path.join(self.faults, "go"), "w").close())

    # -- the faults -----------------------------------------------------------------------------

    def plan(self, kind=None, at=None):
        """The fault for the script's calls from now on, counted anew; none without a kind."""
        for name in ("count", "calls", "go"):
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(self.faults, name))
        with open(os.path.join(self.faults, "plan"), "w") as f:
            f.write(f"{kind} {at}\n" if kind else "")

    def calls(self):
        """The script's calls since the plan: (number, nmcli's verb)."""
        with contextlib.suppress(FileNotFoundError), open(os.path.join(self.faults, "calls")) as f:
            return [tuple(line.split(" ", 1)) for line in f.read().splitlines()]
        return []

    def release(self):
        open(os.path.join(self.faults, "go"), "w").close()

    # -- the state ------------------------------------------------------------------------------

    def ours(self):
        """The connections that read the program's files: (UUID, name, the files, autoconnect)."""
        found = []
        for u in self.world.connections("UUID"):
            # One field a call: nmcli writes a value's line breaks as they are.
            files = [self.world.nmcli_get(f, u, by="uuid")[0]
                     for f in ("802-1x.client-cert", "802-1x.private-key", "802-1x.ca-cert")]
            if any(f.startswith(self.certs() + "/") for f in files):
                [name] = self.world.nmcli_get("connection.id", u, by="uuid")
                [autoconnect] = self.world.nmcli_get("connection.autoconnect", u, by="uuid")
                found.append((u, name, files, autoconnect))
        return found

    def assert_stands(self, names, sets, label):
        """One of the program's connections stands, named one of `names`, autoconnect on, on the
        files of one of the enrollment directories `sets`, which exist and are a pair; answers it."""
        standing = [c for c in self.ours() if c[1] in names]
        self.assertEqual(len(standing), 1, f"{label}: {self.ours()}")
        uuid_, name, files, autoconnect = standing[0]
        self.assertEqual(autoconnect, "yes", label)
        directory = os.path.dirname(files[0])
        self.assertIn(directory, sets, label)
        self.assertEqual(files, [os.path.join(directory, n) for n in ("certificate.pem", "private.key", "ca-certificate.pem")])
        for f in files:
            self.assertTrue(os.path.isfile(f), f"{label}: {f}")
        self.assert_pair(directory)
        return standing[0]

    def profile_names(self, path=None):
        """The SSID that profile.json names, or one waiting in a set; None when there is none."""
        path = path or self.world.user.path(".config", "tessalyclient", "profile.json")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return json.load(f)["wiFi"]["ssid"]

    def assert_profile_follows(self, name, directory, label):
        """profile.json names the connection that stands, or the profile that names it waits in
        the set it reads, for the page to put in place."""
        self.assertIn(name, [self.profile_names(), self.profile_names(os.path.join(directory, "profile.json"))], label)

    def new_set(self):
        """A new enrollment's directory in certs/, as the page writes one: the user's, a real key
        and a certificate of the test CA, and the CA bundle; newer than every set before it."""
        directory = self.certs(str(uuid.uuid4()))
        scratch = os.path.join(self.world.tmp, "client-" + os.path.basename(directory))
        os.makedirs(scratch)
        cert, key = make_client_certificate(self.world.certs, scratch)
        os.makedirs(directory, mode=0o700)
        for source, name in ((cert, "certificate.pem"), (key, "private.key"), (self.world.certs.ca_cert, "ca-certificate.pem")):
            shutil.copyfile(source, os.path.join(directory, name))
            os.chmod(os.path.join(directory, name), 0o600)
        user = self.world.user
        for path in [directory] + [os.path.join(directory, n) for n in os.listdir(directory)]:
            os.chown(path, user.uid, user.gid)
        shutil.rmtree(scratch)
        # Sets are told apart by age; the clock's resolution is no guide between two quick ones.
        time.sleep(0.05)
        return directory

    # -- the script as the program runs it -------------------------------------------------------

    def recorded_script(self):
        with open(os.path.join(self.faults, "script"), "rb") as f:
            argv = f.read().decode().split("\0")[:-1]
        self.assertEqual(argv[:2], ["bash", "-c"])
        self.assertEqual(argv[3], SCRIPT_NAME)
        return argv

    def replay(self, argv, name, directory):
        """The program's script again, through pkexec as the user, for the SSID `name` on the set
        in `directory`: the call the program makes, with other values."""
        values = argv[4:]
        values[0:2] = [name, name]
        values[3:6] = [os.path.join(directory, n) for n in ("certificate.pem", "private.key", "ca-certificate.pem")]
        values[8] = directory
        values[9] = str(uuid.uuid4())
        # The profile waits beside the files, as the page writes it.
        values[11] = os.path.join(directory, "profile.json")
        with open(values[11], "w") as f:
            json.dump({"wiFi": {"ssid": name}}, f)
        os.chown(values[11], self.world.user.uid, self.world.user.gid)
        return self.world.pkexec("env", "DISPLAY=:0", *argv[:4], *values, timeout=180)

    def onboard(self, program, ssid="Quenby Staff"):
        self.service.answer = self.service.signed_answer(ssid=ssid)
        self.second_launch(self.world.enrollment_link(self.token()))
        self.wait_page(program, "Install Network Profile")
        program.click(".onboarding-action .btn-primary")
        self.wait_page(program, "Setup Complete")

    def start(self):
        program = self.desktop.start_program()
        program.page.wait("document.querySelector('.landing-container, .networks-container') !== null", START_TIMEOUT,
                          what="the first page")
        return program

    # -- the tests ------------------------------------------------------------------------------

    def test_no_failing_call_and_no_kill_leaves_it_half_replaced(self):
        program = self.start()
        self.plan()
        self.onboard(program)
        argv = self.recorded_script()
        program.stop()
        [(_, _, files, _)] = self.ours()
        current, name = os.path.dirname(files[0]), "Quenby Staff"

        # The calls of a replacement under another name, beside someone's connection of that name.
        other = {"Quenby Staff": "Quenby Guest", "Quenby Guest": "Quenby Staff"}
        self.world.add_eap_tls_connection(other[name])
        self.plan()
        directory = self.new_set()
        self.assertEqual(self.replay(argv, other[name], directory).returncode, 4)
        self.assert_stands([other[name]], [directory], "a clean replacement")
        current, name = directory, other[name]
        road = self.calls()
        changes = [int(n) for n, verb in road if verb in ("add", "modify", "delete", "up")]
        self.assertEqual([verb for _, verb in road if verb in ("add", "modify", "delete", "up")], ["modify", "delete", "up"])

        for at in range(1, len(road) + 1):
            for kind in ["fail", "kill-before"] + (["kill-after"] if at in changes else []):
                label = f"{kind} at call {at} ({road[at - 1][1]})"
                with self.subTest(label):
                    self.world.add_eap_tls_connection(other[name])
                    self.plan(kind, at)
                    directory = self.new_set()
                    self.replay(argv, other[name], directory)
                    uuid_, standing, files, _ = self.assert_stands([name, other[name]], [current, directory], label)
                    current, name = os.path.dirname(files[0]), standing
                    self.assert_profile_follows(name, current, label)

                    # The next enrollment ends clean: one connection of the program, on its set
                    # alone, and no other of its name.
                    self.plan()
                    directory = self.new_set()
                    r = self.replay(argv, name, directory)
                    self.assertEqual(r.returncode, 4, f"{label}, then: {r.stderr}")
                    self.assert_stands([name], [directory], f"{label}, then")
                    self.assertEqual(len(self.ours()), 1, label)
                    self.assertEqual(self.connection_names().count(name), 1, label)
                    self.assertEqual(os.listdir(self.certs()), [os.path.basename(directory)], label)
                    self.assertEqual(self.profile_names(), name, label)
                    self.assertFalse(os.path.exists(os.path.join(directory, "profile.json")), label)
                    current = directory
                    for u in self.world.connections("UUID"):
                        if u not in [c[0] for c in self.ours()]:
                            self.world.root("nmcli", "connection", "delete", "uuid", u)

        # And the program's own next enrollment works on what the faults left.
        program = self.start()
        self.plan()
        self.onboard(program, ssid="Quenby Staff")
        [(_, name, files, _)] = self.ours()
        self.assertEqual(name, "Quenby Staff")
        self.assertEqual(os.listdir(self.certs()), [os.path.basename(os.path.dirname(files[0]))])

    def test_a_link_handed_over_while_configuring_waits_for_the_running_script(self):
        program = self.start()
        self.plan("hold", 1)
        self.service.answer = self.service.signed_answer(ssid="Quenby Staff")
        self.second_launch(self.world.enrollment_link(self.token()))
        self.wait_page(program, "Install Network Profile")
        program.click(".onboarding-action .btn-primary")
        self.wait_page(program, "Configuring WiFi...")
        wait_for(lambda: self.calls(), STEP_TIMEOUT, what="the first script to hold")
        asked = len(self.world.pkexec_requests())

        # A second link for another network, through to its own configuring page.
        self.service.answer = self.service.signed_answer(ssid="Quenby Guest")
        self.second_launch(self.world.enrollment_link(self.token()))
        page = self.wait_page(program, "Install Network Profile")
        self.assertIn("Quenby Guest", page["message"])
        program.click(".onboarding-action .btn-primary")
        self.wait_page(program, "Configuring WiFi...")
        time.sleep(2)
        # The second waits for the first: no second prompt, no second script.
        self.assertEqual(len(self.world.pkexec_requests()), asked)

        self.release()
        wait_for(lambda: len(self.world.pkexec_requests()) == asked + 1 and [c[1] for c in self.ours()] == ["Quenby Guest"],
                 120, what="the second script to replace the first one's connection")
        self.wait_page(program, "Setup Complete")
        wait_for(lambda: os.path.exists(self.world.user.path(".config", "tessalyclient", "profile.json")), STEP_TIMEOUT,
                 what="profile.json")
        [(_, _, files, _)] = self.ours()
        self.assert_pair(os.path.dirname(files[0]))
        wait_for(lambda: os.listdir(self.certs()) == [os.path.basename(os.path.dirname(files[0]))], STEP_TIMEOUT,
                 what="certs/ to hold the standing set alone")
        with open(self.world.user.path(".config", "tessalyclient", "profile.json")) as f:
            self.assertEqual(json.load(f)["wiFi"]["ssid"], "Quenby Guest")

    def test_what_a_killed_program_and_script_left_goes_with_the_next_enrollment(self):
        program = self.start()
        self.plan()
        self.onboard(program)
        [(_, _, files, _)] = self.ours()
        installed = os.path.dirname(files[0])

        # The program and its script die while it configures; the new set stays behind.
        self.plan("kill-before", 1)
        self.service.answer = self.service.signed_answer(ssid="Quenby Staff")
        self.second_launch(self.world.enrollment_link(self.token()))
        self.wait_page(program, "Install Network Profile")
        program.click(".onboarding-action .btn-primary")
        wait_for(lambda: self.calls(), STEP_TIMEOUT, what="the script to run")
        program.proc.kill()
        stop_process(program.proc)
        wait_for(lambda: len(os.listdir(self.certs())) == 2, STEP_TIMEOUT, what="the abandoned set")
        abandoned = [self.certs(n) for n in os.listdir(self.certs()) if self.certs(n) != installed]
        self.assert_stands(["Quenby Staff"], [installed], "after the kill")

        program = self.start()
        self.plan()
        self.onboard(program)
        [(_, _, files, _)] = self.ours()
        self.assertEqual(os.listdir(self.certs()), [os.path.basename(os.path.dirname(files[0]))])
        self.assertFalse(os.path.exists(abandoned[0]))


    def test_no_other_user_can_hold_the_lock(self):
        w = self.world
        # What an older version may have left: a lock that anyone may open, in a directory anyone may enter.
        w.root("rm", "-rf", "/run/tessalyclient")
        w.root("mkdir", "-m", "755", "/run/tessalyclient")
        w.root("sh", "-c", "umask 0; : > /run/tessalyclient/connection.lock")
        program = self.start()
        self.plan()
        self.onboard(program)
        self.assertEqual(w.root("stat", "-c", "%a %U", "/run/tessalyclient").split(), ["700", "root"])
        r = w.run(["flock", "-n", "-x", "/run/tessalyclient/connection.lock", "true"], user=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Permission denied", r.stderr)

    def test_the_profile_names_the_connection_that_stands_whatever_ends_while_configuring(self):
        from test_page_reload import LOADED_AGAIN, end_the_web_process
        profile = self.world.user.path(".config", "tessalyclient", "profile.json")

        def configure(program, ssid, kind, at):
            self.plan(kind, at)
            self.service.answer = self.service.signed_answer(ssid=ssid)
            self.second_launch(self.world.enrollment_link(self.token()))
            self.wait_page(program, "Install Network Profile")
            program.click(".onboarding-action .btn-primary")
            wait_for(lambda: len(self.calls()) >= at, STEP_TIMEOUT, what=f"the script to reach call {at}")

        # A first enrollment: the page's web process ends while the script runs; the page that
        # comes back saves nothing, yet the profile stands with the connection.
        program = self.start()
        configure(program, "Quenby Staff", "hold", 1)
        end_the_web_process(program, program.page)
        program.stdout.wait_line(LOADED_AGAIN)
        self.release()
        wait_for(lambda: [c[1] for c in self.ours()] == ["Quenby Staff"] and self.profile_names() == "Quenby Staff",
                 STEP_TIMEOUT, what="the connection and its profile")

        # Another network: the program ends while its script runs, which goes on to its end.
        program.stop()
        program = self.start()
        configure(program, "Quenby Guest", "hold", 1)
        stop_process(program.proc)
        self.release()
        wait_for(lambda: [c[1] for c in self.ours()] == ["Quenby Guest"] and self.profile_names() == "Quenby Guest",
                 STEP_TIMEOUT, what="the connection and its profile")

        # And a third: the program ends, and its script is killed right after the connection took
        # the new set, before the profile moved. The next start puts it in place.
        program = self.start()
        configure(program, "Quenby Lab", "hold-kill-after", 4)
        self.assertEqual(self.calls()[3][1], "modify")
        stop_process(program.proc)
        self.release()
        wait_for(lambda: [c[1] for c in self.ours()] == ["Quenby Lab"], STEP_TIMEOUT, what="the changed connection")
        [(_, _, files, _)] = self.ours()
        self.assertEqual(self.profile_names(), "Quenby Guest")
        self.assertEqual(self.profile_names(os.path.join(os.path.dirname(files[0]), "profile.json")), "Quenby Lab")
        self.plan()
        program = self.start()
        wait_for(lambda: self.profile_names() == "Quenby Lab", STEP_TIMEOUT, what="the profile to follow the connection")
        program.page.wait("document.body.innerText.includes('Quenby Lab')", STEP_TIMEOUT, what="the profile shown")


class AFullDisk(OnboardingWorld):
    """A disk that is full when the new profile is written: the page says so before anything
    else changes, and the profile and the connection that were there stand, whole."""

    def test_a_profile_that_cannot_be_written_is_a_failure_and_the_old_one_stays_whole(self):
        w = self.world
        data = w.user.config_dir()
        os.makedirs(data)
        # A small disk of its own for the program's directory, seen inside the world only: the
        # test looks at it from inside too.
        w.root("mount", "-t", "tmpfs", "-o", f"size=2m,mode=700,uid={w.user.uid},gid={w.user.gid}", "tmpfs", data)
        self.addCleanup(lambda: w.root("umount", "-l", data))
        profile = os.path.join(data, "profile.json")
        exists = lambda path: w.run(["test", "-e", path]).returncode == 0
        program = self.desktop.start_program()
        program.page.wait("document.querySelector('.landing-container') !== null", START_TIMEOUT, what="the landing page")
        self.second_launch(w.enrollment_link(self.token()))
        self.wait_page(program, "Install Network Profile")
        program.click(".onboarding-action .btn-primary")
        self.wait_page(program, "Setup Complete")
        wait_for(lambda: exists(profile), STEP_TIMEOUT, what="profile.json")
        before = w.read_file(profile)

        # A new answer with a logo of some hundred kilobytes, and a disk that then holds less than
        # the profile with it.
        logo = "data:image/png;base64," + base64.b64encode(noisy_png(200, 170)).decode()
        self.service.answer = self.service.signed_answer(ssid="Quenby Guest", logo=logo)
        self.second_launch(w.enrollment_link(self.token()))
        self.wait_page(program, "Install Network Profile")
        free, size = map(int, w.root("stat", "-f", "-c", "%a %S", data).split())
        w.run(["dd", "if=/dev/zero", f"of={data}/filler", f"bs={size}", f"count={free - 96 * 1024 // size}"], timeout=60)
        program.click(".onboarding-action .btn-primary")
        page = self.wait_page(program, "Enrollment Failed", 120)
        self.assertRegex(page["message"], r"^Failed to save network profile: .*No space left on device")
        self.assertEqual(w.read_file(profile), before)
        self.assertEqual([n for n in w.root("ls", "-A", data).split() if n.startswith(".")], [])
        self.assertEqual(self.connection_names(), ["Quenby Staff"])
        self.assertEqual(len(w.root("ls", "-A", f"{data}/certs").split()), 1)

        # Room again: the next start shows the profile that was kept, and an enrollment works.
        w.root("rm", f"{data}/filler")
        program.stop()
        program = self.desktop.start_program()
        program.page.wait("document.querySelector('.networks-container') !== null && "
                          "document.body.innerText.includes('Quenby Wi-Fi')", START_TIMEOUT, what="the kept profile")
        self.second_launch(w.enrollment_link(self.token()))
        self.wait_page(program, "Install Network Profile")
        program.click(".onboarding-action .btn-primary")
        self.wait_page(program, "Setup Complete")
        wait_for(lambda: json.loads(w.read_file(profile))["wiFi"]["ssid"] == "Quenby Guest", STEP_TIMEOUT,
                 what="the new profile")


if __name__ == "__main__":
    unittest.main()
