#!/usr/bin/env python3
"""The POS road as a benchmark: the built program as a subprocess between the fake connector
(tests/peers/connector_peer.py, a remote file device) and the fake PMS (tests/peers/pms_peer.py).
A generated sales file of N invoices is dropped on the tills' side; the program fetches it,
stores its orders and posts them at the fake PMS. Then a plain client replays the requests
the fake PMS received, one connection each, as the program sends them.

Printed per run: the program's CPU (user + system, from /proc/<pid>/stat, between the file
drop and the last order finished) per PMS request and per booking, the replay client's CPU
(its own getrusage around the replay loop) for the same requests, and the ratio; beside them
the program's context switches (voluntary and involuntary, all threads) and its fdatasync and
fsync calls, counted by `perf stat` on the syscall tracepoints (or `strace -c` where perf
cannot count them; --no-syncs leaves the count out), per request and per booking.

    road_bench.py --program build/bench/Rezezez [--invoices 1000] [--runs 3] [--attach 'perf record -g -p {pid}']

The peers are found in tests/peers/ beside this folder, or in GWY_PEERS_DIR.
"""
import argparse
import base64
import json
import os
import resource
import shutil
import signal
import socket
import sqlite3
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
START_LINE = "service port: "
# The postings automate looked at the remote folder and waits for the monitor's notice.
IDLE_LINE = "automate: 100.1 change to 'idle state'"


def peers_dir():
    folder = os.environ.get("GWY_PEERS_DIR") or os.path.join(HERE, "..", "tests", "peers")
    if not os.path.exists(os.path.join(folder, "pms_peer.py")):
        sys.exit("tests/peers/pms_peer.py not found; set GWY_PEERS_DIR")
    return folder


def sales_file(invoices):
    """Four revenue lines and one payment per invoice; every tenth pays part to a room."""
    lines = []
    for i in range(invoices):
        number = str(i + 1)
        lines.append("9300,911,3;211,'%s';202,%s;901,28.12.18;902,14:05:30" % (number, number))
        for line in range(1, 5):
            lines.append("9301,102,%d;11,'1/%d,50';22,1,00;201,'Article %d'" % (line, line + i % 7, line))
        total = 12 + 4 * (i % 7)
        if i % 10 == 0:
            lines.append("9302,101,1;111,7,00")
            lines.append("9302,101,2;103,4711;111,%d,00" % (total - 7))
        else:
            lines.append("9302,101,1;111,%d,00" % total)
    return ("\r\n".join(lines) + "\r\n").encode()


def cpu_seconds(pid):
    """User and system time of a running process."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) / tick, int(fields[12]) / tick


def context_switches(pid):
    """Voluntary and involuntary context switches of the process's live threads."""
    voluntary = involuntary = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as status:
                for line in status:
                    if line.startswith("voluntary_ctxt_switches"):
                        voluntary += int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches"):
                        involuntary += int(line.split()[1])
        except FileNotFoundError:
            pass
    return voluntary, involuntary


