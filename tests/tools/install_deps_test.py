#!/usr/bin/env python3
"""tools/install-deps.sh against a package manager whose locks another process holds.

apt-get runs on a private set of folders (APT_CONFIG), so the machine's own package state is
neither read for the install nor touched; this process holds the locks of those folders."""
import fcntl
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "install-deps.sh")
MISSING = "gwy-no-such-package"
DEADLINE = 60


def private_apt(root):
    for d in ("state/lists/partial", "dpkg/updates", "cache/archives/partial", "parts", "sources.d", "log"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for f in ("dpkg/status", "sources.list", "main.conf"):
        open(os.path.join(root, f), "w").close()
    conf = os.path.join(root, "apt.conf")
    with open(conf, "w") as out:
        out.write(f'''Dir::Etc::parts "{root}/parts/";
Dir::Etc::main "{root}/main.conf";
Dir::Etc::sourcelist "{root}/sources.list";
Dir::Etc::sourceparts "{root}/sources.d/";
Dir::State "{root}/state/";
Dir::State::Lists "{root}/state/lists/";
Dir::State::status "{root}/dpkg/status";
Dir::Cache "{root}/cache/";
Dir::Log "{root}/log/";
''')
    return conf


def hold(path):
    f = open(path, "w")
    fcntl.lockf(f, fcntl.LOCK_EX)
    return f


def run_script(conf, wait):
    env = dict(os.environ, APT_CONFIG=conf, GWY_APT_LOCK_WAIT=str(wait), LC_ALL="C")
    proc = subprocess.Popen(["sh", SCRIPT, MISSING], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, env=env)
    lines = queue.Queue()

    def reader():
        for line in proc.stdout:
            lines.put(line)
        lines.put(None)

    threading.Thread(target=reader, daemon=True).start()
    return proc, lines


def read_until(lines, text, seen):
    """Lines up to and including the first one holding text; fails at the deadline or the end."""
    end = time.monotonic() + DEADLINE
    while True:
        line = lines.get(timeout=max(0.1, end - time.monotonic()))
        if line is None:
            raise AssertionError(f"ended before {text!r}:\n{''.join(seen)}")
        seen.append(line)
        if text in line:
            return


def waits_for_both_locks(root):
    conf = private_apt(root)
    lists = hold(os.path.join(root, "state/lists/lock"))
    frontend = hold(os.path.join(root, "dpkg/lock-frontend"))
    proc, lines = run_script(conf, 300)
    seen = []
    read_until(lines, "holds the package lists lock", seen)
    lists.close()
    read_until(lines, "Waiting for cache lock", seen)
    frontend.close()
    proc.wait(timeout=DEADLINE)
    while (line := lines.get(timeout=DEADLINE)) is not None:
        seen.append(line)
    out = "".join(seen)
    # Past both locks, apt-get reaches the package itself.
    assert f"Unable to locate package {MISSING}" in out, out
    assert "gave up" not in out, out


def gives_up_after_the_wait(root):
    conf = private_apt(root)
    lists = hold(os.path.join(root, "state/lists/lock"))
    start = time.monotonic()
    proc, lines = run_script(conf, 2)
    proc.wait(timeout=DEADLINE)
    elapsed = time.monotonic() - start
    out = "".join(iter(lambda: lines.get(timeout=DEADLINE), None))
    lists.close()
    assert proc.returncode != 0, out
    assert "gave up after 2s waiting for the package lists lock" in out, out
    assert elapsed >= 2, elapsed


def main():
    if os.geteuid() != 0:
        print("skipped: the script calls sudo when not run as root")
        return 77
    for case in (waits_for_both_locks, gives_up_after_the_wait):
        with tempfile.TemporaryDirectory() as root:
            case(root)
            print(f"ok {case.__name__}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
