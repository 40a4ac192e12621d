#!/usr/bin/python3
"""The layer order of src/CMakeLists.txt, held by the build: compiles a one-line probe with the real
flags of the sources of each folder (from compile_commands.json) and expects every include of the
folder's own layer and the layers below it to compile in the folder's library, and every include
of a layer above it or beside it to fail for want of the header wherever a source of the folder
is compiled (once for each distinct set of include paths, so a build tool that compiles one of
its sources is held to the rule too). Also refuses sources that climb out of their folder
with "../" includes, which no include root could stop.

Usage: check_include_layers.py BUILD_DIR SOURCE_DIR
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# folder -> (headers it may include, headers it must not see). Light headers of each layer, so
# that a probe costs little; a header that does not exist is no proof, so every one named here is
# also compiled where it is allowed.
LAYERS = {
    "logger": (["logger/log.h", "base/unique_fd.h"],
               ["permissions/glob.h", "context/embedded_asset_store.h", "shell/call_error.h",
                "services/unsupported.h", "lib/start.h"]),
    "permissions": (["permissions/glob.h", "base/unique_fd.h"],
                    ["logger/log.h", "context/embedded_asset_store.h", "shell/call_error.h",
                     "services/unsupported.h"]),
    "context": (["context/embedded_asset_store.h", "permissions/glob.h", "base/unique_fd.h"],
                ["logger/log.h", "shell/call_error.h", "services/unsupported.h", "lib/start.h"]),
    "shell": (["shell/call_error.h", "context/embedded_asset_store.h", "permissions/glob.h", "logger/log.h",
               "base/unique_fd.h"],
              ["services/unsupported.h", "network_monitor/monitor.h", "lib/start.h"]),
    "services": (["services/unsupported.h", "shell/call_error.h", "logger/log.h", "permissions/glob.h"],
                 ["network_monitor/monitor.h", "lib/start.h"]),
    "network_monitor": (["network_monitor/monitor.h", "shell/call_error.h", "logger/log.h"],
                        ["services/unsupported.h", "lib/start.h"]),
    "lib": (["lib/start.h", "services/unsupported.h", "network_monitor/monitor.h", "shell/call_error.h",
             "context/embedded_asset_store.h", "permissions/glob.h", "logger/log.h", "base/unique_fd.h"], []),
}


def probe_command(entry, probe):
    """The entry's compiler call, made to check the probe's syntax only."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-MD", "-MMD") or a == entry["file"]:
            continue
        out.append(a)
    return out + ["-fsyntax-only", probe]


def object_file(entry):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    return next((args[i + 1] for i, a in enumerate(args[:-1]) if a == "-o"), "")


def include_paths(entry):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    paths = []
    for i, a in enumerate(args):
        if a.startswith("-I") and len(a) > 2:
            paths.append(a[2:])
        elif a in ("-I", "-isystem", "-iquote") and i + 1 < len(args):
            paths.append(args[i + 1])
    return tuple(paths)


def compile_probe(entry, header, workdir):
    fd, probe = tempfile.mkstemp(suffix=".cpp", dir=workdir)
    with os.fdopen(fd, "w") as f:
        f.write(f'#include "{header}"\n')
    r = subprocess.run(probe_command(entry, probe), cwd=entry["directory"], capture_output=True, text=True,
                       timeout=300)
    return r.returncode, r.stderr


def main():
    build, source = sys.argv[1], sys.argv[2]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    src = os.path.realpath(os.path.join(source, "src"))
    jobs = []
    failures = []
    for folder, (allowed, forbidden) in LAYERS.items():
        distinct = {}
        library = None
        for e in entries:
            if os.path.dirname(os.path.realpath(e["file"])) == os.path.join(src, folder):
                distinct.setdefault(include_paths(e), e)
                if library is None and f"/tessaly_{folder}.dir/" in object_file(e):
                    library = e
        if library is None:
            failures.append(f"{folder}: no source of the folder's library in compile_commands.json")
        else:
            jobs += [(folder, library, h, True) for h in allowed]
        for entry in distinct.values():
            jobs += [(folder, entry, h, False) for h in forbidden]

    with tempfile.TemporaryDirectory() as workdir, concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        results = list(pool.map(lambda job: (job, compile_probe(job[1], job[2], workdir)), jobs))
    for (folder, _, header, allowed), (rc, err) in results:
        if allowed and rc != 0:
            failures.append(f"{folder} cannot include {header}, a layer it builds on:\n{err[:2000]}")
        elif not allowed:
            if rc == 0:
                failures.append(f"{folder} can include {header}, a layer it must not see")
            elif not re.search(re.escape(header) + r": No such file or directory", err):
                failures.append(f"{folder} failed on {header} for another reason than a missing header:\n"
                                f"{err[:2000]}")
        print(f"{'ok  ' if (rc == 0) == allowed else 'FAIL'} {folder}: #include \"{header}\" "
              f"{'compiles' if rc == 0 else 'does not compile'}")

    climbing = re.compile(r'^\s*#\s*include\s*"\.\./', re.M)
    for root, _, files in os.walk(src):
        for name in files:
            path = os.path.join(root, name)
            with open(path, errors="replace") as f:
                if climbing.search(f.read()):
                    failures.append(f"{os.path.relpath(path, source)} includes with \"../\"")

    for failure in failures:
        print("FAIL " + failure)
    print(f"{len(results)} probes, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
