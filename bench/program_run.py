"""Program-run latency: one "plugin:shell|execute" of `openssl version` through the real program's
bridge, from the page's call to its answer, against a plain posix_spawn of the same program from
this script (pipes for both outputs, read to their end, then waitpid), and their ratio. The two
take turns in small batches, so that both see the same load.

Usage: /usr/bin/python3 bench/program_run.py [ROUNDS]   (TESSALY_BIN names the program)
"""

import os
import selectors
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
os.environ.setdefault("TESSALY_BIN", os.path.join(HERE, "..", "build", "src", "tessalyclient"))

from network_status import Session, open_program, summary  # noqa: E402

PROGRAM = ["openssl", "version"]
BATCH = 5

TIMED_EXECUTE = f"""(async () => {{
  const out = [];
  for (let i = 0; i < {BATCH}; i++) {{
    const t = performance.now();
    const r = await window.__TESSALY__.invoke('plugin:shell|execute',
      {{ program: '{PROGRAM[0]}', args: {PROGRAM[1:]!r}, options: {{}} }});
    out.push({{ ms: performance.now() - t, code: r.code, stdout: r.stdout }});
  }}
  return out;
}})()"""


def plain_run(argv, env):
    """Milliseconds for one run with os.posix_spawnp (glibc's posix_spawnp), and its output."""
    started = time.perf_counter()
    out_r, out_w = os.pipe()
    err_r, err_w = os.pipe()
    pid = os.posix_spawnp(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_DUP2, out_w, 1),
        (os.POSIX_SPAWN_DUP2, err_w, 2),
    ])
    os.close(out_w)
    os.close(err_w)
    output = {out_r: b"", err_r: b""}
    with selectors.DefaultSelector() as sel:
        for fd in output:
            sel.register(fd, selectors.EVENT_READ)
        while sel.get_map():
            for key, _ in sel.select():
                chunk = os.read(key.fd, 65536)
                if chunk:
                    output[key.fd] += chunk
                else:
                    sel.unregister(key.fd)
                    os.close(key.fd)
    _, status = os.waitpid(pid, 0)
    return (time.perf_counter() - started) * 1000, os.waitstatus_to_exitcode(status), output[out_r].decode()


def main(rounds):
    with Session() as s:
        # No system bus: the program must not reach the machine's own NetworkManager.
        page, env = open_program(s, "unix:path=" + os.path.join(s.tmp, "no-system-bus"))

        page.evaluate(TIMED_EXECUTE)  # warm-up: the page cache of openssl and its libraries
        plain_run(PROGRAM, env)
        bridge, plain = [], []
        for _ in range(max(1, rounds // BATCH)):
            answers = page.evaluate(TIMED_EXECUTE, timeout=120)
            assert all(a["code"] == 0 and a["stdout"].startswith("OpenSSL ") for a in answers), answers
            bridge += [a["ms"] for a in answers]
            for _ in range(BATCH):
                ms, code, stdout = plain_run(PROGRAM, env)
                assert code == 0 and stdout.startswith("OpenSSL "), (code, stdout)
                plain.append(ms)
        command = " ".join(PROGRAM)
        summary(f"plugin:shell|execute of `{command}`, call to answer", bridge)
        summary(f"posix_spawn of `{command}`, spawn to exit", plain)
        ratio = statistics.median(bridge) / statistics.median(plain)
        print(f"ratio of the medians: {ratio:.2f} (target at most 1.5; load average "
              f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs)")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 40)
