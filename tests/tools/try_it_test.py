#!/usr/bin/env python3
"""tools/try-it.sh end to end, as the README walks through it: the fake PMS and the fake
connector start detached, the script points a data folder at them and starts the built
program, a sales file dropped at the fake connector is booked at the fake PMS, and the
program's web interface (logged in as the account the script made) shows the PMS link
logged in, the connector connected and the device running. The in-house check that follows
settles within the (shortened) minute after "ready": no order left, no warning in the log.
Ctrl+C, or a failed step, ends the script and every process it started.

Usage: try_it_test.py PROGRAM SOURCE_DIR
"""
import base64
import hashlib
import json
import os
import queue
import re
import secrets
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from http_exchange import exchange
from program_folder import run_main, wait_until

PROGRAM = ""
SOURCE = ""
# Every wait of this test; far beyond what a loaded machine needs.
DEADLINE = 300.0
# The program's time limits in the test, shortened.
TIME_SCALE = 0.05
# Log lines at these levels or below are warnings and errors.
WARNING_LEVEL = 4
# The bookings of the script's sales file: action and amount.
EXPECTED_BOOKINGS = ["PostCharge 3,00", "PostCharge 4,00", "PostCharge 6,00", "PostPayment -10,00"]


class Script:
    """tools/try-it.sh as a child process in a session of its own, its output read by a thread."""

    def __init__(self, arguments, environment=None, interrupt_ignored=False):
        """interrupt_ignored: the script starts with SIGINT ignored, as a launcher that runs it
        in the background leaves it (its shell then cannot trap SIGINT)."""
        self.root = tempfile.mkdtemp(prefix="gwy try-it.")
        self.work = os.path.join(self.root, "work folder")
        env = dict(os.environ, **(environment or {}))
        self.process = subprocess.Popen(
            ["bash", os.path.join(SOURCE, "tools", "try-it.sh"), "--work", self.work] + arguments,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
            start_new_session=True,
            preexec_fn=(lambda: signal.signal(signal.SIGINT, signal.SIG_IGN)) if interrupt_ignored else None)
        self.lines = []
        self.queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            self.queue.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.queue.put(None)

    def wait_line(self, pattern):
        """The match of the first line (from the start) that matches; None when the output
        ends or the deadline passes first."""
        expression = re.compile(pattern)
        for line in self.lines:
            match = expression.search(line)
            if match:
                return match
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            try:
                line = self.queue.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                return None
            if line is None:
                self.queue.put(None)
                return None
            self.lines.append(line)
            match = expression.search(line)
            if match:
                return match
        return None

    def output(self, to_the_end=False):
        """The lines read so far; with to_the_end, those up to the end of the output (the
        reader thread may still hold the last lines of a script that has ended)."""
        end = time.monotonic() + DEADLINE
        while True:
            try:
                if to_the_end:
                    line = self.queue.get(timeout=max(0.0, end - time.monotonic()))
                else:
                    line = self.queue.get_nowait()
            except queue.Empty:
                break
            if line is None:
                self.queue.put(None)
                break
            self.lines.append(line)
        return "\n".join(self.lines)

    def interrupt(self):
        """Ctrl+C in its terminal: SIGINT to its whole process group, the server and the peers
        included; its exit code, or None when it did not end in time."""
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGINT)
        try:
            return self.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.process.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)


def process_runs(pid, marker):
    """Whether process pid still runs the command line that holds marker."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as stream:
            command = stream.read()
    except OSError:
        return False
    with open("/proc/%d/stat" % pid) as stream:
        if stream.read().rsplit(")", 1)[1].split()[0] == "Z":
            return False
    return marker.encode() in command


def control(port, message):
    """One command on the fake PMS's control port."""
    with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) as conn:
        stream = conn.makefile("rwb")
        stream.write((json.dumps(message) + "\n").encode())
        stream.flush()
        return json.loads(stream.readline())


def element(text, name):
    match = re.search(r"<%s>([^<]*)</%s>" % (name, name), text)
    return match.group(1) if match else ""


