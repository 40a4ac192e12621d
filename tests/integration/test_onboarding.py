"""Onboarding end to end: the real program as an unprivileged user under Xvfb, a link at first
launch or through a second launch, the four pages, a local enrollment service that signs the real
certificate request with a test CA, the real pkexec with polkitd, NetworkManager and nmcli, all in
the private world of privileged.py. One world serves every test here; each test starts from a clean
slate (no program, no files of the program, no connection, polkit saying YES).

Set TESSALY_SCREENSHOTS to a directory to keep a screenshot of each onboarding page."""

import base64
import contextlib
import functools
import glob
import json
import os
import re
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import uuid
import zlib

import harness
import privileged
from harness import wait_for
from privileged import TEST_HOST, HttpsServer, World, check_left_nothing, host_state, skip_unless_namespaces

V4_UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
# First start of WebKit on a busy machine can take long; every wait here is bounded.
START_TIMEOUT = 120
STEP_TIMEOUT = 60


def png(width, height, rgb):
    """A PNG of one colour, made here so that the tests need no image library."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = b"\0" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


# An organisation's logo, in its own colours. A data address: inside the world WebKit's sandboxed
# network process does not see the world's /etc/hosts, so it cannot reach the test server by its
# name (the host's HTTP client can).
LOGO = png(217, 120, (0x2f, 0x85, 0x5a))
LOGO_URL = "data:image/png;base64," + base64.b64encode(LOGO).decode()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_token(email, **claims):
    """A JSON Web Token as the enrollment service issues it; the client reads only the e-mail."""
    header = b64url(json.dumps({"alg": "RS256", "typ": "JWT"}).encode())
    payload = b64url(json.dumps({"email": email, "jti": uuid.uuid4().hex, **claims}).encode())
    return f"{header}.{payload}.{b64url(os.urandom(32))}"


# Here a failing openssl is a fault of what the program sent: a test failure.
openssl = functools.partial(privileged.openssl, error=AssertionError)


class EnrollmentService:
    """The organisation's enrollment service as the tests play it, on the world's HTTPS server.
    `answer(request)` gives (status, body, headers); `signed_answer` signs the request's CSR with
    the test CA. `hold()` keeps the next answers back until the returned event is set (bounded).
    The requests are those the world's HTTPS server records."""

    def __init__(self, world):
        self.world = world
        self.dir = tempfile.mkdtemp(prefix="enrollment-", dir=world.tmp)
        self.sent = {}  # the answers' bodies by request path
        self.answer = self.signed_answer()
        self._held = None
        world.https.route(HttpsServer.ENROLL_PATH.rstrip("/"), self._enroll)

    def hold(self):
        self._held = threading.Event()
        return self._held

    def _enroll(self, request):
        held = self._held
        if held is not None:
            held.wait(120)
        return self.answer(request)

    def wait_request(self, token, timeout=START_TIMEOUT):
        return self.world.https.wait_request(lambda r: r.path.endswith(token), timeout)

    def sign(self, request):
        """The client certificate for the request's CSR, signed by the test CA (PEM)."""
        der = os.path.join(self.dir, f"{uuid.uuid4().hex}.der")
        with open(der, "wb") as f:
            f.write(base64.b64decode(request.json()["csr"], validate=True))
        return openssl("x509", "-req", "-inform", "DER", "-in", der, "-CA", self.world.certs.ca_cert,
                       "-CAkey", self.world.certs.ca_key, "-set_serial", str(int(time.time() * 1000)),
                       "-days", "30", "-copy_extensions", "copy")

    def nac(self, signed_cert, **over):
        with open(self.world.certs.ca_cert) as f:
            ca = f.read()
        nac = {"ssid": "Quenby Staff", "identity": "ann@quenby.example", "name": "Quenby Wi-Fi",
               "signed_cert": signed_cert, "nac_server_cert": ca + "\n", "additional_cacerts": [],
               "eap_type": "wpa2", "cert_expire_time": 30, "enable_telemetry": False,
               "logo": LOGO_URL}
        nac.update(over)
        return {k: v for k, v in nac.items() if v is not None}

    def signed_answer(self, top=None, **nac_over):
        def answer(request):
            over = dict(nac_over)
            signed = over.pop("signed_cert") if "signed_cert" in over else self.sign(request)
            body = {"org_id": "org-7", "org_name": "Quenby", "nac": self.nac(signed, **over)}
            body.update(top or {})
            self.sent[request.path] = body
            return 200, json.dumps({k: v for k, v in body.items() if v is not None}).encode(), \
                [("Content-Type", "application/json")]
        return answer

    def raw_answer(self, edit, **nac_over):
        """A signed answer whose JSON text `edit` rewrites (bytes to bytes) before it is sent."""
        signed = self.signed_answer(**nac_over)

        def answer(request):
            status, body, headers = signed(request)
            return status, edit(body), headers
        return answer

    @staticmethod
    def fixed(status, body, content_type="application/json"):
        return lambda request: (status, body, [("Content-Type", content_type)])


