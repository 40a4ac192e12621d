"""The private world the onboarding and uninstall tests stand on: real pkexec, polkitd,
NetworkManager, dpkg and apt, inside a namespace that leaves the machine as it was."""

import os
import subprocess
import time

from privileged import PACKAGE, TEST_HOST, WorldTestCase, build_package, make_client_certificate, processes_in

# The root script's shape: every outside value as a positional argument.
WIFI_SCRIPT = (
    'nmcli connection delete "$1" 2>/dev/null; '
    'nmcli connection add type wifi con-name "$1" ssid "$2" wifi-sec.key-mgmt wpa-eap wifi-sec.proto rsn '
    'wifi-sec.pmf 1 802-1x.eap tls 802-1x.identity "$3" 802-1x.client-cert "$4" 802-1x.private-key "$5" '
    '802-1x.private-key-password-flags 4 802-1x.ca-cert "$6" 802-1x.system-ca-certs false || exit $?; '
    'nmcli connection up "$1" || exit $?; '
    'echo "WiFi configuration completed successfully"')


class ThePrivilegedWorld(WorldTestCase):
    def test_polkit_answers_pkexec_for_the_test_user_as_the_rule_says(self):
        self.assertNotEqual(self.world.run(["id", "-u"], user=True).stdout.strip(), "0")
        # YES: root runs the command without a prompt (there is no agent and no terminal).
        r = self.world.pkexec("env", "DISPLAY=:0", "id", "-u")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "0\n", ""))
        # NO: pkexec's own refusal.
        self.world.polkit("NO")
        r = self.world.pkexec("env", "DISPLAY=:0", "id", "-u")
        self.assertEqual(r.returncode, 127)
        self.assertEqual(r.stdout, "")
        self.assertIn("Error executing command as another user: Not authorized", r.stderr)
        self.world.polkit("YES")
        self.assertEqual(self.world.pkexec("id", "-u").stdout, "0\n")
        self.assertEqual([(q["user"], q["program"], q["command_line"]) for q in self.world.pkexec_requests()],
                         [("tessaly-test", "/usr/bin/env", "/usr/bin/env DISPLAY=:0 id -u")] * 2
                         + [("tessaly-test", "/usr/bin/id", "/usr/bin/id -u")])

    def test_the_root_wifi_script_adds_the_connection_and_fails_to_activate_it(self):
        cert, key = make_client_certificate(self.world.certs, self.world.tmp)
        # Were any of it expanded, the stored name would differ.
        hostile = 'O "5G" $(echo x)`id`; \\\'*'
        r = self.world.pkexec("env", "DISPLAY=:0", "bash", "-c", WIFI_SCRIPT, "bash", hostile, hostile,
                              "user@example.com", cert, key, self.world.certs.ca_cert)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("successfully added", r.stdout)
        self.assertIn("Connection activation failed: ", r.stderr)
        self.assertEqual(self.world.connections(), [hostile])
        fields = "connection.id,802-11-wireless.ssid,802-11-wireless-security.key-mgmt,802-1x.eap,802-1x.client-cert"
        self.assertEqual(self.world.nmcli_get(fields, hostile), [hostile, hostile, "wpa-eap", "tls", cert])
        # The keyfile lives on the world's tmpfs, not in the machine's directory.
        stored = self.world.root("ls", "-1", "/etc/NetworkManager/system-connections").splitlines()
        self.assertEqual(len(stored), 1)
        self.assertEqual(os.listdir("/etc/NetworkManager/system-connections"), [])
        # A second run replaces the connection of that name.
        self.world.pkexec("bash", "-c", WIFI_SCRIPT, "bash", hostile, "Other", "u", cert, key, self.world.certs.ca_cert)
        self.assertEqual(self.world.connections(), [hostile])
        self.assertEqual(self.world.nmcli_get("802-11-wireless.ssid", hostile), ["Other"])
        # What an uninstall test starts from: a connection enrollment would have made.
        self.world.add_eap_tls_connection("Office")
        self.assertEqual(sorted(self.world.connections()), sorted([hostile, "Office"]))
        self.assertEqual(self.world.nmcli_get("802-1x.eap,802-1x.system-ca-certs", "Office"), ["tls", "no"])

    def test_the_program_as_the_test_user_reaches_the_https_server_by_its_cloud_name(self):
        self.world.https.enrollment(200, {"nac": {"ssid": "Office"}})
        program = self.desktop.start_program()
        # A first start on a busy machine may take long: WebKit's processes, fonts, the scheme's tools.
        program.page.wait("document.querySelector('.landing-container') !== null", timeout=90,
                          what="the landing page")
        # A real click as the test user on its X server.
        program.click(".hamburger-button")
        program.page.wait("document.querySelector('.sidemenu-overlay.show') !== null", what="the open side menu")
        fetch = ("(async () => { const t = window.__TESSALY__;"
                 " const rid = await t.invoke('plugin:http|fetch', {clientConfig: {method: 'POST', url: %r,"
                 " headers: [['Content-Type', 'application/json']], data: Array.from(new TextEncoder().encode('{\"a\":1}'))}});"
                 " const answer = await t.invoke('plugin:http|fetch_send', {rid});"
                 " return [answer.status, answer.url]; })()")
        url = f"https://{TEST_HOST}/api/v1/mobile/enroll/aGVhZGVy.cGF5bG9hZA.c2ln"
        self.assertEqual(program.page.evaluate(fetch % url), [200, url])
        request = self.world.https.wait_request(lambda q: "/enroll/" in q.path)
        self.assertEqual((request.method, request.headers["host"], request.json()), ("POST", TEST_HOST, {"a": 1}))
        # The name resolves only inside, and only the test CA vouches for it.
        self.assertIn(f"127.0.0.1\t{TEST_HOST}", self.world.read_file("/etc/hosts"))
        with open("/etc/hosts") as f:
            self.assertNotIn(TEST_HOST, f.read())
        # The program runs as the test user on the world's system bus.
        self.assertEqual(self.world.root("ps", "-o", "user=", "-p", str(program.proc.pid)).strip(), "tessaly-test")
        self.assertIn("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket",
                      self.world.root("cat", f"/proc/{program.proc.pid}/environ").split("\0"))

    def test_the_package_installs_and_apt_removes_it_inside_only(self):
        deb = build_package()
        r = self.world.install_package(deb)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.world.package_status(), "installed")
        for path in ("/usr/bin/tessalyclient", "/usr/share/applications/tessalyclient.desktop",
                     "/usr/share/icons/hicolor/32x32/apps/tessalyclient.png",
                     "/usr/share/icons/hicolor/128x128/apps/tessalyclient.png"):
            self.assertEqual(self.world.run(["test", "-f", path]).returncode, 0, path)
            self.assertFalse(os.path.exists(path), path)
        # The uninstall's package command, as root through pkexec.
        r = self.world.pkexec("env", "DISPLAY=:0", "bash", "-c", f"apt remove {PACKAGE} -y")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(f"Removing {PACKAGE}", r.stdout)
        self.assertEqual(self.world.package_status(), "not-installed")
        self.assertNotEqual(self.world.run(["test", "-e", "/usr/bin/tessalyclient"]).returncode, 0)

    def test_hidden_package_managers_are_neither_found_nor_run(self):
        self.assertEqual(self.world.run(["which", "apt"], user=True).returncode, 0)
        self.world.hide_package_managers()
        for name in ("apt", "dnf"):
            self.assertEqual(self.world.run(["which", name], user=True).returncode, 1, name)
        self.assertNotEqual(self.world.run(["apt", "--version"]).returncode, 0)
        # The machine keeps its own.
        self.assertEqual(subprocess.run(["which", "apt"], capture_output=True, timeout=10).returncode, 0)
        self.world.show_package_managers()
        self.assertEqual(self.world.run(["which", "apt"], user=True).returncode, 0)