def bookings(port):
    """Action and amount of every posting the fake PMS received, one per TAN, sorted; and the
    number of requests per TAN."""
    per_tan = {}
    for index in range(control(port, {"cmd": "count"})["count"]):
        answer = control(port, {"cmd": "request", "index": index})
        if answer["action"] in ("PostCharge", "PostPayment"):
            text = base64.b64decode(answer["base64"]).decode("latin-1")
            per_tan[element(text, "TAN")] = "%s %s" % (answer["action"], element(text, "Amount"))
    counts = control(port, {"cmd": "bookings"})["bookings"]
    return sorted(per_tan.values()), counts


def http_get(port, target, headers):
    head = "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n" % (target, port)
    head += "".join("%s: %s\r\n" % item for item in headers.items())
    head, body = exchange(port, (head + "\r\n").encode(), DEADLINE)
    status = int(head.split(b" ", 2)[1])
    return status, json.loads(body) if body.strip() else None


def orders(port, session):
    """The rows of the Orders page, as the page reads them."""
    status, answer = http_get(port, "/gwy/api/v1/db/interface/orders/", {"x-gwy-session": session})
    if status != 200 or not answer.get("success"):
        raise AssertionError("the orders cannot be read: %d %r" % (status, answer))
    return answer.get("data") or []


# The script's first start runs on the default web port, which another process may hold: the
# line telling where the port moved depends on the machine, not on the run.
def warnings(path):
    """The lines of the log ("[level] time text") at the warning level or below."""
    found = []
    with open(path, encoding="utf-8", errors="replace") as stream:
        for line in stream:
            level = re.match(r"\[(\d+)\] ", line)
            if level and int(level.group(1)) <= WARNING_LEVEL:
                found.append(line.rstrip("\n"))
    return found


def sha1_hex(text):
    return hashlib.sha1(text.encode()).hexdigest().upper()


def log_in(port, name, password):
    """The page's two-phase log-in: the session id, or None."""
    token = secrets.token_hex(16)
    status, first = http_get(port, "/gwy/login.json", {"x-gwy-t": token})
    if status != 200 or not first.get("success"):
        return None
    challenge = first["salt"]["id"]
    stored = hashlib.md5((name.lower() + sha1_hex(password)).encode()).hexdigest().upper()
    identity = sha1_hex(challenge + base64.b64encode(name.encode()).decode())
    status, second = http_get(port, "/gwy/login.json",
                              {"x-gwy-t": token, "x-gwy-i": identity, "x-gwy-s": sha1_hex(challenge + stored)})
    if status != 200 or not second.get("success"):
        return None
    return second["session"]["id"]


