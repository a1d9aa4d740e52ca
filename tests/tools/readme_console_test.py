#!/usr/bin/env python3
"""The README's console table as a new user meets it: the built program on a new data folder
(switched off, no station id), one telnet session logged in, and each command of the table
typed in the folder the table names. Every row of the table is checked, and the answer the
test waits for is the one the row's "answer" cell quotes ("nothing" for a bare prompt).

Usage: readme_console_test.py PROGRAM SOURCE_DIR
"""
import hashlib
import os
import re
import subprocess
import sys
import time

from program_folder import DEADLINE, ProgramTestCase, log_holds, new_data_folder, run_main, wait_until

PROGRAM = ""
SOURCE = ""
PASSWORD = "Readme-Console-1"

# The README's command cell, the folder of its "where" cell (None: anywhere), the line typed
# and the texts its answer holds (empty: only the next prompt; a tuple: the first list whose
# first text the answer holds). In the order typed: the switching commands and the shutdown
# come last.
CHECKS = [
    ("`dir`", "/", "dir", ["pms:", "rbox:", "uptime:", "status:", "dispatcher:", "database:", "automates:"]),
    ("`check`", None, "check", ["dispatcher main:", "halvik communication:", "database:", "scheduler:", "ok",
                                "gwy version:"]),
    ("`dir`", "/task/", "dir", ["execute time", "time left"]),
    ("`dir [n]`", "/automate/", "dir", ["no automate(s) found"]),
    ("`dir`", "/dev/", "dir", ["no communication handler(s) found"]),
    ("`cd /dev/<n>`", "/dev/", "cd /dev/1", ["directory not found"]),
    ("`dir [n]`", "/rbox/", "dir", ["no rat handler found"]),
    ("`dir`", "/proc/", "dir", ["kernel time", "user time", "memory"]),
    ("`dir`", "/user/", "dir", ["remote ip", "user"]),
    ("`dir`", "/sql/", "dir", ["Interface.Config"]),
    ("`dir <table> [condition]`", "/sql/", "dir Interface.Config Section='System'", ["StationNumber"]),
    ("any other line", "/sql/", "SELECT Key FROM 'Interface.Config' WHERE Section='System' LIMIT 1", ["Key"]),
    ("`time`", None, "time", ["dst:", "gmt:"]),
    ("`find <text>`", None, "find guest", ["fts not enabled"]),
    ("`find`", "/", "find", ["unknown command: find"]),
    ("`ipconfig`", None, "ipconfig", ["not supported"]),
    # Without the right to send ICMP (not root), the other answer the row shows.
    ("`ping <host>`", None, "ping 127.0.0.1",
     (["reply from 127.0.0.1", "packets: sent = 4"], ["sorry, not allowed (check user rights)"])),
    ("`getip <host>`", None, "getip localhost", ["127.0.0.1"]),
    ("`restart dev <n>`", None, "restart dev 1", []),
    ("`stop ksh`", None, "stop ksh", []),
    ("`start ksh`", None, "start ksh", []),
    ("`kill task <n>`", None, "kill task 99", []),
    ("`kill automate <n>`", None, "kill automate 99", ["automate '99' not found"]),
    ("`kill ref <n>`", None, "kill ref 99", ["messages not activated"]),
    ("`kill socket <n>`", None, "kill socket 99999", ["socket '99999' not found"]),
    ("`backup`", None, "backup", []),
    ("`backup sql`", None, "backup sql", ["backup successful"]),
    ("`restore sql`", None, "restore sql", ["restore successful"]),
    ("`restart web`", None, "restart web", []),
    ("`deactivate`", None, "deactivate", ["interface already deactivated"]),
    ("`stop gwy`", None, "stop gwy", ["interface already deactivated"]),
    ("`stop gwy sql`", None, "stop gwy sql", ["interface already deactivated"]),
    ("`activate`", None, "activate", ["interface start failed: no valid station id configured"]),
    ("`start gwy`", None, "start gwy", ["interface start failed: no valid station id configured"]),
    ("`restart gwy`", None, "restart gwy", ["interface start failed: no valid station id configured"]),
    ("`shutdown`", None, "shutdown", None),
]


def readme_table():
    """(where, command, answer) of each row of the console table."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as stream:
        lines = stream.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("| where | command |"))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip("|").split(" | ")]
        rows.append((cells[0], cells[1], cells[-1]))
    return rows


def folder_of(where):
    """The folder a row's "where" names; None for "anywhere"."""
    match = re.fullmatch(r"`(/[^`]*)`", where)
    return match.group(1) if match else None


