#!/usr/bin/env python3
"""A fake PMS for the PMS link tests: an HTTP server on 127.0.0.1 that records every
request byte for byte and answers with canned SOAP, plus a control port.

Started without arguments it prints one line "PORTS <pms port> <control port>" and serves
until told to quit (or its standard input closes). With --serve it runs detached: standard
input is not read, it serves until SIGTERM, SIGINT or "quit", writes the PORTS line also to
--ready-file (when given, complete or not at all) and prints one line per request it
received ("pms: PostCharge TAN 1001 amount 6,00 booked as Ref 5001"). The control port takes one JSON object per line and answers
one JSON object per line:

  {"cmd": "mode", "action": A, "mode": M}   answer requests of action A (the SOAP root
      element, or "alive" for GET /hv_alive) with M: "ok", "500", "busy" (fault 99990),
      "fault:<code>:<text>", "wrongroot", "silent" (read, never answer), "close" (close
      without answering), "delay:<ms>" (answer as "ok" after that wait), "hold" (answer once
      the action's mode is set to another one, in that mode), "book:silent" (a
      posting action is booked but never answered); the action "*"
      sets the mode of every action without its own
  {"cmd": "release", "value": V}           Release attribute of GWYLoginResult (null: none)
  {"cmd": "count", "action": A}            requests received (of action A when given)
  {"cmd": "request", "index": i}           request i: {"action", "base64"}
  {"cmd": "check_login", "index": i, "expect": {...}}   compare request i with the log-in
      request built here from the fields: {"ok": true} or {"ok": false, "why": text}
  {"cmd": "open"}                          connections accepted and not yet closed
  {"cmd": "refuse"} / {"cmd": "accept"}    close / reopen the PMS listener (same port)
  {"cmd": "quit"}

Posting actions answered in mode "ok" (the requests are checked by the tests byte for byte):
  GetNewTAN -> <GetNewTAN><TAN>n</TAN></GetNewTAN>, n counting up from 1001
  PostCharge / PostPayment -> <PostChargeResult><Ref>r</Ref></...>; the TAN of the request is
      booked once: a repeat with a known TAN is answered with the first booking's Ref
  ValidResNo -> <ValidResNo><State>s</State></ValidResNo>
  RoomOccupation / ExtensionOccupation -> one <ResNo> per occupant and <Fail>f</Fail>
  gwy_PostingReservation_Create -> <gwy_PostingReservation_CreateResult><ResNo>n</ResNo>...
  {"cmd": "posting", "occupants": [..], "fail": f, "state": s, "debtor": n}   set those answers
  {"cmd": "bookings"}                      {"bookings": {tan: requests with that TAN}}
  {"cmd": "late", "actions": [A, ..], "every": n, "ms": [lo, hi]}   of the requests of these
      actions in mode "ok" (counted together) every n-th is answered late, after a wait going
      from lo to hi ms in steps; a posting action is booked alternately before the wait (the
      answer alone is late) and after it (booked even when the connection closed meanwhile);
      "every" 0 stops it
  {"cmd": "delayed"}                       {"delayed": requests answered late, "booked_late": n}
  {"cmd": "foreign", "action": A, "value": V, "times": n, "ext": E}   the next n answers of
      action A name V in place of what the request asks: ValidResNo the reservation (ResNo, with
      State as set by "posting"), RoomDetails the room (Room, and one Extension E with Wakeup 1);
      the answers after them name the asked one. Without "value" the action is answered as before
  {"cmd": "oversized", "action": A, "kinds": [K, ..]}   the next requests of action A are
      answered one each with an answer that never ends, nothing booked: K "chunked" (status 200,
      64 KiB chunks without a last one) or "length" (status 200, Content-Length of 1 GiB, bytes
      that stop short of it); it streams until the program closes (at most 1 GiB)
  {"cmd": "oversized_sent"}                {"answers": oversized answers begun, "bytes": body bytes sent}
  {"cmd": "chunked", "action": A, "forms": [F, ..]}   answer requests of action A ("*": every
      action without its own) with a chunked body in the forms F in turn (the last one stays):
      "plain" (chunks of CHUNK_BYTES), "ext" (a chunk extension on every size line), "trailers"
      (two trailer fields behind the last chunk), "broken" (a first size line that is no
      number); an empty list answers with Content-Length again

The other actions are answered in mode "ok" with the root element the PMS gives each
(ANSWER_ROOTS) and the content the system reads of it:
  InhouseInquiry -> GRXHotel, GRXDate (when set) and one Reservation (ResNo, Room, RoomType
      and the asked flags the guest has) per guest in house; a request with
      AllowFlagSuppression 1 gets AllowFlagSuppression 1 and no flags
  GuestInquiry -> ResNo, Room and the asked flags of a guest in house; for any other
      reservation ResNo 0 and Note "ResNo_NotExist"
  WakeupCall -> ResNo and WakeupNo 0 (no call); GuestMessageInquiry -> ResNo (no message);
  WakeupAdd -> WakeupNo n, counting up from 1; the lists of RoomDetailsResult,
  RoomStatusInquiry, SearchProfilesResult and PayTVInvoiceResult are empty; the rest hold
  <Result>0</Result>. An action this PMS does not know is answered <AResult><Result>0</Result></AResult>.
  {"cmd": "inhouse", "guests": [{"ResNo": n, "Room": r, "RoomType": t, "flags": {F: text}}],
      "date": "YYYYMMDD" or null}      the guests in house (none at start) and the business date
  {"cmd": "answer", "action": A, "bodies": [B1, B2, ...]}   answer requests of action A in mode
      "ok" with the SOAP body texts B1, B2, ... in turn (the last one stays); an empty list
      goes back to the answer above
"""
import argparse
import base64
import datetime
import json
import os
import re
import select
import signal
import socket
import sys
import threading