class SyncCounter:
    """Counts the fdatasync and fsync calls of a running process, all threads."""
    CALLS = ("fdatasync", "fsync")

    def __init__(self, pid, folder):
        self.output = os.path.join(folder, "syncs.txt")
        self.tool = "perf" if self.perf_counts() else "strace"
        if self.tool == "perf":
            events = ",".join("syscalls:sys_enter_" + call for call in self.CALLS)
            command = ["perf", "stat", "-x", ",", "-e", events, "-o", self.output, "-p", str(pid)]
        else:
            command = ["strace", "-f", "-c", "-e", "trace=" + ",".join(self.CALLS), "-o", self.output, "-p", str(pid)]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        time.sleep(0.5)  # the counter attaches before the road starts

    @staticmethod
    def perf_counts():
        events = ",".join("syscalls:sys_enter_" + call for call in SyncCounter.CALLS)
        try:
            return subprocess.run(["perf", "stat", "-x", ",", "-e", events, "--", "true"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0
        except FileNotFoundError:
            return False

    def stop(self):
        """The calls counted since the start."""
        self.process.send_signal(signal.SIGINT)
        self.process.wait(60)
        with open(self.output) as counts:
            text = counts.read()
        total = 0
        for line in text.splitlines():
            fields = line.replace(",", " ").split()
            if self.tool == "perf" and len(fields) > 2 and fields[0].isdigit():
                total += int(fields[0])
            elif self.tool == "strace" and fields and fields[-1] in self.CALLS:
                total += int(fields[3])
        return total


def wait_for(predicate, seconds, what):
    end = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > end:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.05)


class LogReader:
    """Counts texts in the program's growing log file."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.tail = ""
        self.counts = {}

    def count(self, text):
        self.update()
        return self.counts.get(text, 0)

    def watch(self, *texts):
        for text in texts:
            self.counts.setdefault(text, 0)

    def update(self):
        try:
            with open(self.path, "rb") as log:
                log.seek(0, os.SEEK_END)
                if log.tell() < self.offset:
                    self.offset = 0
                log.seek(self.offset)
                data = log.read()
        except FileNotFoundError:
            return
        self.offset += len(data)
        text = self.tail + data.decode("latin-1")
        cut = text.rfind("\n") + 1
        self.tail = text[cut:]
        for line in text[:cut].splitlines():
            for key in self.counts:
                if key in line:
                    self.counts[key] += 1


class PmsPeer:
    def __init__(self, folder):
        self.process = subprocess.Popen([sys.executable, os.path.join(folder, "pms_peer.py")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        _, port, control = self.process.stdout.readline().split()
        self.port = int(port)
        self.control = socket.create_connection(("127.0.0.1", int(control)))
        self.stream = self.control.makefile("rwb")

    def command(self, message):
        self.stream.write((json.dumps(message) + "\n").encode())
        self.stream.flush()
        return json.loads(self.stream.readline())

    def count(self):
        return self.command({"cmd": "count"})["count"]

    def close(self):
        self.command({"cmd": "quit"})
        self.process.stdin.close()
        self.process.wait()


class ConnectorPeer:
    def __init__(self, folder, files):
        self.process = subprocess.Popen([sys.executable, os.path.join(folder, "connector_peer.py"), "--auto-device",
                                         "--files", files], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline().split()[1])

    def command(self, message):
        self.process.stdin.write((json.dumps(message) + "\n").encode())
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def close(self):
        self.process.stdin.close()
        self.process.wait()


class Program:
    def __init__(self, path, work, data, options, environment, output):
        with open(output, "wb") as out:
            self.process = subprocess.Popen([path, "-c", "--f", data] + options, cwd=work, stdout=out,
                                            stderr=subprocess.STDOUT, env=environment)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(120)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


def configure(data, pms_port, connector_port, local):
    database = sqlite3.connect(os.path.join(data, "data.gwy"))
    config = "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES(?,?,?)"
    database.execute("DELETE FROM 'Interface.Config' WHERE Section IN ('System','ComServer','Communicator') AND "
                     "Key IN ('Active','StationNumber','IP','Port')")
    for row in [("System", "Active", "1"), ("System", "StationNumber", "12"), ("ComServer", "IP", "127.0.0.1"),
                ("ComServer", "Port", str(pms_port)), ("Communicator", "IP", "127.0.0.1"),
                ("Communicator", "Port", str(connector_port))]:
        database.execute(config, row)
    database.execute("INSERT OR IGNORE INTO 'Interface.Clients'(Client,Hotel,Disabled) VALUES(1,'Hotel',0)")
    database.execute("DELETE FROM 'Interface.Config.Devices'")
    device = json.dumps({"DeviceType": 1, "CommunicatorID": 7, "LocalPath": local, "RemotePath": "c:/pos/"})
    database.execute("INSERT INTO 'Interface.Config.Devices' VALUES(1,'pos',?,'{}')", (device,))
    database.commit()
    database.close()


def road(args, peers, folder):
    """One road run: requests, bookings, the program's CPU seconds (user, system), its context
    switches, the seconds on the road and the replay client's CPU seconds."""
    work, data, remote = (os.path.join(folder, name) for name in ("work", "data", "remote"))
    for path in (work, data, remote):
        os.makedirs(path)
    local = os.path.join(data, "local") + "/"
    log = LogReader(os.path.join(data, "logs", "Rezezez.log"))
    log.watch(START_LINE, IDLE_LINE, "stored 'POS ", "deleted by automate: 33.", "deleted by automate: 34.")
    environment = dict(os.environ)
    for name in ("INVOCATION_ID", "NOTIFY_SOCKET"):
        environment.pop(name, None)
    if args.time_scale:
        environment["GWY_TIME_SCALE"] = args.time_scale

    pms = PmsPeer(peers)
    connector = ConnectorPeer(peers, remote)
    program = None
    try:
        # A first run makes the data folder; then it is configured for the peers.
        program = Program(args.program, work, data, ["--stop"], environment, os.path.join(folder, "out1"))
        wait_for(lambda: log.count(START_LINE) >= 1, 120, "the first start")
        program.stop()
        configure(data, pms.port, connector.port, local)

        idle_lines = log.count(IDLE_LINE)
        program = Program(args.program, work, data, [], environment, os.path.join(folder, "out2"))
        wait_for(lambda: log.count(START_LINE) >= 2, 120, "the start")
        wait_for(lambda: log.count(IDLE_LINE) > idle_lines, 120, "the postings automate")
        idle = None
        if args.idle:
            idle_from = cpu_seconds(program.process.pid)
            time.sleep(args.idle)
            idle_to = cpu_seconds(program.process.pid)
            idle = (idle_to[0] + idle_to[1] - idle_from[0] - idle_from[1]) / args.idle
        first_request = pms.count()
        profiler = None
        if args.attach:
            profiler = subprocess.Popen(args.attach.replace("{pid}", str(program.process.pid)), shell=True,
                                        stdout=subprocess.DEVNULL, start_new_session=True)
        syncs = None if args.no_syncs else SyncCounter(program.process.pid, folder)
        cpu_from = cpu_seconds(program.process.pid)
        switches_from = context_switches(program.process.pid)
        wall_from = time.monotonic()
        with open(os.path.join(remote, "HOTEL.tmp"), "wb") as sales:
            sales.write(sales_file(args.invoices))
        os.rename(os.path.join(remote, "HOTEL.tmp"), os.path.join(remote, "HOTEL.EXP"))
        connector.command({"cmd": "notice", "name": "HOTEL.EXP"})

        def done():
            stored = log.count("stored 'POS ")
            finished = log.count("deleted by automate: 33.") + log.count("deleted by automate: 34.")
            return (stored > 0 and finished >= stored and not os.path.exists(os.path.join(remote, "HOTEL.EXP"))
                    and not os.path.exists(os.path.join(remote, "postings.pms"))
                    and not os.path.exists(local + "postings.pms"))

        wait_for(done, args.deadline, "the orders to finish")
        cpu_to = cpu_seconds(program.process.pid)
        user, system = cpu_to[0] - cpu_from[0], cpu_to[1] - cpu_from[1]
        switches_to = context_switches(program.process.pid)
        switches = tuple(to - start for to, start in zip(switches_to, switches_from))
        wall = time.monotonic() - wall_from
        sync_calls = syncs.stop() if syncs else None
        if profiler:
            os.killpg(profiler.pid, signal.SIGINT)
            profiler.wait()
        last_request = pms.count()
        bookings = len(pms.command({"cmd": "bookings"})["bookings"])
        status = program.stop()
        program = None
        if status != 0:
            raise RuntimeError("the program ended with %d" % status)
        recorded = [base64.b64decode(pms.command({"cmd": "request", "index": i})["base64"])
                    for i in range(first_request, last_request)]
        replay_cpu = replay_in_child(recorded, pms.port, folder)
        return {"requests": last_request - first_request, "bookings": bookings, "user": user, "system": system,
                "switches": switches, "syncs": sync_calls, "wall": wall, "replay": replay_cpu, "idle": idle}
    finally:
        if program:
            program.process.kill()
            program.process.wait()
        connector.close()
        pms.close()


def replay_in_child(requests, port, folder):
    """Runs the replay client as a process of its own; its CPU in seconds."""
    path = os.path.join(folder, "requests.bin")
    with open(path, "wb") as out:
        for request in requests:
            out.write(struct.pack("<I", len(request)) + request)
    result = subprocess.run([sys.executable, os.path.abspath(__file__), "--replay", path, "--port", str(port)],
                            check=True, stdout=subprocess.PIPE)
    return float(result.stdout.split()[-1])


def replay(path, port):
    """Sends each request on a connection of its own and reads the answer to its end."""
    requests = []
    with open(path, "rb") as source:
        data = source.read()
    at = 0
    while at < len(data):
        (length,) = struct.unpack_from("<I", data, at)
        requests.append(data[at + 4:at + 4 + length])
        at += 4 + length
    before = resource.getrusage(resource.RUSAGE_SELF)
    for request in requests:
        with socket.create_connection(("127.0.0.1", port)) as conn:
            conn.sendall(request)
            while conn.recv(65536):
                pass
    after = resource.getrusage(resource.RUSAGE_SELF)
    print("CPU %.6f" % (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", help="the built program (Release)")
    parser.add_argument("--invoices", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--time-scale", default="", help="GWY_TIME_SCALE for the program (default: unset)")
    parser.add_argument("--deadline", type=float, default=1800, help="seconds a run may take")
    parser.add_argument("--keep", action="store_true", help="keep the run folders")
    parser.add_argument("--idle", type=float, default=0, help="seconds to measure the idle program's CPU first")
    parser.add_argument("--attach", help="a command run on the program during the road, '{pid}' replaced by its "
                        "process id, ended with SIGINT (for example 'perf record -g -o perf.data -p {pid}')")
    parser.add_argument("--no-syncs", action="store_true", help="do not count the fdatasync and fsync calls")
    parser.add_argument("--replay", help=argparse.SUPPRESS)
    parser.add_argument("--port", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.replay:
        replay(args.replay, args.port)
        return
    if not args.program:
        parser.error("--program is required")
    args.program = os.path.abspath(args.program)
    peers = peers_dir()
    ratios = []
    for run in range(args.runs):
        folder = tempfile.mkdtemp(prefix="gwy_road_")
        try:
            result = road(args, peers, folder)
        finally:
            if args.keep:
                print("run folder: " + folder)
            else:
                shutil.rmtree(folder, ignore_errors=True)
        requests, bookings, replay_cpu = result["requests"], result["bookings"], result["replay"]
        cpu = result["user"] + result["system"]
        ratio = cpu / replay_cpu if replay_cpu > 0 else float("inf")
        ratios.append(ratio)
        print("run %d: %d invoices, %d PMS requests, %d bookings, %.1f s on the road" %
              (run + 1, args.invoices, requests, bookings, result["wall"]))
        print("  program CPU: %.3f ms per request, %.3f ms per booking (%.2f s: user %.2f s, system %.2f s)" %
              (cpu * 1000 / requests, cpu * 1000 / bookings, cpu, result["user"], result["system"]))
        voluntary, involuntary = result["switches"]
        switches = voluntary + involuntary
        print("  context switches: %.1f per request, %.1f per booking (voluntary %.1f, involuntary %.1f per request)" %
              (switches / requests, switches / bookings, voluntary / requests, involuntary / requests))
        if result["syncs"] is not None:
            print("  fdatasync+fsync: %.2f per request, %.2f per booking" %
                  (result["syncs"] / requests, result["syncs"] / bookings))
        print("  replay  CPU: %.3f ms per request, %.3f ms per booking (%.2f s)" %
              (replay_cpu * 1000 / requests, replay_cpu * 1000 / bookings, replay_cpu))
        if result["idle"] is not None:
            print("  program CPU while idle before the file: %.1f ms per second" % (result["idle"] * 1000))
        print("  ratio program/replay: %.2fx" % ratio, flush=True)
    if len(ratios) > 1:
        print("median ratio over %d runs: %.2fx" % (len(ratios), statistics.median(ratios)))


if __name__ == "__main__":
    main()