def quoted(cell):
    return re.findall(r'"([^"]+)"', cell)


def stored_hash(name, password):
    sha1 = hashlib.sha1(password.encode()).hexdigest().upper()
    return hashlib.md5((name.lower() + sha1).encode()).hexdigest().upper()


class ReadmeConsoleTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.data)
        with open(os.path.join(self.data, "accounts.txt"), "w") as stream:
            stream.write("admin;%s;Administrator;0xFFFF\n" % stored_hash("admin", PASSWORD))
        self.log = os.path.join(self.data, "logs", "Rezezez.log")
        self.errors = os.path.join(self.root, "stderr.txt")
        self.shown = [self.errors, self.log]
        # The program's own limits: a switching command waits up to 60 s for the interface, which
        # a start behind the first daily backup on a loaded machine may need a good part of.
        self.environment = dict(os.environ, GWY_TIME_SCALE="1")

    def start(self):
        with open(self.errors, "ab") as errors:
            return subprocess.Popen([PROGRAM, "-c", "--f", "'%s'" % self.data], env=self.environment,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)

    def test_each_command_of_the_readme_table_answers_as_the_table_shows(self):
        rows = readme_table()
        # Every row is checked, and every check is a row.
        self.assertEqual(sorted((folder_of(where) or "", command) for where, command, _ in rows),
                         sorted((folder or "", command) for command, folder, _, _ in CHECKS))
        answers = {(folder_of(where), command): answer for where, command, answer in rows}

        new_data_folder(PROGRAM, self.data, self.environment, 0, self.errors)
        # The task list holds the background worker's start an hour before the end of day, and
        # nothing once it has started: the end of day is put half a day from now.
        later = time.localtime(time.time() + 12 * 3600)
        subprocess.run(["sqlite3", os.path.join(self.data, "data.gwy"),
                        "INSERT INTO 'history.eod' VALUES('20000101',%d);" % (later.tm_hour * 60 + later.tm_min)],
                       check=True)
        self.process = self.start()
        port = wait_until(lambda: log_holds(self.log, r"service port: (\d+)"))
        self.assertTrue(port, "no console port in the log")
        client = ClosingClient.make(int(port.group(1)))
        client.expect("user: ")
        client.type("admin")
        client.expect("password: ")
        client.type(PASSWORD, secret=True)
        prompt = re.search(r"(\d+@\w+):/ # $", plain(client.expect(":/ # "))).group(1)
        here = "/"
        for command, folder, line, expected in CHECKS:
            with self.subTest(command=command, folder=folder):
                cell = answers[(folder, command)]
                if folder and folder != here:
                    client.type("cd " + folder)
                    client.expect("%s:%s # " % (prompt, folder))
                    here = folder
                client.type(line)
                if expected is None:
                    # The server stops: the session ends, the program exits cleanly.
                    self.assertIn("the connection closes", cell)
                    client.until_closed()
                    client.sock.close()
                    self.assertEqual(self.process.wait(timeout=DEADLINE), 0)
                    continue
                if line.startswith("cd "):
                    here = line[3:] if not expected else here
                answer = re.sub(r"\d+@\w+:\S* # $", "", plain(client.expect(" # ")))
                # The switching commands write a dot per second while they wait.
                answer = answer.replace("\x00", "").strip(". \r\n")
                if isinstance(expected, tuple):
                    expected = next((texts for texts in expected if texts[0] in answer), expected[0])
                if expected:
                    for text in expected:
                        self.assertIn(text, quoted(cell), "README row: " + cell)
                        self.assertIn(text, answer)
                else:
                    self.assertTrue(cell.startswith("nothing"), "README row: " + cell)
                    self.assertEqual(answer, "", line)


def plain(text):
    """The text without the escape sequences the client marked."""
    return re.sub(r"<ESC[^>]*>", "", text)


class ClosingClient:
    """console_walk's client that also waits for the server to close the connection."""

    @staticmethod
    def make(port):
        sys.path.insert(0, os.path.join(SOURCE, "tests", "peers"))
        from console_walk import Client as WalkClient

        class Closing(WalkClient):
            def until_closed(self):
                end = time.monotonic() + DEADLINE
                while time.monotonic() < end:
                    try:
                        self._receive(end - time.monotonic())
                    except EOFError:
                        return
                raise TimeoutError("the connection stayed open")

        return Closing(port)


if __name__ == "__main__":
    sys.exit(run_main(globals(), ("sqlite3",)))