ENVELOPE_NS = "http://schemas.xmlsoap.org/soap/envelope/"
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
DATE_PATTERN = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), ( \d|[1-3]\d) "
                          r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\d{4}) "
                          r"(\d\d):(\d\d):(\d\d) GMT$")
LOGIN_FIELDS = ["IP", "Port", "GRXHotel", "StationID", "ExeName", "TrivialName", "GuestAnnouncements",
                "PreCheckIn", "WakeupCalls", "Version", "Identifier", "#Orders", "InhouseCheckActive",
                "SupportsHTTP", "GenericStatus", "RoomStatus"]


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)   # a mode was set
        self.requests = []          # (action, bytes)
        self.modes = {}
        self.release = "19.548"
        self.open = 0
        self.quit = threading.Event()
        self.next_tan = 1001
        self.bookings = {}          # TAN -> (Ref, requests)
        self.next_ref = 5001
        self.occupants = []
        self.fail = 0
        self.valid_state = 1
        self.debtor = 0
        self.answers = {}           # action -> [body, ...]
        self.guests = []            # guests in house: {"ResNo", "Room", "RoomType", "flags"}
        self.date = None            # business date "YYYYMMDD" of the in-house list
        self.next_wakeup = 1
        self.report = False         # one stdout line per request (--serve)
        self.late = {"actions": [], "every": 0, "ms": [0, 0], "seen": 0, "delayed": 0, "booked_late": 0}
        self.oversized = {"kinds": {}, "answers": 0, "bytes": 0}
        self.chunked = {}           # action -> [form, ...] of the "chunked" command


