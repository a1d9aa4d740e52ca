"""What the tool tests share: waits with a deadline, reading the program's log, and a new data
folder as ./run.sh makes it."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# Every wait; far beyond what a loaded machine needs.
DEADLINE = 300.0


def wait_until(test):
    """The first true result of test, polled until the deadline; the last result after it."""
    end = time.monotonic() + DEADLINE
    while True:
        found = test()
        if found or time.monotonic() > end:
            return found
        time.sleep(0.05)


def log_holds(path, pattern):
    """The first match of the pattern in the file; None without one (or without the file)."""
    try:
        with open(path, encoding="utf-8", errors="replace") as stream:
            return re.search(pattern, stream.read())
    except OSError:
        return None


def new_data_folder(program, data, environment, console_port, errors=None):
    """The database with its defaults, made by a first start with --stop as run.sh does; then
    the web server on a free port and the console on console_port (0: any free one, -1: none),
    so that nothing needs a fixed port. The first start's log is moved aside; its standard
    error goes to the file errors (appended), or nowhere."""
    log = os.path.join(data, "logs", "Rezezez.log")
    with open(errors or os.devnull, "ab") as error_file:
        first = subprocess.Popen([program, "-c", "--stop", "--f", "'%s'" % data], env=environment,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=error_file)
    try:
        if not wait_until(lambda: log_holds(log, "service port:") or first.poll() is not None):
            raise AssertionError("the first start logged no console line")
    finally:
        first.send_signal(signal.SIGTERM)
        code = first.wait(timeout=DEADLINE)
    if code != 0:
        raise AssertionError("the first start ended with %d" % code)
    subprocess.run(["sqlite3", os.path.join(data, "data.gwy"),
                    "DELETE FROM 'Interface.Config' WHERE (Section='WebAccess' OR Section='Debug') AND Key='Port';"
                    "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','Port','0'),"
                    "('Debug','Port','%d');" % console_port], check=True)
    os.rename(log, log + ".first")


class ProgramTestCase(unittest.TestCase):
    """A test that runs a process (self.process) on a folder of its own (self.root); both are
    gone after it. A failed test first prints the last lines of the files in self.shown (the
    program's log and standard error), which tell why the program did what it did."""

    SHOWN_BYTES = 20000

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="gwy %s." % type(self).__name__)
        self.process = None
        self.shown = []

    def tearDown(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def run(self, result=None):
        result = result if result is not None else self.defaultTestResult()
        failed = len(result.failures) + len(result.errors)
        try:
            return super().run(result)
        finally:
            if len(result.failures) + len(result.errors) > failed:
                for path in getattr(self, "shown", []):
                    print_tail(path, self.SHOWN_BYTES)
            if hasattr(self, "root"):
                shutil.rmtree(self.root, ignore_errors=True)


def print_tail(path, size):
    """The last size bytes of the file to standard error, under its name."""
    try:
        with open(path, "rb") as stream:
            stream.seek(max(0, os.path.getsize(path) - size))
            tail = stream.read().decode("utf-8", errors="replace")
    except OSError as error:
        tail = "(%s)\n" % error
    sys.stderr.write("----- last lines of %s\n%s\n-----\n" % (path, tail))


def run_main(namespace, tools):
    """The command line PROGRAM SOURCE_DIR [unittest arguments]: sets PROGRAM and SOURCE in the
    test module's namespace and runs its tests; 77 (skipped) when one of the tools is missing."""
    if len(sys.argv) < 3:
        print("usage: %s PROGRAM SOURCE_DIR" % os.path.basename(sys.argv[0]), file=sys.stderr)
        return 2
    namespace["PROGRAM"], namespace["SOURCE"] = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for tool in tools:
        if not shutil.which(tool):
            print("skipped: %s is missing" % tool)
            return 77
    result = unittest.main(module=namespace["__name__"], argv=[sys.argv[0], "-v"] + sys.argv[3:], exit=False).result
    return 0 if result.wasSuccessful() else 1
