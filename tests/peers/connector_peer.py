#!/usr/bin/env python3
"""Fake remote connector for the tests of the connector link.

Listens on 127.0.0.1 (a free port, printed as the first stdout line "PORT <n>"), answers the
CONNECT handshake with JSON, then speaks RAT frames with its own encoder and parser. It is
driven by JSON commands on stdin, one per line, and answers each with one JSON line on stdout.

With --serve it runs detached instead: standard input is not read, it serves until SIGTERM
or SIGINT, writes the PORT line also to --ready-file (when given, complete or not at all) and
prints one line per thing a person watching it wants to see (link, device set-up, file
commands). Its file device then watches the --files folder like a connector's folder
monitor: a file that appears or changes there is announced to the registered monitor.

Frame: SOH type BEL gid [BEL sid] STX ETX [ENQ key [ACK value]]... [BEL data | data] EOT;
numbers big-endian in the fewest bytes; data bytes 0x01-0x07 and 0x10 are preceded by DLE.
"""
import argparse
import json
import os
import re
import signal
import socket
import ssl
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree
import zlib

SOH, STX, ETX, EOT, ENQ, ACK, BEL, DLE = 1, 2, 3, 4, 5, 6, 7, 0x10


def escape(data):
    """Puts DLE before every data byte 0x01-0x07 and 0x10 (DLE first: the DLEs put in front of
    the others are not data)."""
    data = bytes(data).replace(b"\x10", b"\x10\x10")
    for byte in range(SOH, BEL + 1):
        data = data.replace(bytes([byte]), bytes([DLE, byte]))
    return data


def number(value):
    raw = value.to_bytes(4, "big").lstrip(b"\x00") or b"\x00"
    return escape(raw)


def encode(kind, gid, sid=0, pairs=None, data=None):
    frame = bytearray([SOH]) + number(kind) + bytes([BEL]) + number(gid)
    if sid:
        frame += bytes([BEL]) + number(sid)
    frame += bytes([STX, ETX])
    for key, value in pairs or []:
        frame += bytes([ENQ]) + escape(key.encode("latin-1"))
        if value is not None:
            frame += bytes([ACK]) + escape(value.encode("latin-1") if isinstance(value, str) else value)
    if data is not None:
        if pairs:
            frame.append(BEL)
        frame += escape(data)
    frame.append(EOT)
    return bytes(frame)


class FrameReader:
    """Cuts frames out of a byte stream: (kind, gid, sid, pairs, data)."""

    def __init__(self):
        self.tokens = None
        self.escaped = False
        self.errors = 0

    def feed(self, data):
        frames = []
        for b in data:
            if self.escaped:
                self.escaped = False
                if self.tokens is not None:
                    self.tokens.append((False, b))
                continue
            if b == DLE:
                self.escaped = True
                continue
            control = 1 <= b <= 7
            if control and b == SOH:
                if self.tokens is not None:
                    self.errors += 1
                self.tokens = []
                continue
            if self.tokens is None:
                self.errors += 1
                continue
            if control and b == EOT:
                frame = self.decode(self.tokens)
                self.tokens = None
                if frame is None:
                    self.errors += 1
                else:
                    frames.append(frame)
                continue
            self.tokens.append((control, b))
        return frames

    @staticmethod
    def decode(tokens):
        numbers, current, i = [], bytearray(), 0
        while i < len(tokens):
            control, b = tokens[i]
            i += 1
            if control and b in (BEL, STX):
                numbers.append(int.from_bytes(bytes(current), "big") if current else 0)
                current = bytearray()
                if b == STX:
                    break
            elif control:
                return None
            else:
                current.append(b)
        if i >= len(tokens) or tokens[i] != (True, ETX):
            return None
        i += 1
        pairs, data, key, value, mode = [], bytearray(), None, None, "data"
        for control, b in tokens[i:]:
            if control and b == ENQ:
                if key is not None:
                    pairs.append([key, value])
                key, value, mode = "", None, "key"
            elif control and b == ACK and mode == "key":
                value, mode = "", "value"
            elif control and b == BEL and mode in ("key", "value"):
                pairs.append([key, value])
                key, value, mode = None, None, "data"
            elif control:
                return None
            elif mode == "key":
                key += chr(b)
            elif mode == "value":
                value += chr(b)
            else:
                data.append(b)
        if key is not None:
            pairs.append([key, value])
        numbers += [0] * (3 - len(numbers))
        return {"kind": numbers[0], "gid": numbers[1], "sid": numbers[2], "pairs": pairs,
                "data": bytes(data).decode("latin-1")}