# What a page shows: its container's class and its heading and message texts.
PAGE = """(() => {
  const page = document.querySelector('.page-transition > *');
  if (!page) return null;
  const text = (s) => { const e = page.querySelector(s); return e ? e.textContent : null; };
  return { page: page.className, heading: text('h1, h2'), message: text('p') };
})()"""

# Notes every heading the page shows from now on, in order.
RECORD_HEADINGS = """(() => {
  if (!window.__headings) {
    window.__headings = [];
    const note = () => {
      const h = document.querySelector('.page-transition > * h1, .page-transition > * h2');
      const text = h ? h.textContent : null;
      if (text && window.__headings[window.__headings.length - 1] !== text) window.__headings.push(text);
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  }
  return true;
})()"""


class OnboardingWorld(unittest.TestCase):
    """Shared by the onboarding tests (also those of the look): one world with its enrollment
    service, and the helpers; it has no tests of its own."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        skip_unless_namespaces()
        cls.before = host_state()
        cls.world = World()
        cls.world.start()
        cls.addClassCleanup(cls._end_world)
        cls.service = EnrollmentService(cls.world)
        cls.shots = os.environ.get("TESSALY_SCREENSHOTS")

    @classmethod
    def _end_world(cls):
        cls.world.stop()
        check_left_nothing(cls.world, cls.before)

    def setUp(self):
        super().setUp()
        world = self.world
        world.polkit("YES")
        for uuid_ in self.world.connections("UUID"):
            world.root("nmcli", "connection", "delete", "uuid", uuid_)
        world.root("rm", "-rf", world.user.path(".config"))
        self.service.answer = self.service.signed_answer()
        self.service._held = None
        self.tokens = []
        self.desktop = world.desktop()
        self.addCleanup(self._end_desktop)

    def _end_desktop(self):
        self.desktop.stop()
        self.world.desktops.remove(self.desktop)

    # -- helpers ------------------------------------------------------------------------------

    def token(self, email="ann@quenby.example"):
        token = make_token(email)
        self.tokens.append(token)
        return token

    def second_launch(self, link):
        r = self.desktop.run([os.path.abspath(harness.BIN), link], timeout=STEP_TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)

    def wait_page(self, program, heading, timeout=STEP_TIMEOUT):
        return program.page.wait(f"(() => {{ const p = {PAGE}; return p && p.heading === {json.dumps(heading)} ? p : null; }})()",
                                 timeout, what=f"the page headed {heading!r}")

    def screenshot(self, program, name):
        if not self.shots:
            return
        os.makedirs(self.shots, exist_ok=True)
        # Fonts and images settle before the picture is taken.
        program.page.wait("document.fonts.ready.then(() => [...document.images].every((i) => i.complete))",
                          what="fonts and images")
        time.sleep(0.5)
        full = self.desktop.screenshot(os.path.join(self.world.tmp, f"{name}.png"))
        info = self.desktop.window_info(program.window or program.find_window())
        x, y = info["Absolute upper-left X"], info["Absolute upper-left Y"]
        subprocess.run(["convert", full, "-crop", f"{info['Width']}x{info['Height']}+{x}+{y}", "+repage",
                        os.path.join(self.shots, f"{name}.png")], check=True, timeout=60)

    def logs(self):
        text = ""
        for path in sorted(glob.glob(self.world.user.path(".config", "tessalyclient", "logs", "logs_*.txt"))):
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def assert_in_order(self, lines, text):
        at = 0
        for line in lines:
            found = re.compile(r"^\[\d\d:\d\d:\d\d\]" + re.escape(line) + "$", re.M).search(text, at)
            self.assertIsNotNone(found, f"{line!r} (in order) in the log:\n{text[-3000:]}")
            at = found.end()

    def assert_no_token_anywhere(self, *programs):
        outputs = [self.logs()] + [p.stdout.text() + p.stderr.text() for p in programs]
        for token in self.tokens:
            for output in outputs:
                self.assertNotIn(token, output)
                self.assertNotIn(token.split(".")[1], output)

    def connection_names(self):
        """NetworkManager's stored connections by name; a name may hold a line break."""
        return [name for u in self.world.connections("UUID")
                for name in self.world.nmcli_get("connection.id", u, by="uuid")]

    @contextlib.contextmanager
    def held_connection_add(self):
        """nmcli holds before it adds a connection until the test calls the function this yields
        (or the block ends), so that the configuring page stays while the test looks at it. The
        wrapper gives up after ten minutes, so that nothing waits for ever."""
        w = self.world
        go = os.path.join(w.tmp, f"nmcli-go-{uuid.uuid4().hex}")
        w.root("cp", "-p", "/usr/bin/nmcli", "/usr/bin/nmcli.real")
        wrapper = (f'#!/bin/sh\nif [ "$2" = add ]; then i=0; while [ ! -e "{go}" ] && [ $i -lt 6000 ]; do '
                   f'sleep 0.1; i=$((i+1)); done; fi\nexec /usr/bin/nmcli.real "$@"\n')
        w.run(["sh", "-c", "cat > /usr/bin/nmcli.slow && chmod 755 /usr/bin/nmcli.slow && "
                           "mv /usr/bin/nmcli.slow /usr/bin/nmcli"], input=wrapper)
        release = lambda: open(go, "w").close()
        try:
            yield release
        finally:
            release()
            w.root("mv", "/usr/bin/nmcli.real", "/usr/bin/nmcli")

    def certs(self, *parts):
        return self.world.user.path(".config", "tessalyclient", "certs", *parts)

    def enrollment_set(self, connection):
        """The directory of the files the connection reads: its enrollment's own, in certs/, whose
        names are the connection's three files."""
        files = self.world.nmcli_get("802-1x.client-cert,802-1x.private-key,802-1x.ca-cert", connection)
        directory = os.path.dirname(files[0])
        self.assertEqual(os.path.dirname(directory), self.certs())
        self.assertEqual(files, [os.path.join(directory, name) for name in ("certificate.pem", "private.key", "ca-certificate.pem")])
        return directory

    def assert_pair(self, directory):
        """The key in the directory is its certificate's."""
        self.assertEqual(openssl("pkey", "-in", os.path.join(directory, "private.key"), "-pubout"),
                         openssl("x509", "-in", os.path.join(directory, "certificate.pem"), "-noout", "-pubkey"))