STATE = State()


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def envelope(inner):
    return ('<?xml version="1.0"?>\r\n<SOAP-ENV:Envelope xmlns:SOAP-ENV="' + ENVELOPE_NS + '">'
            "<SOAP-ENV:Body>" + inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>").encode()


def http_answer(status, body):
    texts = {200: "OK", 500: "Internal Server Error"}
    head = ("HTTP/1.1 %d %s\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: %d\r\n"
            "Connection: close\r\n\r\n" % (status, texts.get(status, "Status"), len(body)))
    return head.encode() + body


CHUNK_BYTES = 100
CHUNKED_FORMS = ("plain", "ext", "trailers", "broken")


def chunked_answer(answer, form):
    """The answer (head with Content-Length, body) with its body sent in chunks of the form,
    built by hand: hexadecimal size, CR LF, the data, CR LF; the last chunk 0 and an empty line."""
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = [line for line in head.split(b"\r\n") if not line.lower().startswith(b"content-length:")]
    out = b"\r\n".join(lines + [b"Transfer-Encoding: chunked"]) + b"\r\n\r\n"
    for index, at in enumerate(range(0, len(body), CHUNK_BYTES)):
        data = body[at:at + CHUNK_BYTES]
        size = b"%x" % len(data)
        if form == "broken" and index == 0:
            size = b"z" + size
        elif form == "ext":
            size += b';part=%d;note="a b"' % index
        out += size + b"\r\n" + data + b"\r\n"
    out += b"0\r\n"
    if form == "trailers":
        out += b"X-Checksum: %d\r\nX-Note: done\r\n" % len(body)
    return out + b"\r\n"


def take_chunked(action):
    """The chunked form of this answer of action, or None (lock held)."""
    forms = STATE.chunked.get(action, STATE.chunked.get("*"))
    if not forms:
        return None
    return forms.pop(0) if len(forms) > 1 else forms[0]


def fault(code, text):
    return envelope("<SOAP-ENV:Fault><faultcode>%s</faultcode><faultstring>%s</faultstring>"
                    "</SOAP-ENV:Fault>" % (escape(code), escape(text)))


def element(request, name):
    match = re.search(rb"<" + name.encode() + rb">([^<]*)</" + name.encode() + rb">", request)
    return match.group(1).decode() if match else ""


def set_answer(action):
    """The next body set with "answer" for the action, or None. Called under the lock."""
    bodies = STATE.answers.get(action)
    if not bodies:
        return None
    return bodies.pop(0) if len(bodies) > 1 else bodies[0]


def posting_answer(action, request):
    """The answer body of a posting action, or None for other actions. Called under the lock."""
    body = set_answer(action)
    if body is not None:
        return body
    if action == "GetNewTAN":
        tan = STATE.next_tan
        STATE.next_tan += 1
        return "<GetNewTAN><TAN>%d</TAN></GetNewTAN>" % tan
    if action in ("PostCharge", "PostPayment"):
        tan = element(request, "TAN")
        ref, count = STATE.bookings.get(tan, (STATE.next_ref, 0))
        if count == 0:
            STATE.next_ref += 1
        STATE.bookings[tan] = (ref, count + 1)
        return "<%sResult><Ref>%d</Ref></%sResult>" % (action, ref, action)
    if action == "ValidResNo":
        return "<ValidResNo><State>%d</State></ValidResNo>" % STATE.valid_state
    if action in ("RoomOccupation", "ExtensionOccupation"):
        inner = "".join("<ResNo>%s</ResNo>" % escape(str(o)) for o in STATE.occupants)
        return "<%s>%s<Fail>%d</Fail></%s>" % (action, inner, STATE.fail, action)
    if action == "gwy_PostingReservation_Create":
        return ("<gwy_PostingReservation_CreateResult><ResNo>%d</ResNo></gwy_PostingReservation_CreateResult>"
                % STATE.debtor)
    return None


# The root element of the PMS's answer to each request of the request automates and the link
# (the posting actions are answered by posting_answer).
ANSWER_ROOTS = {
    "GWYLogin": "GWYLoginResult", "GWYLogout": "GWYLogoutResult", "InterfaceError": "InterfaceErrorResult",
    "InhouseInquiry": "InhouseInquiry", "GuestInquiry": "GuestInquiry",
    "ReservationCheckin": "ReservationCheckin", "GuestFlagsModify": "GuestFlagsModify",
    "RoomDetails": "RoomDetailsResult", "RoomStatus": "RoomStatus", "RoomStatusInquiry": "RoomStatusInquiry",
    "gwy_SetVoicebox": "gwy_SetVoicebox", "WakeupCall": "WakeupCall", "WakeupAdd": "WakeupAdd",
    "WakeupChange": "WakeupChange", "GuestMessageInquiry": "GuestMessageInquiry",
    "GuestMessageStatus": "GuestMessageStatus", "PayTVInvoice": "PayTVInvoiceResult",
    "SearchProfiles": "SearchProfilesResult", "DispatchSOAPCall": "DispatchSOAPCallResult",
    "UpdateGuestKeys": "UpdateGuestKeysResult", "RemoveGuestKeys": "RemoveGuestKeysResult",
}
# Answers whose lists stay empty here: the root element alone.
EMPTY_LISTS = ("RoomDetails", "RoomStatusInquiry", "SearchProfiles", "PayTVInvoice")


def children(pairs):
    return "".join("<%s>%s</%s>" % (name, escape(str(text)), name) for name, text in pairs)


def asked_flags(request, guest):
    """The flags of the guest that the request asks for (its Flag elements), in asked order."""
    flags = guest.get("flags", {})
    names = [name.decode() for name in re.findall(rb"<Flag>([^<]*)</Flag>", request)]
    return [(name, flags[name]) for name in names if name in flags]


def guest_of(res_no):
    for guest in STATE.guests:
        if str(guest["ResNo"]) == res_no:
            return guest
    return None


def inhouse_content(request):
    """Where the request allows it (AllowFlagSuppression 1) the flags are left out, and the
    answer says so."""
    suppressed = element(request, "AllowFlagSuppression") == "1"
    inner = children([("GRXHotel", element(request, "GRXHotel"))])
    if STATE.date:
        inner += children([("GRXDate", STATE.date)])
    if suppressed:
        inner += children([("AllowFlagSuppression", 1)])
    for guest in STATE.guests:
        pairs = [("ResNo", guest["ResNo"]), ("Room", guest["Room"]), ("RoomType", guest.get("RoomType", 1))]
        flags = [] if suppressed else asked_flags(request, guest)
        inner += "<Reservation>%s</Reservation>" % children(pairs + flags)
    return inner


def guest_content(request):
    guest = guest_of(element(request, "ResNo"))
    if guest is None:
        return children([("ResNo", 0), ("Note", "ResNo_NotExist")])
    return children([("ResNo", guest["ResNo"]), ("Room", guest["Room"])] + asked_flags(request, guest))


def request_answer(action, request):
    """The answer body of a request automate's action; None for an action unknown here.
    Called under the lock."""
    root = ANSWER_ROOTS.get(action)
    if root is None:
        return None
    if action == "InhouseInquiry":
        inner = inhouse_content(request)
    elif action == "GuestInquiry":
        inner = guest_content(request)
    elif action == "WakeupCall":
        inner = children([("ResNo", element(request, "ResNo")), ("WakeupNo", 0)])
    elif action == "GuestMessageInquiry":
        inner = children([("ResNo", element(request, "ResNo"))])
    elif action == "WakeupAdd":
        inner = children([("WakeupNo", STATE.next_wakeup)])
        STATE.next_wakeup += 1
    elif action in EMPTY_LISTS:
        inner = ""
    else:
        inner = children([("Result", 0)])
    return "<%s>%s</%s>" % (root, inner, root)


def canned(action, mode, release, request=b""):
    """The bytes to answer with; None: no answer."""
    if mode == "ok":
        with STATE.lock:
            body = foreign_answer(action, request)
        if body is not None:
            return http_answer(200, envelope(body))
    if mode == "ok":
        with STATE.lock:
            body = posting_answer(action, request)
        if body is not None:
            return http_answer(200, envelope(body))
    if action == "alive":
        return b"Still Alive" if mode == "ok" else None
    if mode == "ok":
        if action == "GWYLogin":
            attribute = "" if release is None else ' Release="%s"' % escape(release)
            return http_answer(200, envelope("<GWYLoginResult%s><Result>0</Result></GWYLoginResult>" % attribute))
        with STATE.lock:
            body = request_answer(action, request)
        if body is None:
            body = "<%sResult><Result>0</Result></%sResult>" % (action, action)
        return http_answer(200, envelope(body))
    if mode == "500":
        return http_answer(500, b"<html>error</html>")
    if mode == "busy":
        return http_answer(200, fault("99990", "busy"))
    if mode.startswith("fault:"):
        _, code, text = mode.split(":", 2)
        return http_answer(200, fault(code, text))
    if mode == "wrongroot":
        return http_answer(200, envelope("<WrongRoot><Result>0</Result></WrongRoot>"))
    return None


# Action -> {"value", "times", "ext"} of the "foreign" command; read and changed under the lock.
FOREIGN = {}


def foreign_answer(action, request):
    """The body of an answer of a "foreign" action, about V while its times last, else about the
    asked reservation or room; None for other actions. Called under the lock."""
    foreign = FOREIGN.get(action)
    if foreign is None:
        return None
    asked = element(request, "ResNo" if action == "ValidResNo" else "Room")
    named = asked
    if foreign["times"] > 0:
        foreign["times"] -= 1
        named = foreign["value"]
    if action == "ValidResNo":
        return "<ValidResNo>%s</ValidResNo>" % children([("ResNo", named), ("State", STATE.valid_state)])
    extension = "<Extension>%s</Extension>" % children([("Ext", foreign["ext"]), ("Wakeup", 1)])
    return "<RoomDetailsResult>%s%s</RoomDetailsResult>" % (children([("Room", named)]), extension)


LATE_STEPS = 4


def late_answer(action):
    """(wait in ms, booked before the wait) when this request is answered late, else None.
    Called under the lock."""
    late = STATE.late
    if late["every"] <= 0 or action not in late["actions"]:
        return None
    late["seen"] += 1
    if late["seen"] % late["every"] != 0:
        return None
    turn = late["delayed"]
    late["delayed"] += 1
    low, high = late["ms"]
    wait = low + (high - low) * (turn % LATE_STEPS) / (LATE_STEPS - 1)
    return wait, turn % 2 == 0


def answer_late(conn, action, release, request, wait, book_first):
    """Waits, then answers; a posting booked after the wait is booked even when nobody reads."""
    answer = canned(action, "ok", release, request) if book_first else None
    STATE.quit.wait(wait / 1000.0)
    if answer is None:
        answer = canned(action, "ok", release, request)
        if action in ("PostCharge", "PostPayment"):
            with STATE.lock:
                STATE.late["booked_late"] += 1
    try:
        conn.sendall(answer)
    except OSError:
        pass
    return answer


def read_request(conn):
    """One whole request (head and Content-Length body); None when the peer closed first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + rest


def action_of(request):
    head, _, body = request.partition(b"\r\n\r\n")
    start = head.split(b"\r\n", 1)[0]
    if start.startswith(b"GET /hv_alive"):
        return "alive"
    marker = b"<SOAP-ENV:Body>"
    at = body.find(marker)
    if at < 0:
        return ""
    match = re.match(rb"\s*<([^\s/>]+)", body[at + len(marker):])
    return match.group(1).decode() if match else ""


def wait_for_close(conn):
    while not STATE.quit.is_set():
        ready, _, _ = select.select([conn], [], [], 0.1)
        if ready:
            try:
                if not conn.recv(65536):
                    return
            except OSError:
                return


OVERSIZED_TOTAL = 1 << 30
OVERSIZED_PIECE = 64 * 1024


def take_oversized(action):
    """The kind of oversized answer for this request of action, or None (lock held)."""
    kinds = STATE.oversized["kinds"].get(action)
    if not kinds:
        return None
    STATE.oversized["answers"] += 1
    return kinds.pop(0)


def send_oversized(conn, kind):
    """An answer of status 200 whose body does not end, until the program closes."""
    if kind == "chunked":
        head = b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
        piece = b"%x\r\n" % OVERSIZED_PIECE + b"x" * OVERSIZED_PIECE + b"\r\n"
    else:
        head = b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n" % OVERSIZED_TOTAL
        piece = b"x" * OVERSIZED_PIECE
    conn.settimeout(60)
    conn.sendall(head)
    sent = 0
    while sent < OVERSIZED_TOTAL and not STATE.quit.is_set():
        conn.sendall(piece)
        sent += OVERSIZED_PIECE
        with STATE.lock:
            STATE.oversized["bytes"] += OVERSIZED_PIECE


def wait_while_held(action):
    """The action's mode once it is no longer "hold" (or "silent" when told to quit)."""
    with STATE.changed:
        while True:
            mode = STATE.modes.get(action, STATE.modes.get("*", "ok"))
            if mode != "hold":
                return mode
            if STATE.quit.is_set():
                return "silent"
            STATE.changed.wait(0.1)


def serve(conn):
    with STATE.lock:
        STATE.open += 1
    try:
        request = read_request(conn)
        if request is None:
            return
        action = action_of(request)
        with STATE.lock:
            STATE.requests.append((action, request))
            mode = STATE.modes.get(action, STATE.modes.get("*", "ok"))
            release = STATE.release
            oversized = take_oversized(action)
        if oversized is not None:
            send_oversized(conn, oversized)
            return
        if mode == "silent":
            wait_for_close(conn)
            return
        if mode == "book:silent":
            with STATE.lock:
                posting_answer(action, request)
            wait_for_close(conn)
            return
        if mode == "hold":
            mode = wait_while_held(action)
        if mode.startswith("delay:"):
            STATE.quit.wait(int(mode.split(":", 1)[1]) / 1000.0)
            mode = "ok"
        late = None
        if mode == "ok":
            with STATE.lock:
                late = late_answer(action)
        if late is not None:
            answer = answer_late(conn, action, release, request, *late)
        else:
            answer = canned(action, mode, release, request)
            with STATE.lock:
                form = take_chunked(action) if answer is not None and answer.startswith(b"HTTP/") else None
            if form is not None:
                answer = chunked_answer(answer, form)
            if answer is not None:
                conn.sendall(answer)
        if STATE.report:
            report(action, request, answer)
    except OSError:
        pass
    finally:
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.close()
        with STATE.lock:
            STATE.open -= 1


def report(action, request, answer):
    """One line about a request served, for a person watching a detached peer."""
    line = "pms: " + (action or "unknown request")
    if action in ("PostCharge", "PostPayment"):
        line += " TAN %s amount %s" % (element(request, "TAN"), element(request, "Amount"))
        ref = element(answer or b"", "Ref")
        line += " booked as Ref %s" % ref if ref else " not answered"
    elif answer is None:
        line += " not answered"
    print(line, flush=True)


class Listener:
    def __init__(self):
        self.port = 0
        self.sock = None
        self.open()

    def open(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", self.port))
        sock.listen(128)
        self.port = sock.getsockname()[1]
        self.sock = sock
        threading.Thread(target=self.accept, args=(sock,), daemon=True).start()

    def accept(self, sock):
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    def close(self):
        if self.sock:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
            self.sock = None


def expected_login(fields):
    """The log-in request as the link must send it, without the Date value."""
    children = "".join("<%s>%s</%s>" % (name, escape(str(fields[name])), name) for name in LOGIN_FIELDS)
    body = ('<?xml version="1.0"?>\r<SOAP-ENV:Envelope xmlns:SOAP-ENV="' + ENVELOPE_NS + '">\r'
            "<SOAP-ENV:Body>\r<GWYLogin>" + children + "</GWYLogin>\r</SOAP-ENV:Body>\r</SOAP-ENV:Envelope>\r\n")
    body = body.encode()
    host = fields["HostIP"]
    port = int(fields["HostPort"])
    if port not in (80, 0):
        host += ":%d" % port
    lines = ["POST /hv_soap HTTP/1.1", "Connection: close", "Content-Length: %d" % len(body),
             'Content-Type: text/xml; charset="utf-8"', None, "Host: " + host, 'SOAPAction: "/hv_soap"']
    return lines, body


def check_date(value):
    match = DATE_PATTERN.match(value)
    if not match:
        return "Date not in the form 'Ddd, dd Mmm yyyy hh:mm:ss GMT' with a blank-padded day: %r" % value
    day, month, year = int(match.group(2)), MONTHS.index(match.group(3)) + 1, int(match.group(4))
    stamp = datetime.datetime(year, month, day, int(match.group(5)), int(match.group(6)), int(match.group(7)),
                              tzinfo=datetime.timezone.utc)
    if DAYS[stamp.weekday()] != match.group(1):
        return "Date names the wrong day of the week: %r" % value
    if abs((datetime.datetime.now(datetime.timezone.utc) - stamp).total_seconds()) > 300:
        return "Date is not the current GMT time: %r" % value
    return None


def check_login(request, fields):
    lines, body = expected_login(fields)
    head, separator, got_body = request.partition(b"\r\n\r\n")
    if not separator:
        return "no empty line after the head"
    got_lines = head.decode("latin-1").split("\r\n")
    if len(got_lines) != len(lines):
        return "head has %d lines, expected %d: %r" % (len(got_lines), len(lines), got_lines)
    for got, want in zip(got_lines, lines):
        if want is None:
            if not got.startswith("Date: "):
                return "expected the Date header, got %r" % got
            problem = check_date(got[len("Date: "):])
            if problem:
                return problem
        elif got != want:
            return "header %r, expected %r" % (got, want)
    if got_body != body:
        return "body %r, expected %r" % (got_body, body)
    return None


def command(listener, message):
    cmd = message.get("cmd")
    with STATE.lock:
        if cmd == "mode":
            STATE.modes[message["action"]] = message["mode"]
            STATE.changed.notify_all()
            return {"ok": True}
        if cmd == "release":
            STATE.release = message.get("value")
            return {"ok": True}
        if cmd == "count":
            action = message.get("action")
            return {"count": sum(1 for a, _ in STATE.requests if action is None or a == action)}
        if cmd == "request":
            action, data = STATE.requests[message["index"]]
            return {"action": action, "base64": base64.b64encode(data).decode()}
        if cmd == "check_login":
            index = message["index"]
            if index >= len(STATE.requests):
                return {"ok": False, "why": "no request %d" % index}
            problem = check_login(STATE.requests[index][1], message["expect"])
            return {"ok": problem is None, "why": problem or ""}
        if cmd == "open":
            return {"open": STATE.open}
        if cmd == "posting":
            STATE.occupants = message.get("occupants", STATE.occupants)
            STATE.fail = message.get("fail", STATE.fail)
            STATE.valid_state = message.get("state", STATE.valid_state)
            STATE.debtor = message.get("debtor", STATE.debtor)
            return {"ok": True}
        if cmd == "answer":
            STATE.answers[message["action"]] = list(message["bodies"])
            return {"ok": True}
        if cmd == "inhouse":
            STATE.guests = list(message.get("guests", []))
            STATE.date = message.get("date")
            return {"ok": True}
        if cmd == "late":
            STATE.late.update(actions=list(message.get("actions", [])), every=int(message.get("every", 0)),
                              ms=[float(message["ms"][0]), float(message["ms"][1])] if "ms" in message else [0, 0],
                              seen=0)
            return {"ok": True}
        if cmd == "delayed":
            return {"delayed": STATE.late["delayed"], "booked_late": STATE.late["booked_late"]}
        if cmd == "foreign":
            if "value" in message:
                FOREIGN[message["action"]] = {"value": str(message["value"]), "times": int(message.get("times", 1)),
                                              "ext": str(message.get("ext", "200"))}
            else:
                FOREIGN.pop(message["action"], None)
            return {"ok": True}
        if cmd == "oversized":
            STATE.oversized["kinds"][message["action"]] = list(message.get("kinds", []))
            return {"ok": True}
        if cmd == "chunked":
            forms = list(message.get("forms", []))
            if any(form not in CHUNKED_FORMS for form in forms):
                return {"ok": False, "why": "unknown form"}
            STATE.chunked[message["action"]] = forms
            return {"ok": True}
        if cmd == "oversized_sent":
            return {"answers": STATE.oversized["answers"], "bytes": STATE.oversized["bytes"]}
        if cmd == "bookings":
            return {"bookings": {tan: count for tan, (_, count) in STATE.bookings.items()}}
    if cmd == "refuse":
        listener.close()
        return {"ok": True}
    if cmd == "accept":
        if not listener.sock:
            listener.open()
        return {"ok": True}
    if cmd == "quit":
        STATE.quit.set()
        return {"ok": True}
    return {"ok": False, "why": "unknown command"}


def control(listener, conn):
    stream = conn.makefile("rwb")
    try:
        for line in stream:
            try:
                answer = command(listener, json.loads(line))
            except (ValueError, KeyError, IndexError) as error:
                answer = {"ok": False, "why": str(error)}
            stream.write((json.dumps(answer) + "\n").encode())
            stream.flush()
            if STATE.quit.is_set():
                return
    except OSError:
        pass
    finally:
        conn.close()


def write_ready(path, line):
    """Writes the line to path through a temporary file, so a reader sees all or nothing."""
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "w") as stream:
        stream.write(line + "\n")
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description="fake PMS")
    parser.add_argument("--serve", action="store_true",
                        help="run detached: ignore standard input, stop on SIGTERM/SIGINT or quit")
    parser.add_argument("--ready-file", help="(with --serve) write the PORTS line here too")
    args = parser.parse_args()
    listener = Listener()
    control_sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    control_sock.bind(("127.0.0.1", 0))
    control_sock.listen(8)

    def accept_control():
        while True:
            try:
                conn, _ = control_sock.accept()
            except OSError:
                return
            threading.Thread(target=control, args=(listener, conn), daemon=True).start()

    def watch_stdin():
        sys.stdin.read()
        STATE.quit.set()

    threading.Thread(target=accept_control, daemon=True).start()
    if args.serve:
        STATE.report = True
        for number in (signal.SIGTERM, signal.SIGINT):
            signal.signal(number, lambda *_: STATE.quit.set())
    else:
        threading.Thread(target=watch_stdin, daemon=True).start()
    ports = "PORTS %d %d" % (listener.port, control_sock.getsockname()[1])
    print(ports, flush=True)
    if args.serve and args.ready_file:
        write_ready(args.ready_file, ports)
    # A timed wait lets the signal handlers run in this thread.
    while not STATE.quit.wait(0.5):
        pass
    listener.close()
    control_sock.close()


if __name__ == "__main__":
    main()