class WebSocket:
    """The page's WebSocket channel, framed here by hand."""

    def __init__(self, port, session):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /gwy/ws?s=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://127.0.0.1:%d\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (session, port, port, key)).encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("no upgrade answer")
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(head.decode("latin-1"))

    def send(self, message):
        payload = json.dumps(message).encode()
        mask = os.urandom(4)
        if len(payload) < 126:
            head = struct.pack("!BB", 0x81, 0x80 | len(payload))
        else:
            head = struct.pack("!BBH", 0x81, 0x80 | 126, len(payload))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _take(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def receive(self):
        """The next text message as JSON (other frames are skipped)."""
        while True:
            first, second = self._take(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._take(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._take(8))[0]
            payload = self._take(length)
            if first & 0x0F == 1:
                return json.loads(payload)
            if first & 0x0F == 8:
                raise ConnectionError("closed by the server")

    def ask(self, message, accept):
        """Sends the message, then the first answer accept takes; asks again on other answers
        (the devices are set up in their own time)."""
        end = time.monotonic() + DEADLINE
        self.send(message)
        while time.monotonic() < end:
            answer = self.receive()
            if answer.get("event") == message["event"]:
                if accept(answer):
                    return answer
                self.send(message)
        return None

    def close(self):
        self.sock.close()


class TryItTest(unittest.TestCase):
    def setUp(self):
        self.script = None

    def tearDown(self):
        if not self.script:
            return
        # Also when the script failed to: nothing it started outlives the test.
        leftovers = self.started_pids()
        self.script.close()
        for pid, marker in leftovers:
            if process_runs(pid, marker):
                os.kill(pid, signal.SIGKILL)

    def start(self, arguments, environment=None, interrupt_ignored=False):
        self.script = Script(arguments, environment, interrupt_ignored)
        return self.script

    def assert_stopped_quietly(self, code, started):
        """The script ended with code 0 and the usual last line, nothing it started runs, and
        the server's log holds no warning from its start to its stop (the server stopped
        before its peers)."""
        output = self.script.output(to_the_end=True)
        self.assertEqual(code, 0, output)
        self.assertNotIn("FAILED", output)
        self.assertIn("try-it: stopped everything it started", output)
        for pid, marker in started:
            self.assertTrue(wait_until(lambda: not process_runs(pid, marker)), "%d (%s) still runs" % (pid, marker))
        log = os.path.join(self.script.work, "data", "logs", "Rezezez.log")
        with open(log, encoding="utf-8", errors="replace") as stream:
            last = stream.read().rstrip("\n").rsplit("\n", 1)[-1]
        self.assertTrue(last.endswith(" finished"), "the log ends before the stop: %s" % last)
        self.assertEqual(warnings(log), [])
        # The first, switched-off start (default ports, which may be taken) logged apart.
        with open(os.path.join(self.script.work, "first-start.log"), encoding="utf-8", errors="replace") as stream:
            self.assertIn("service port:", stream.read())

    def started_pids(self):
        """The peers' and the server's pids with what their command lines hold."""
        output = self.script.output()
        pids = [(int(pid), "pms_peer.py") for pid in re.findall(r"fake PMS on .*pid (\d+)", output)]
        pids += [(int(pid), "connector_peer.py") for pid in re.findall(r"fake connector on .*pid (\d+)", output)]
        pids += [(int(pid), PROGRAM) for pid in re.findall(r"server started \(pid (\d+)", output)]
        return pids

    def test_a_sale_is_booked_and_the_dashboard_shows_the_road_connected(self):
        script = self.start(["--program", PROGRAM], {"GWY_TIME_SCALE": str(TIME_SCALE), "TRY_IT_WAIT": "240"})
        ready = script.wait_line(r"try-it: ready")
        ready_at = time.monotonic()
        self.assertIsNotNone(ready, script.output())
        output = script.output()
        pms = re.search(r"fake PMS on 127\.0\.0\.1:(\d+) \(control port (\d+)", output)
        web = re.search(r"web interface http://127\.0\.0\.1:(\d+)/", output)
        account = re.search(r"user admin, password (\S+) ", output)
        self.assertTrue(pms and web and account, output)
        pms_port, control_port, web_port = int(pms.group(1)), int(pms.group(2)), int(web.group(1))

        # The sale reached the fake PMS: each posting of the file booked once.
        booked, requests_per_tan = bookings(control_port)
        self.assertEqual(booked, EXPECTED_BOOKINGS, output)
        self.assertEqual(sorted(requests_per_tan.values()), [1] * len(EXPECTED_BOOKINGS), requests_per_tan)

        # The dashboard's data, as the page gets it.
        session = log_in(web_port, "admin", account.group(1))
        self.assertIsNotNone(session, "log-in refused")
        status, info = http_get(web_port, "/gwy/api/v1/gwy.json", {"x-gwy-session": session})
        self.assertEqual(status, 200)
        self.assertEqual(info["state"]["interface"], 2, info["state"])
        self.assertIs(info["state"]["comserver"], True, info["state"])
        self.assertIs(info["state"]["rbox"], True, info["state"])
        channel = WebSocket(web_port, session)
        try:
            token = info["account"]["token"]
            devices = channel.ask({"event": 12, "s": session, "t": token},
                                  lambda answer: any(device.get("state") == "running"
                                                     for device in answer.get("data") or []))
            self.assertIsNotNone(devices, "no device running")
            self.assertEqual([(device["id"], device["state"]) for device in devices["data"]], [(1, "running")])
            state = channel.ask({"event": 2, "s": session, "t": token}, lambda answer: "state" in answer)
            self.assertEqual((state["state"]["rbox"], state["state"]["comserver"]), (True, True), state)
        finally:
            channel.close()

        # The in-house check that follows the log-in settles within a minute: no order is left
        # and nothing was logged as a warning or worse.
        minute_end = ready_at + 60.0 * TIME_SCALE
        self.assertTrue(wait_until(lambda: control(control_port, {"cmd": "count", "action": "InhouseInquiry"})
                                   ["count"] > 0), "no in-house check")
        self.assertTrue(wait_until(lambda: not orders(web_port, session) and time.monotonic() >= minute_end),
                        orders(web_port, session))
        log = os.path.join(script.work, "data", "logs", "Rezezez.log")
        self.assertEqual(warnings(log), [])
        self.assertEqual(control(control_port, {"cmd": "count", "action": "InterfaceError"})["count"], 0)

        # Ctrl+C ends everything the script started, quietly.
        started = self.started_pids()
        self.assertEqual(len(started), 3, output)
        self.assert_stopped_quietly(script.interrupt(), started)
        for port in (pms_port, web_port):
            with self.assertRaises(ConnectionRefusedError, msg="port %d" % port):
                socket.create_connection(("127.0.0.1", port), timeout=DEADLINE).close()

    def test_ctrl_c_ends_quietly_also_where_the_shell_cannot_trap_it(self):
        script = self.start(["--program", PROGRAM], {"GWY_TIME_SCALE": str(TIME_SCALE), "TRY_IT_WAIT": "240"},
                            interrupt_ignored=True)
        self.assertIsNotNone(script.wait_line(r"try-it: ready"), script.output())
        started = self.started_pids()
        self.assertEqual(len(started), 3, script.output())
        self.assert_stopped_quietly(script.interrupt(), started)

    def test_sigterm_to_the_script_alone_stops_everything_it_started(self):
        script = self.start(["--program", PROGRAM], {"GWY_TIME_SCALE": str(TIME_SCALE), "TRY_IT_WAIT": "240"})
        self.assertIsNotNone(script.wait_line(r"try-it: ready"), script.output())
        started = self.started_pids()
        self.assertEqual(len(started), 3, script.output())
        script.process.send_signal(signal.SIGTERM)
        try:
            code = script.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            code = None
        self.assert_stopped_quietly(code, started)
        # The server stopped its device while the connector still ran, and the connector
        # reported it deleted: the server need not wait for it.
        with open(os.path.join(script.work, "connector.out")) as stream:
            self.assertIn("connector: device 1 deleted", stream.read())

    def test_a_failed_step_stops_the_peers_it_started(self):
        broken = os.path.join(tempfile.mkdtemp(prefix="gwy try-it program."), "Rezezez")
        try:
            with open(broken, "w") as stream:
                stream.write("#!/bin/sh\necho 'cannot start' >&2\nexit 3\n")
            os.chmod(broken, 0o700)
            script = self.start(["--program", broken], {"TRY_IT_WAIT": "240"})
            self.assertIsNotNone(script.wait_line(r"fake connector on"), script.output())
            code = script.process.wait(timeout=DEADLINE)
            output = script.output(to_the_end=True)
            self.assertNotEqual(code, 0, output)
            self.assertIn("try-it: FAILED: the server ended while waiting for first start", output)
            started = self.started_pids()
            self.assertEqual([marker for _, marker in started], ["pms_peer.py", "connector_peer.py"], output)
            for pid, marker in started:
                self.assertTrue(wait_until(lambda: not process_runs(pid, marker)), "%d (%s) still runs" % (pid, marker))
        finally:
            shutil.rmtree(os.path.dirname(broken), ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_main(globals(), ("bash", "sqlite3", "python3")))