class TheWorldsEnd(WorldTestCase):
    def test_stopping_ends_every_process_and_mount_of_the_world(self):
        self.desktop.run(["true"])
        # Left running on purpose: one the test forgot, one that escaped its parent.
        forgotten = self.world.popen(["sleep", "300"], user=True)
        self.world.run(["sh", "-c", "setsid sleep 300 >/dev/null 2>&1 < /dev/null &"])
        inside = {pid: start_time(pid) for pid in processes_in(self.world.namespaces)}
        # holder, system bus, polkitd, NetworkManager, X server, session bus, the two sleeps
        self.assertGreaterEqual(len(inside), 8)
        with open(f"/proc/{self.world.holder.pid}/mountinfo") as f:
            mounts = f.read()
        # Its X servers' sockets stay inside: an X server outside would lose its own to one of them.
        for target in ("/etc/hosts", "/etc/ssl/certs/ca-certificates.crt", "/tmp/.X11-unix", "/usr", "/etc"):
            self.assertIn(f" {target} ", mounts)
        started = time.monotonic()
        self.world.stop()
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(self.world.leftovers, [])
        forgotten.wait(5)
        for pid, started_at in inside.items():
            self.assertNotEqual(start_time(pid), started_at, f"process {pid} still runs")
        self.assertIsNone(self.world.tmp)
        with open("/proc/self/mountinfo") as f:
            self.assertNotIn("tessaly-world-", f.read())


def start_time(pid):
    """The process's start time since boot, or None when it has ended (a pid may be reused; a
    zombie waits only for its parent to reap it)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return None if fields[0] == "Z" else fields[19]
