#!/usr/bin/env python3
"""./run.sh with the built program: while the server runs it has no child left unreaped (the
helper that tells where the server listens ends once it has told it), and SIGTERM stops it
cleanly. run.sh is run from a copy of the source tree's scripts whose build step is a no-op
and whose build/release/Rezezez is the built program.

Usage: run_sh_test.py PROGRAM SOURCE_DIR
"""
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading
import time

from program_folder import DEADLINE, ProgramTestCase, new_data_folder, run_main, wait_until

PROGRAM = ""
SOURCE = ""


def children(pid):
    """(pid, state) of every process whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stream:
                fields = stream.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0]))
    return found


class RunShTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        source = os.path.join(self.root, "source")
        os.makedirs(os.path.join(source, "tools"))
        os.makedirs(os.path.join(source, "build", "release"))
        shutil.copy(os.path.join(SOURCE, "run.sh"), source)
        shutil.copy(os.path.join(SOURCE, "tools", "create-admin-account.sh"), os.path.join(source, "tools"))
        self.script(os.path.join(source, "tools", "install-deps.sh"))
        # The program's files beside it (gui.gwy) are found through the link.
        os.symlink(PROGRAM, os.path.join(source, "build", "release", "Rezezez"))
        bin_folder = os.path.join(self.root, "bin")
        os.makedirs(bin_folder)
        self.script(os.path.join(bin_folder, "cmake"))
        self.run_sh = os.path.join(source, "run.sh")
        self.environment = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ.get("PATH", ""),
                                GWY_TIME_SCALE="0.05")
        self.data = os.path.join(self.root, "data")

    @staticmethod
    def script(path):
        with open(path, "w") as stream:
            stream.write("#!/bin/sh\nexit 0\n")
        os.chmod(path, 0o700)

    def test_the_server_it_runs_leaves_no_child_unreaped(self):
        os.makedirs(self.data)
        new_data_folder(PROGRAM, self.data, self.environment, -1)
        self.process = subprocess.Popen(["sh", self.run_sh, self.data], env=self.environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = queue.Queue()

        def read():
            for raw in self.process.stdout:
                lines.put(raw.decode("utf-8", "replace"))
            lines.put(None)

        threading.Thread(target=read, daemon=True).start()
        output = []
        end = time.monotonic() + DEADLINE
        while not any("run.sh: web interface" in line for line in output) and time.monotonic() < end:
            line = lines.get(timeout=max(0.0, end - time.monotonic()))
            if line is None:
                break
            output.append(line)
        self.assertTrue(any("run.sh: web interface" in line for line in output), "".join(output))
        self.assertIn("run.sh: the console does not listen", "".join(output))
        # run.sh has become the server (exec): the helper that printed those lines has ended,
        # and nothing that ended waits under the server to be reaped.
        server = self.process.pid
        self.assertTrue(wait_until(lambda: all(state == "Z" for _, state in children(server))), children(server))
        self.assertEqual([pid for pid, state in children(server) if state == "Z"], [])
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(timeout=DEADLINE), 0)

    def test_help_prints_the_usage_and_starts_nothing(self):
        marker = os.path.join(self.root, "installed")
        with open(os.path.join(os.path.dirname(self.run_sh), "tools", "install-deps.sh"), "w") as stream:
            stream.write("#!/bin/sh\ntouch '%s'\n" % marker)
        for option in ("--help", "-h"):
            result = subprocess.run(["sh", self.run_sh, option], env=self.environment, cwd=self.root,
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(b"./run.sh [data folder] [program options ...]", result.stdout)
            self.assertIn(b"CMAKE_BUILD_PARALLEL_LEVEL", result.stdout)
            self.assertFalse(os.path.exists(marker), "packages were installed")
            self.assertEqual(os.listdir(os.path.dirname(self.run_sh)).count("data"), 0, "a data folder was made")

    def test_an_unknown_option_ends_the_run_with_the_usage(self):
        os.makedirs(self.data)
        new_data_folder(PROGRAM, self.data, self.environment, -1)
        log = os.path.join(self.data, "logs", "Rezezez.log")
        # Files, not pipes: run.sh's helper that waits for the server's lines ends once the
        # ended server is reaped, and a pipe's reader would wait for that helper first.
        errors_path = os.path.join(self.root, "stderr.txt")
        with open(errors_path, "wb") as errors:
            self.process = subprocess.Popen(["sh", self.run_sh, self.data, "--bogus"], env=self.environment,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
            self.assertEqual(self.process.wait(timeout=DEADLINE), 22)
        with open(errors_path, "rb") as errors:
            self.assertIn(b"unknown option '--bogus'\nusage: Rezezez --version\n", errors.read())
        self.assertFalse(os.path.exists(log), "the server started")

    def test_wrong_arguments_end_the_run_before_anything_is_made(self):
        """Each argument and setting is checked before the data folder, its accounts or its
        database are made: run.sh's own refusals exit 2, before packages are installed; the
        program's refuse with its usage and 22."""
        marker = os.path.join(self.root, "installed")
        with open(os.path.join(os.path.dirname(self.run_sh), "tools", "install-deps.sh"), "w") as stream:
            stream.write("#!/bin/sh\ntouch '%s'\n" % marker)
        new = os.path.join(self.root, "new")
        cases = [
            ([new, "--bogus"], {}, 22, b"Rezezez: unknown option '--bogus'\nusage: Rezezez --version\n"),
            ([new, "--f"], {}, 22, b"Rezezez: option '--f' needs a value\nusage: Rezezez --version\n"),
            ([new, "--stop", "--tz:"], {}, 22, b"Rezezez: option '--tz:' needs a value\n"),
            # The data folder is run.sh's first argument: a "--f" of one's own is a second one.
            (["--f", "/srv/hotel"], {}, 22, b"Rezezez: option '--f' given twice\nusage: Rezezez --version\n"),
            ([new, "--f", "/srv/hotel"], {}, 22, b"Rezezez: option '--f' given twice\n"),
            ([""], {}, 22, b"Rezezez: argument 5 is empty\nusage: Rezezez --version\n"),
            ([new, "--stop", ""], {}, 22, b"Rezezez: argument 6 is empty\n"),
            ([new], {"RUN_CONSOLE_PORT": "abc"}, 2, b"run.sh: RUN_CONSOLE_PORT must be a port number or -1\n"),
            ([new], {"RUN_CONSOLE_PORT": "65536"}, 2, b"run.sh: RUN_CONSOLE_PORT must be a port number or -1\n"),
            ([new], {"CMAKE_BUILD_PARALLEL_LEVEL": "0"}, 2, b"run.sh: CMAKE_BUILD_PARALLEL_LEVEL must be"),
            ([new + "'s"], {}, 2, b"run.sh: the data folder must not contain a single quote\n"),
        ]
        for arguments, settings, code, said in cases:
            with self.subTest(arguments=arguments, settings=settings):
                if os.path.exists(marker):
                    os.remove(marker)
                result = subprocess.run(["sh", self.run_sh] + arguments, env=dict(self.environment, **settings),
                                        cwd=self.root, stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=DEADLINE)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(said, result.stderr)
                self.assertNotIn(b"password", result.stdout.lower())
                self.assertEqual(sorted(name for name in os.listdir(self.root) if name.startswith("new")), [],
                                 "a data folder was made")
                self.assertEqual(os.path.exists(marker), code == 22, "packages were installed")


if __name__ == "__main__":
    sys.exit(run_main(globals(), ("sh", "sqlite3")))