class Onboarding(OnboardingWorld):
    # -- the road -----------------------------------------------------------------------------

    def test_a_link_at_first_launch_leaves_the_connection_the_three_files_and_the_profile(self):
        token = self.token()
        held = self.service.hold()
        program = self.desktop.start_program(self.world.enrollment_link(token))
        request = self.service.wait_request(token)

        # Step 1 shows while the service holds its answer back.
        page = self.wait_page(program, "Downloading Network Profile", START_TIMEOUT)
        self.assertEqual(page["page"], "onboarding-container downloading-container")
        self.assertEqual(page["message"], "Please wait...")
        program.page.evaluate(RECORD_HEADINGS)
        self.screenshot(program, "1-downloading")
        held.set()

        # The request: the address of the link, device_id and a DER request for the address.
        self.assertEqual((request.method, request.path, request.headers["content-type"]),
                         ("POST", HttpsServer.ENROLL_PATH + token, "application/json"))
        body = request.json()
        self.assertEqual(list(body), ["device_id", "csr"])
        device_id = body["device_id"]
        self.assertRegex(device_id, V4_UUID)
        csr = os.path.join(self.service.dir, "road.der")
        with open(csr, "wb") as f:
            f.write(base64.b64decode(body["csr"], validate=True))
        text = openssl("req", "-inform", "DER", "-in", csr, "-noout", "-text", "-verify")
        self.assertIn("Subject: O = Quenby, CN = ann@quenby.example, OU = Quenby, C = US", text)
        self.assertRegex(text, rf"X509v3 Subject Alternative Name: *\n *DNS:{device_id}\n")
        self.assertIn("Signature Algorithm: sha256WithRSAEncryption", text)

        page = self.wait_page(program, "Install Network Profile")
        self.assertEqual(page["message"], "Install the network profile to connect to Quenby Staff from Quenby.")
        self.assertEqual(program.page.wait("document.querySelector('.onboarding-logo-image.custom-logo')?.naturalWidth"), 217)
        self.screenshot(program, "2-install")

        with self.held_connection_add() as release:
            program.click(".onboarding-action .btn-primary")
            page = self.wait_page(program, "Configuring WiFi...")
            self.assertEqual(page["page"], "onboarding-container enrolling-container")
            self.screenshot(program, "3-configuring")
            release()
            page = self.wait_page(program, "Setup Complete")
        self.assertEqual(page["message"], "Your device has been successfully configured.")
        self.screenshot(program, "4-complete")
        self.assertEqual(program.page.evaluate("window.__headings"),
                         ["Downloading Network Profile", "Install Network Profile", "Configuring WiFi...", "Setup Complete"])
        self.assertEqual([(q["user"], q["program"]) for q in self.world.pkexec_requests()][-1:],
                         [("tessaly-test", "/usr/bin/env")])

        # NetworkManager's connection, named after the SSID, read back as root.
        self.assertEqual(self.connection_names(), ["Quenby Staff"])
        expected = {
            "connection.id": "Quenby Staff",
            "connection.type": "802-11-wireless",
            "connection.autoconnect": "yes",
            "802-11-wireless.ssid": "Quenby Staff",
            "802-11-wireless-security.key-mgmt": "wpa-eap",
            "802-11-wireless-security.proto": "rsn",
            "802-11-wireless-security.pmf": "1",
            "802-1x.eap": "tls",
            "802-1x.identity": "ann@quenby.example",
            "802-1x.private-key-password-flags": "4",
            "802-1x.system-ca-certs": "no",
        }
        self.assertEqual({name: self.world.nmcli_get(name, "Quenby Staff")[0] for name in expected}, expected)

        # The three files in their enrollment's directory, the only one in certs/, the key its
        # owner's alone; the working directory is gone.
        enrolled = self.enrollment_set("Quenby Staff")
        self.assertEqual(os.listdir(self.certs()), [os.path.basename(enrolled)])
        signed = self.service.sent[request.path]["nac"]["signed_cert"]
        self.assertEqual(os.stat(os.path.join(enrolled, "private.key")).st_mode & 0o777, 0o600)
        for name in ("certificate.pem", "ca-certificate.pem"):
            self.assertEqual(os.stat(os.path.join(enrolled, name)).st_mode & 0o077, 0, name)
        with open(self.world.certs.ca_cert) as ca, open(os.path.join(enrolled, "ca-certificate.pem")) as bundle:
            self.assertEqual(bundle.read(), ca.read().strip())
        with open(os.path.join(enrolled, "certificate.pem")) as f:
            self.assertEqual(f.read(), signed)
        self.assert_pair(enrolled)
        for name in os.listdir(enrolled):
            self.assertEqual(os.stat(os.path.join(enrolled, name)).st_uid, self.world.user.uid, name)
        self.assertFalse(os.path.exists(self.world.user.path(".config", "tessalyclient", "temp")))

        # profile.json names the UUID that the certificate names.
        with open(self.world.user.path(".config", "tessalyclient", "profile.json")) as f:
            profile = json.load(f)
        self.assertEqual(list(profile), ["uuid", "orgId", "orgName", "identity", "name", "expiredOn", "lastUpdatedOn",
                                         "wiFi", "telemetryEnabled", "logo"])
        self.assertEqual(profile["uuid"], device_id)
        self.assertEqual({k: profile[k] for k in ("orgId", "orgName", "identity", "name", "wiFi", "telemetryEnabled")},
                         {"orgId": "org-7", "orgName": "Quenby", "identity": "ann@quenby.example", "name": "Quenby Wi-Fi",
                          "wiFi": {"ssid": "Quenby Staff", "authType": "WPA2"}, "telemetryEnabled": False})
        self.assertEqual(profile["expiredOn"], time.strftime("%b %-d, %Y", time.localtime(time.time() + 30 * 86400)))
        self.assertRegex(profile["lastUpdatedOn"], r"^[A-Z][a-z]{2} \d{1,2}, \d{4}, \d{1,2}:\d\d [AP]M$")

        # The road in the day's log, and the token nowhere.
        self.assert_in_order([
            "[INFO] Generating 2048-bit RSA key pair...",
            "[INFO] Generating CSR with SubjectAltName extension...",
            "[INFO] CSR generated successfully (base64 DER format)",
            "[INFO] Configuring WiFi with single sudo prompt using script...",
            "[INFO] WiFi profile created (network not in range, will auto-connect)",
            "[SYSTEM] Profile installed: Quenby Wi-Fi",
        ], self.logs())
        self.assertNotIn("[ERROR]", self.logs())

        program.click(".onboarding-action .btn-primary")
        program.page.wait("document.querySelector('.page-transition > .networks-container') !== null"
                          " && document.body.innerText.includes('Quenby Wi-Fi')", what="the Network Profiles page")
        self.screenshot(program, "6-network-profiles")
        self.assert_no_token_anywhere(program)

    def test_a_link_through_a_second_launch_runs_the_onboarding_in_the_running_copy(self):
        program = self.desktop.start_program()
        program.page.wait("document.querySelector('.landing-container') !== null", START_TIMEOUT, what="the landing page")
        # A connection of that name from before: the script replaces it.
        self.world.add_eap_tls_connection("Quenby Staff", ssid="Old Network")
        [old] = self.world.connections("UUID")
        token = self.token()
        self.second_launch(self.world.enrollment_link(token))
        masked = f"tessalyclient://{TEST_HOST}{HttpsServer.ENROLL_PATH}***"
        program.stdout.wait_line(r"^Processing deep link from new instance: " + re.escape(masked) + "$")
        self.wait_page(program, "Install Network Profile")
        program.click(".onboarding-action .btn-primary")
        self.wait_page(program, "Setup Complete")
        self.assertEqual(self.connection_names(), ["Quenby Staff"])
        self.assertNotEqual(self.world.connections("UUID"), [old])
        self.assertEqual(self.world.nmcli_get("802-11-wireless.ssid", "Quenby Staff"), ["Quenby Staff"])
        self.assertEqual(len([r for r in self.world.https.requests if r.path.endswith(token)]), 1)
        self.assert_no_token_anywhere(program)

    # -- what goes wrong ----------------------------------------------------------------------

    def test_failures_show_the_error_page_with_their_message_and_a_hostile_ssid_runs_nothing(self):
        # At most 32 bytes, as an SSID is; were it run, "X" would appear in the script's directory.
        hostile = 'Q"5\'G $(touch X)`touch X`\n\\ $H'
        self.assertLessEqual(len(hostile.encode()), 32)
        service = self.service
        cases = [
            dict(name="status 403 with a body", answer=service.fixed(403, b'{"error":"token expired"}'),
                 shown="Enrollment failed: 403 Forbidden",
                 lines=['[ERROR] Enrollment failed: 403 - {"error":"token expired"}',
                        "[ERROR] Enrollment failed: Enrollment failed: 403 Forbidden"]),
            dict(name="a body that is not JSON", answer=service.fixed(200, b"<html>maintenance</html>", "text/html"),
                 shown=re.compile(r"^JSON Parse error: "), lines=[]),
            dict(name="an answer without nac", answer=service.fixed(200, b'{"org_id":"org-7","org_name":"Quenby"}'),
                 install="Install the network profile to connect to Network from Quenby.",
                 shown="Signed certificate not found in user data",
                 lines=["[ERROR] Error message: Signed certificate not found in user data"]),
            dict(name="an answer without nac_server_cert", answer=service.signed_answer(nac_server_cert=None),
                 install="Install the network profile to connect to Quenby Staff from Quenby.",
                 shown="WiFi configuration failed",
                 lines=["[ERROR] [WiFiService] NAC server certificate (nac_server_cert) not found in user data",
                        "[ERROR] WiFi configuration failed"]),
            dict(name="polkit refusing", answer=service.signed_answer(), polkit="NO",
                 install="Install the network profile to connect to Quenby Staff from Quenby.",
                 shown="Not authorized", root=True,
                 lines=["[ERROR] Failed to execute privileged command: bash - Error: Not authorized",
                        "[ERROR] ❌ Script execution threw exception: Error: Not authorized",
                        "[ERROR] WiFi configuration failed: Not authorized"]),
            dict(name="a hostile SSID", answer=service.signed_answer(ssid=hostile),
                 install=f"Install the network profile to connect to {hostile} from Quenby.", root=True,
                 complete=True, lines=["[INFO] WiFi profile created (network not in range, will auto-connect)"]),
        ]
        program = self.desktop.start_program()
        program.page.wait("document.querySelector('.landing-container') !== null", START_TIMEOUT, what="the landing page")
        for case in cases:
            with self.subTest(case["name"]):
                self.world.polkit(case.get("polkit", "YES"))
                service.answer = case["answer"]
                asked = len(self.world.pkexec_requests())
                logged = len(self.logs())
                token = self.token()
                self.second_launch(self.world.enrollment_link(token))
                service.wait_request(token, STEP_TIMEOUT)
                if "install" in case:
                    page = self.wait_page(program, "Install Network Profile")
                    self.assertEqual(page["message"], case["install"])
                    program.click(".onboarding-action .btn-primary")
                if case.get("complete"):
                    self.wait_page(program, "Setup Complete")
                else:
                    page = self.wait_page(program, "Enrollment Failed")
                    self.assertEqual(page["page"], "error-container")
                    if isinstance(case["shown"], str):
                        self.assertEqual(page["message"], case["shown"])
                    else:
                        self.assertRegex(page["message"], case["shown"])
                    if case["name"] == "polkit refusing":
                        self.screenshot(program, "5-error-not-authorized")
                # Only the polkit and hostile cases get as far as the root script.
                self.assertEqual(len(self.world.pkexec_requests()) - asked, 1 if case.get("root") else 0)
                wait_for(lambda: all(l in self.logs()[logged:] for l in case["lines"]), 60,
                         what=f"the log lines {case['lines']}")
                self.assert_in_order(case["lines"], self.logs()[logged:])
        # The hostile SSID reached nmcli whole, as name and SSID, and ran nothing.
        self.assertEqual(self.connection_names(), [hostile])
        self.assertEqual((self.world.nmcli_get("connection.id", hostile),
                          self.world.nmcli_get("802-11-wireless.ssid", hostile)), ([hostile], [hostile]))
        for directory in ("/root", "/", self.world.user.home):
            self.assertEqual(self.world.run(["test", "-e", os.path.join(directory, "X")]).returncode, 1, directory)
        with open(self.world.user.path(".config", "tessalyclient", "profile.json")) as f:
            self.assertEqual(json.load(f)["wiFi"]["ssid"], hostile)
        self.assert_no_token_anywhere(program)


if __name__ == "__main__":
    unittest.main()
