#!/usr/bin/python3
"""Onboarding benchmark: the median time from an enrollment link at first launch to the Install
page, and how much of it the openssl runs and the HTTP exchange take; the rest is the program's
own (start-up, page, bridge, files).

It runs the real program as the test user in the private world of tests/integration/privileged.py
(root and private namespaces needed), with an enrollment service that signs the real request.
Each run starts from no files; the first run only warms the caches and is not counted.

    sudo bench/onboarding.py [RUNS]        (default 7; TESSALY_BIN names another program)

How each part is measured, all on the wall clock that page, world and this script share:
- total: from just before the program is started to the moment the Install page's heading is in
  the page (a MutationObserver notes Date.now()). To install that observer the service holds its
  answer back until the page is inspected; the hold is measured and taken off.
- openssl: an `openssl` first on the test user's PATH (inside the world only) notes the start and
  end of each real run with bash's EPOCHREALTIME; the sum of the five runs.
- HTTP exchange: at the server, from the request's arrival to its answer (signing included),
  without the hold. The TLS handshake on loopback is not in it, and counts as the program's.
"""

import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))

from harness import wait_for  # noqa: E402
from privileged import World, skip_unless_namespaces  # noqa: E402
from test_onboarding import EnrollmentService, make_token  # noqa: E402

TIMES = ".bench-openssl"
WRAPPER = """#!/bin/bash
s=$EPOCHREALTIME
/usr/bin/openssl "$@"
rc=$?
echo "$s $EPOCHREALTIME $1" >> "$HOME/%s"
exit $rc
""" % TIMES

INSTALL_AT = """(() => {
  if (window.__installAt === undefined) {
    window.__installAt = null;
    const note = () => {
      const h = document.querySelector('.page-transition > * h1');
      if (window.__installAt === null && h && h.textContent === 'Install Network Profile') window.__installAt = Date.now();
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  }
  return true;
})()"""


# The median time of one small bridge call (an existence test), after the run.
BRIDGE_ROUND_TRIP = """(async () => {
  const times = [];
  for (let i = 0; i < 21; i++) {
    const t = performance.now();
    await window.__TESSALY__.invoke('plugin:fs|exists', { path: '/nonexistent', options: {} }).catch(() => false);
    times.push(performance.now() - t);
  }
  return times.sort((a, b) => a - b)[10];
})()"""


class TimedService(EnrollmentService):
    """The enrollment service with the times of each exchange: arrival, release, answer sent."""

    def __init__(self, world):
        super().__init__(world)
        self.times = []
        self.release = threading.Event()

    def _enroll(self, request):
        arrived = time.time()
        self.release.wait(120)
        released = time.time()
        answer = self.answer(request)
        self.times.append((arrived, released, time.time()))
        return answer


def one_run(world, desktop, service):
    world.root("rm", "-rf", world.user.path(".config"), world.user.path(TIMES))
    service.release.clear()
    service.times.clear()
    token = make_token("ann@quenby.example")
    started = time.time()
    program = desktop.start_program(world.enrollment_link(token))
    try:
        service.wait_request(token, 180)
        program.page.wait(INSTALL_AT, 120, what="the observer in the page")
        service.release.set()
        install_at = program.page.wait("window.__installAt", 60, what="the Install page") / 1000.0
        page_at = program.page.evaluate("performance.timeOrigin") / 1000.0
        bridge = program.page.evaluate(BRIDGE_ROUND_TRIP) / 1000.0
        arrived, released, answered = wait_for(lambda: service.times and service.times[0], 30, what="the exchange")
    finally:
        program.stop()
    hold = released - arrived
    with open(world.user.path(TIMES)) as f:
        runs = [line.split() for line in f if line.strip()]
    first_openssl, last_openssl = float(runs[0][0]), float(runs[-1][1])
    return {
        "total": install_at - started - hold,
        # Where the time goes, in the order of the road.
        "to page": page_at - started,
        "page to openssl": first_openssl - page_at,
        "between openssl runs": last_openssl - first_openssl - sum(float(e) - float(s) for s, e, _ in runs),
        "openssl to request": arrived - last_openssl,
        "answer to Install page": install_at - answered,
        "openssl": sum(float(end) - float(start) for start, end, _ in runs),
        "openssl_runs": [name for _, _, name in runs],
        "bridge call": bridge,
        "http": answered - arrived - hold,
    }


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    skip_unless_namespaces()
    with World() as world:
        world.root("sh", "-c", f"cat > /usr/local/bin/openssl <<'EOF'\n{WRAPPER}EOF\nchmod 755 /usr/local/bin/openssl")
        service = TimedService(world)
        desktop = world.desktop()
        one_run(world, desktop, service)  # warm-up: font and shader caches, the desktop database
        results = []
        for i in range(count):
            r = one_run(world, desktop, service)
            own = r["total"] - r["openssl"] - r["http"]
            results.append({**r, "own": own})
            print(f"run {i + 1}: total {r['total'] * 1000:7.0f} ms   openssl {r['openssl'] * 1000:6.0f} ms "
                  f"({len(r['openssl_runs'])} runs: {' '.join(r['openssl_runs'])})   http {r['http'] * 1000:5.0f} ms   "
                  f"program {own * 1000:6.0f} ms", flush=True)
    phases = ("to page", "page to openssl", "between openssl runs", "openssl to request", "answer to Install page")
    median = {k: statistics.median(r[k] for r in results) for k in ("total", "openssl", "http", "own", "bridge call", *phases)}
    work = median["openssl"] + median["http"]
    print(f"\nmedian of {count} runs (load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs):")
    print(f"  link at first launch to the Install page  {median['total'] * 1000:7.0f} ms")
    print(f"  openssl runs                              {median['openssl'] * 1000:7.0f} ms "
          f"({median['openssl'] / median['total']:.0%} of it)")
    print(f"  HTTP exchange at the server               {median['http'] * 1000:7.0f} ms")
    print(f"  the program's own part                    {median['own'] * 1000:7.0f} ms "
          f"(+{median['own'] / work:.0%} over openssl and HTTP; target at most +30%)")
    print("  the program's part, phase by phase (medians):")
    for phase in phases:
        print(f"    {phase:38s}{median[phase] * 1000:7.0f} ms")
    print(f"  one bridge call (an existence test)       {median['bridge call'] * 1000:7.1f} ms")
    onboarding = median["total"] - median["to page"]
    print(f"  from the page's start to the Install page {onboarding * 1000:7.0f} ms "
          f"(+{(onboarding - work) / work:.0%} over openssl and HTTP)")


if __name__ == "__main__":
    main()