def later(ms, function, *args):
    """Calls function(*args) on a thread of its own ms milliseconds from now."""
    timer = threading.Timer(ms / 1000.0, function, args=args)
    timer.daemon = True
    timer.start()


def http_message(sock, buffer):
    """Reads one HTTP message (head and a Content-Length body); returns (head, body, rest)."""
    while b"\r\n\r\n" not in buffer:
        chunk = sock.recv(4096)
        if not chunk:
            return None, None, buffer
        buffer += chunk
    head, rest = buffer.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = sock.recv(4096)
        if not chunk:
            break
        rest += chunk
    return head.decode("latin-1"), rest[:length].decode("latin-1"), rest[length:]


class FileDevice:
    """A remote file device backed by a local folder: the XML file commands ("dc" documents of
    kind 53) open, read, write (kind 50 data on the file number), move, list, delete and close
    files in it. Names are reduced to their last part, so nothing outside the folder is touched."""

    def __init__(self, peer, folder, chunk):
        self.peer = peer
        self.folder = folder
        self.chunk = chunk
        self.files = {}  # file number -> open file object
        self.names = {}  # file number -> the name the open command gave
        self.next_number = 3
        self.data_ref = 0
        self.reads = 0  # read commands served
        # --- guest-list writer tests: moves still to refuse with err 5 ("lock_moves"), data
        # frames still to write without their report ("unreported_writes") ---
        self.locked_moves = 0
        self.unreported_writes = 0
        # --- end of the guest-list writer block ---
        # --- held commands: id -> its "hold" command, and the held: id -> (frame, link, hold) ---
        self.holds = {}
        self.held = {}
        # --- end of the held commands block ---

    def path(self, name):
        base = os.path.basename((name or "").replace("\\", "/"))
        if base in ("", ".", ".."):
            return None
        return os.path.join(self.folder, base)

    def answer(self, sid, fields):
        text = "<dc>" + "".join("<%s>%s</%s>" % (key, value, key) for key, value in fields) + "</dc>"
        self.peer.send(encode(53, self.peer.args.cid, sid, None, text.encode("latin-1")))

    def command(self, frame, link=-1):
        try:
            root = ElementTree.fromstring(frame["data"])
        except ElementTree.ParseError:
            return
        field = lambda name: (root.findtext(name) or "").strip()
        op, ref, sid = int(field("id") or 0), field("ref"), frame["sid"]
        head = [("id", op), ("ref", ref)]
        if self.hold(op, ref, frame, link):
            return
        if op == 200:
            path = self.path(field("file"))
            mode = field("mode") or "rb"
            try:
                handle = open(path, "wb" if "w" in mode else "rb")
            except (OSError, TypeError):
                self.answer(sid, head + [("err", 2), ("file", field("file")), ("fileno", 0)])
                return
            number = self.next_number
            self.next_number += 1
            self.files[number] = handle
            self.names[number] = field("file")
            size = os.path.getsize(path)
            self.peer.say("file %s opened (%d bytes)" % (os.path.basename(path), size))
            self.peer.send(encode(60, self.peer.args.cid, sid, [["hnd", str(number)]]))
            self.answer(sid, head + [("err", 0), ("file", field("file")), ("fileno", number), ("st_size", size)])
        elif op == 205:
            number = int(field("fileno") or 0)
            handle = self.files.get(number)
            if handle is None:
                self.answer(sid, head + [("err", 6), ("fileno", number)])
                return
            data = handle.read(int(field("length") or 0))
            self.reads += 1
            args = self.peer.args
            pieces = [data[start:start + self.chunk] for start in range(0, len(data), self.chunk)]
            if self.reads <= args.corrupt and pieces:
                # One byte of the first piece changes on the way; the CRC stays the file's.
                pieces[0] = bytes([pieces[0][0] ^ 0xFF]) + pieces[0][1:]
            drop = self.reads == args.drop_in_read
            if drop:
                pieces = pieces[:max(1, len(pieces) // 2)]
            for piece in pieces:
                self.data_ref += 1
                self.peer.send(encode(50, self.peer.args.cid, sid,
                                      [["hnd", str(number)], ["ref", str(self.data_ref)], ["len", str(len(piece))]],
                                      piece))
            if drop:
                self.peer.command({"cmd": "close"})
                return
            remain = os.fstat(handle.fileno()).st_size - handle.tell()
            crc = 0 if args.no_crc else zlib.crc32(open(handle.name, "rb").read()) & 0xFFFFFFFF
            self.answer(sid, head + [("err", 0), ("fileno", number), ("length", len(data)), ("remain", remain),
                                     ("crc", crc)])
        elif op in (202, 210):
            number = int(field("fileno") or 0)
            handle = self.files.pop(number, None)
            if handle is None:
                self.answer(sid, head + [("err", 6), ("fileno", number)])
                return
            handle.close()
            if op == 210:
                os.remove(handle.name)
            self.peer.say("file %s %s" % (os.path.basename(handle.name), "deleted" if op == 210 else "closed"))
            self.peer.send(encode(61, self.peer.args.cid, sid, [["hnd", str(number)]]))
            self.answer(sid, head + [("err", 0), ("fileno", number), ("file", self.names.pop(number, ""))])
        elif op == 211:
            source, target = self.path(field("source")), self.path(field("target"))
            err = 0
            # --- guest-list writer tests: moves refused as locked ---
            if self.locked_moves > 0:
                self.locked_moves -= 1
                self.answer(sid, head + [("err", 5), ("source", field("source"))])
                return
            # --- end of the guest-list writer block ---
            if source is None or target is None or not os.path.exists(source):
                err = 2
            elif os.path.exists(target) and field("override") != "1":
                err = 183
            else:
                os.replace(source, target)
                self.peer.say("file %s moved to %s" % (os.path.basename(source), os.path.basename(target)))
            self.answer(sid, head + [("err", err), ("source", field("source"))])
        elif op == 230:
            self.monitor = (sid, field("dir"))
            self.peer.say("folder monitor registered for '%s'" % field("dir"))
            self.answer(sid, head + [("err", self.peer.args.monitor_error), ("dir", field("dir"))])
        elif op == 223:
            pattern = re.compile(field("regex"), re.IGNORECASE)
            names = sorted(name for name in os.listdir(self.folder) if pattern.search(name))
            listing = "".join('<file name="%s" action="0"/>' % name for name in names)
            self.answer(sid, head + [("err", 0), ("lst", listing)])
        else:
            self.answer(sid, head + [("err", 1)])

    def hold(self, op, ref, frame, link):
        """Holds the command when a "hold" asks for it: it is neither carried out nor answered
        until "release" or the frame kind of release_kind on its link; with drop_ms the link is
        closed that many milliseconds after the command came."""
        wanted = self.holds.get(op)
        if wanted is None or wanted["link"] != link or (wanted.get("ref") and wanted["ref"] != ref):
            return False
        del self.holds[op]
        self.held[op] = (frame, link, wanted)
        if wanted.get("drop_ms"):
            later(wanted["drop_ms"], self.peer.drop, link)
        return True

    def release(self, op):
        """Carries out and answers the held command of that id, on the newest link; false when
        none is held. Under the peer's lock."""
        frame = self.held.pop(op, (None,))[0]
        if frame is not None:
            self.command(frame)
        return frame is not None

    def frame_came(self, kind, link):
        """A frame of the program: held commands waiting for its kind on its link are released
        release_ms later."""
        for op, (_, held_link, wanted) in list(self.held.items()):
            if held_link == link and wanted.get("release_kind") == kind:
                later(wanted.get("release_ms", 0), self.peer.release, op)

    def snapshot(self):
        """Size and modification time of every file in the folder."""
        found = {}
        try:
            with os.scandir(self.folder) as entries:
                for entry in entries:
                    if entry.is_file():
                        info = entry.stat()
                        found[entry.name] = (info.st_size, info.st_mtime_ns)
        except OSError:
            pass
        return found

    def watch(self, stop, pause):
        """The folder monitor of --serve: a file that appears or changes is announced (action 3)
        to the monitor the interface registered."""
        known = self.snapshot()
        while not stop.wait(pause):
            now = self.snapshot()
            changed = sorted(name for name, stamp in now.items() if known.get(name) != stamp)
            known = now
            monitor = getattr(self, "monitor", None)
            if not changed or monitor is None:
                continue
            sid, folder = monitor
            with self.peer.lock:  # not between the bytes of a frame the link thread sends
                for name in changed:
                    self.answer(sid, [("id", 233), ("ref", 0), ("err", 0), ("dir", folder),
                                      ("lst", '<file name="%s%s" action="3"/>' % (folder, name))])
            for name in changed:
                self.peer.say("file %s appeared or changed: announced to the interface" % name)

    def data(self, frame):
        pairs = dict((key, value) for key, value in frame["pairs"])
        number = int(pairs.get("hnd") or 0)
        handle = self.files.get(number)
        keep = [[key, pairs.get(key, "")] for key in ("hnd", "ref", "len")]
        if handle is None or handle.mode != "wb":
            self.peer.send(encode(52, self.peer.args.cid, frame["sid"], keep + [["snd", "0"], ["err", "6"]]))
            return
        handle.write(frame["data"].encode("latin-1"))
        handle.flush()
        if self.unreported_writes > 0:
            self.unreported_writes -= 1
            return
        self.peer.send(encode(51, self.peer.args.cid, frame["sid"], keep))


class Peer:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Condition()
        self.connections = []  # one record per accepted connection
        self.sockets = []  # the socket of each record
        self.conn = None
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(5)
        self.device = FileDevice(self, args.files, args.chunk) if args.files else None
        self.answer_remote = False
        self.context = None
        if args.cert:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(args.cert, args.key)

    def port(self):
        return self.listener.getsockname()[1]

    def say(self, text):
        """A line for a person watching a detached peer (--serve only: stdout carries the
        JSON answers otherwise)."""
        if self.args.serve:
            print("connector: " + text, flush=True)

    def serve(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            if self.context:
                try:
                    sock = self.context.wrap_socket(sock, server_side=True)
                except (ssl.SSLError, OSError) as error:
                    with self.lock:
                        self.connections.append({"request": "", "tls_error": str(error), "frames": [],
                                                 "gwy": None, "closed": True})
                        self.lock.notify_all()
                    sock.close()
                    continue
            threading.Thread(target=self.connection, args=(sock,), daemon=True).start()

    def send(self, data, conn=None):
        conn = conn or self.conn
        if conn is None:
            return False
        try:
            if self.args.split:
                for i in range(len(data)):
                    conn.sendall(data[i:i + 1])
            else:
                conn.sendall(data)
            return True
        except OSError:
            return False

    def connection(self, sock):
        # "opened": when the link was taken (time.monotonic); "handshake_at": when the peer
        # answered the handshake, or closed the link for --handshake close.
        record = {"request": "", "frames": [], "gwy": None, "closed": False, "errors": 0,
                  "opened": time.monotonic(), "handshake_at": None}
        with self.lock:
            link = len(self.connections)
            self.connections.append(record)
            self.sockets.append(sock)
            self.conn = sock
            self.lock.notify_all()
        head, _, rest = http_message(sock, b"")
        record["request"] = head or ""
        if self.args.refuse:
            body = json.dumps({"hello": "no rbox here"}).encode()
        else:
            body = json.dumps({"rbox": {"cid": self.args.cid, "version": "1.2", "uuid": "peer-uuid",
                                        "machine": "pos", "_ssl": bool(self.context), "_port": self.port()}}).encode()
        answer = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                  + str(len(body)).encode() + b"\r\n\r\n" + body)
        if self.args.frame_after_answer:
            answer += encode(30, self.args.cid, 0, [["ref", "9"]])
        with self.lock:
            faulty = not self.args.handshake_links or len(self.connections) <= self.args.handshake_links
            record["handshake_at"] = time.monotonic()
        if faulty and (self.args.handshake != "answer" or self.args.handshake_pace):
            self.answer_handshake(sock, answer)
        else:
            self.send(answer)
        head, body, rest = http_message(sock, rest)
        with self.lock:
            record["gwy_head"] = head or ""
            record["gwy"] = body
            self.lock.notify_all()
        self.say("link from the interface connected" if body is not None else "link closed in the handshake")
        reader = FrameReader()
        data = rest
        while True:
            frames = reader.feed(data) if data else []
            with self.lock:
                for frame in frames:
                    record["frames"].append(frame)
                    self.serve_device(frame, link)
                    self.serve_remote_path(frame, sock)
                    if self.args.ack_data and frame["kind"] == 50:
                        self.send(encode(51, self.args.cid, frame["sid"],
                                         [[k, v] for k, v in frame["pairs"] if k in ("hnd", "ref", "len")]))
                record["errors"] = reader.errors
                self.lock.notify_all()
                drop = self.args.drop_after and len(record["frames"]) >= self.args.drop_after
            if drop:
                break
            try:
                data = sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()
        with self.lock:
            record["closed"] = True
            if self.conn is sock:
                self.conn = None
            self.lock.notify_all()
        self.say("link closed")

    def answer_handshake(self, sock, answer):
        """The handshake answer of --handshake on a link it applies to: none at all, its first
        half, one without "rbox", bytes that are no HTTP, or an answer that never ends; with --handshake-pace one
        byte at a time, that many milliseconds apart. The link stays open until the other side
        closes it, but for "close", which closes it at once without an answer."""
        mode = self.args.handshake
        if mode == "silent":
            return
        if mode == "close":
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if mode == "half":
            answer = answer[:len(answer) // 2]
        elif mode == "refuse":
            body = json.dumps({"hello": "no rbox here"}).encode()
            answer = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + str(len(body)).encode() + b"\r\n\r\n" + body)
        elif mode == "garbage":
            answer = b"SSH-2.0-not-a-connector\r\n\r\n"
        elif mode == "endless":
            answer = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n\r\n"
                      + b"[" * (1 << 20))
        try:
            if self.args.handshake_pace:
                for i in range(len(answer)):
                    sock.sendall(answer[i:i + 1])
                    time.sleep(self.args.handshake_pace / 1000.0)
            else:
                self.send(answer, sock)
        except OSError:
            pass

    def serve_device(self, frame, link=-1):
        """The remote device's part: set-up answers and the file device's commands and data;
        link is the index of the connection the frame came on."""
        if self.args.auto_device and frame["kind"] == 70:
            self.send(encode(70, self.args.cid, frame["sid"]))
            self.send(encode(71, self.args.cid, frame["sid"], [["hnd", ""]]))
            self.say("device %d set up and running" % frame["sid"])
        if self.args.auto_device and frame["kind"] == 91 and not self.args.silent_down:
            # The device goes down: the connector reports it deleted.
            self.send(encode(91, self.args.cid, frame["sid"]))
            self.say("device %d deleted" % frame["sid"])
        if self.args.auto_device and frame["kind"] == 80:
            # A TCP client's new connection: the next handle number.
            self.handles = getattr(self, "handles", 20) + 1
            self.send(encode(60, self.args.cid, frame["sid"], [["hnd", str(self.handles)]]))
        if self.device:
            self.device.frame_came(frame["kind"], link)
        if self.device and frame["kind"] == 53:
            self.device.command(frame, link)
        elif self.device and frame["kind"] == 50 and not self.args.drop_after:
            self.device.data(frame)

    def serve_remote_path(self, frame, sock):
        """With answer_remote on, a remote folder request (JSON command 505) is answered at
        once on its link: success, its node as the one entry of "data"."""
        if not self.answer_remote or frame["kind"] != 40:
            return
        data = frame["data"].encode("latin-1")
        if any(key == "zip" for key, _ in frame["pairs"]):
            data = zlib.decompress(data)
        try:
            command = json.loads(data)
        except ValueError:
            return
        if not isinstance(command, dict) or command.get("id") != 505:
            return
        answer = {"cb": "web", "id": 505, "ref": command.get("ref"), "success": True,
                  "data": [command.get("node", "")]}
        self.send(encode(41, self.args.cid, 0, None, json.dumps(answer).encode()), sock)

    def release(self, op):
        with self.lock:
            return self.device.release(op)

    def drop(self, link):
        """Closes the link of that index, as a connector that goes away does."""
        with self.lock:
            sock = self.sockets[link] if 0 <= link < len(self.sockets) else None
        if sock is None:
            return
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def wait(self, predicate, timeout):
        end = time.monotonic() + timeout
        with self.lock:
            while not predicate():
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)
            return True

    def command(self, cmd):
        name = cmd.get("cmd")
        # Long enough for a loaded machine, shorter than the tests' wait for the answer (60 s).
        timeout = cmd.get("timeout", 45)
        index = cmd.get("connection", -1)
        if name == "wait_connections":
            ok = self.wait(lambda: len(self.connections) >= cmd["count"], timeout)
            return {"ok": ok, "count": len(self.connections)}
        if name == "wait_gwy":
            ok = self.wait(lambda: self.connections and self.connections[index]["gwy"] is not None, timeout)
            return {"ok": ok}
        if name == "wait_frames":
            ok = self.wait(lambda: self.connections and len(self.connections[index]["frames"]) >= cmd["count"],
                           timeout)
            return {"ok": ok}
        if name == "wait_closed":
            ok = self.wait(lambda: self.connections and self.connections[index]["closed"], timeout)
            return {"ok": ok}
        if name == "state":
            with self.lock:
                return {"ok": True, "connections": self.connections}
        if name == "send":
            data = bytes.fromhex(cmd["data_hex"]) if "data_hex" in cmd else None
            pairs = cmd.get("pairs") or []
            if cmd.get("zip") and data is not None:
                data = zlib.compress(data)
                pairs = pairs + [["zip", "1"]]
            frame = encode(cmd["kind"], cmd.get("gid", self.args.cid), cmd.get("sid", 0), pairs, data)
            # On the link of the given record, else on the newest.
            with self.lock:
                conn = self.sockets[cmd["connection"]] if "connection" in cmd else None
            return {"ok": self.send(frame, conn)}
        if name == "notice":
            # A change notice of the registered monitor (ref 0) for one file name.
            sid, folder = getattr(self.device, "monitor", (cmd.get("sid", 0), ""))
            entry = '<file name="%s%s" action="%d"/>' % (folder, cmd["name"], cmd.get("action", 3))
            with self.lock:  # not between the bytes of a frame the link thread sends
                self.device.answer(sid, [("id", 233), ("ref", 0), ("err", cmd.get("err", 0)), ("dir", folder),
                                         ("lst", entry)])
            return {"ok": True}
        if name == "raw":
            return {"ok": self.send(bytes.fromhex(cmd["hex"]))}
        if name == "bomb":
            # A zlib stream that inflates to the given number of zero bytes (in MiB blocks; after a
            # full flush every block compresses alike, so one is repeated; the check sum at the end
            # is that of two blocks only, a reader stops long before it).
            size = cmd["size"]
            packer = zlib.compressobj(9)
            block = bytes(1 << 20)
            first = packer.compress(block) + packer.flush(zlib.Z_FULL_FLUSH)
            repeat = packer.compress(block) + packer.flush(zlib.Z_FULL_FLUSH)
            parts = [first] + [repeat] * ((size >> 20) - 1) + [packer.flush()]
            frame = encode(cmd.get("kind", 41), self.args.cid, cmd.get("sid", 0), [["zip", "1"]], b"".join(parts))
            return {"ok": self.send(frame), "bytes": len(frame)}
        if name == "oversized":
            # A frame (a JSON message by default) whose raw data is longer than a receiver keeps,
            # sent in pieces of at most 1 MiB: the whole frame is never held here. The answer
            # comes once the last byte has been handed to the socket. No frame the link thread
            # sends comes between the pieces.
            empty = encode(cmd.get("kind", 41), self.args.cid, cmd.get("sid", 0), cmd.get("pairs"), b"")
            size = cmd["size"]
            piece = memoryview(b"x" * min(size, 1 << 20))
            with self.lock:
                ok = self.send(empty[:-1])
                left = size
                while ok and left > 0:
                    ok = self.send(piece[:min(left, len(piece))])
                    left -= min(left, len(piece))
                ok = ok and self.send(empty[-1:])
            return {"ok": ok, "bytes": len(empty) + size}
        if name == "close":
            conn = self.conn
            if conn is not None:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            return {"ok": conn is not None}
        if name == "plain":
            # The bytes of a file of the file device, on a plain TCP connection of their own:
            # one connection is accepted, the bytes go in chunks, then the socket closes.
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            data = open(self.device.path(cmd["file"]), "rb").read()

            def serve():
                conn, _ = listener.accept()
                for start in range(0, len(data), self.args.chunk):
                    conn.sendall(data[start:start + self.args.chunk])
                conn.close()
                listener.close()

            threading.Thread(target=serve, daemon=True).start()
            return {"ok": True, "port": listener.getsockname()[1]}
        # --- guest-list writer tests: the next moves are answered with err 5 ---
        if name == "lock_moves":
            with self.lock:
                self.device.locked_moves = cmd["count"]
            return {"ok": True}
        if name == "unreported_writes":
            with self.lock:
                self.device.unreported_writes = cmd["count"]
            return {"ok": True}
        # --- end of the guest-list writer block ---
        # --- held commands: the next file command of an id on a link (default: the next link to
        # connect), of a ref when given, is held until "release", or until release_ms after a
        # frame of kind release_kind came on its link; drop_ms closes that link so many
        # milliseconds after the command came ---
        if name == "hold":
            with self.lock:
                hold = dict(cmd, link=cmd.get("link", len(self.connections)))
                self.device.holds[cmd["id"]] = hold
            return {"ok": True, "link": hold["link"]}
        if name == "wait_held":
            ok = self.wait(lambda: cmd["id"] in self.device.held, timeout)
            return {"ok": ok}
        if name == "release":
            return {"ok": self.release(cmd["id"])}
        # --- end of the held commands block ---
        # --- link count: waits until exactly "count" links are open, answers how many are ---
        if name == "wait_open":
            def open_links():
                return sum(1 for record in self.connections if not record["closed"])
            ok = self.wait(lambda: open_links() == cmd["count"], timeout)
            with self.lock:
                return {"ok": ok, "open": open_links(), "connections": len(self.connections)}
        # --- end of the link count block ---
        # --- remote folder requests: answered at once from now on ---
        if name == "answer_remote":
            with self.lock:
                self.answer_remote = True
            return {"ok": True}
        # --- end of the remote folder block ---
        if name == "stop_listening":
            self.listener.close()
            return {"ok": True}
        return {"ok": False, "error": "unknown command"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cid", type=int, default=7)
    parser.add_argument("--refuse", action="store_true", help="answer CONNECT without 'rbox'")
    parser.add_argument("--drop-after", type=int, default=0, help="close after N frames")
    parser.add_argument("--split", action="store_true", help="send every byte on its own")
    parser.add_argument("--handshake", default="answer", choices=["answer", "silent", "half", "refuse", "garbage", "endless", "close"],
                        help="the handshake answer: as it should be, none, its first half, one without "
                        "'rbox', no HTTP, one whose body never ends (1 MiB announced), or the link "
                        "closed at once instead")
    parser.add_argument("--handshake-links", type=int, default=0,
                        help="--handshake and --handshake-pace for the first N links only (0: all)")
    parser.add_argument("--handshake-pace", type=int, default=0,
                        help="milliseconds between the bytes of the handshake answer")
    parser.add_argument("--ack-data", action="store_true", help="answer kind 50 with 51")
    parser.add_argument("--frame-after-answer", action="store_true",
                        help="send a trigger frame in the same write as the handshake answer")
    parser.add_argument("--auto-device", action="store_true",
                        help="answer a remote setup (70) with constructed (70) and activated (71), "
                        "a device going down (91) with deleted (91)")
    parser.add_argument("--silent-down", action="store_true",
                        help="(with --auto-device) never report a device that goes down")
    parser.add_argument("--files", help="folder of a remote file device")
    parser.add_argument("--chunk", type=int, default=65536, help="bytes per data frame of a file read")
    parser.add_argument("--corrupt", type=int, default=0, help="change a byte in the first N file reads")
    parser.add_argument("--drop-in-read", type=int, default=0,
                        help="close the link after half the data of the N-th file read")
    parser.add_argument("--no-crc", action="store_true", help="file reads report crc 0")
    parser.add_argument("--monitor-error", type=int, default=0, help="err of the monitor registration")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--serve", action="store_true",
                        help="run detached: ignore standard input, stop on SIGTERM/SIGINT, watch --files")
    parser.add_argument("--ready-file", help="(with --serve) write the PORT line here too")
    args = parser.parse_args()
    peer = Peer(args)
    print("PORT %d" % peer.port(), flush=True)
    threading.Thread(target=peer.serve, daemon=True).start()
    if args.serve:
        serve_detached(peer, args)
        return
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            answer = peer.command(json.loads(line))
        except Exception as error:  # report, keep serving
            answer = {"ok": False, "error": repr(error)}
        print(json.dumps(answer), flush=True)


def serve_detached(peer, args):
    """Serves until SIGTERM or SIGINT; the file device watches its folder meanwhile."""
    stop = threading.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stop.set())
    if peer.device:
        threading.Thread(target=peer.device.watch, args=(stop, 0.2), daemon=True).start()
    if args.ready_file:
        temporary = "%s.%d.tmp" % (args.ready_file, os.getpid())
        with open(temporary, "w") as stream:
            stream.write("PORT %d\n" % peer.port())
        os.replace(temporary, args.ready_file)
    # A timed wait lets the signal handlers run in this thread.
    while not stop.wait(0.5):
        pass
    peer.listener.close()


if __name__ == "__main__":
    main()
