#!/usr/bin/env python3
"""The fake PMS (tests/peers/pms_peer.py) answers each request of the system with the root
element and the content a PMS gives it. The requests are built and the answers read here
by hand, as the system's SOAP client would send and read them.

Usage: pms_peer_test.py PEER_SCRIPT
"""
import json
import os
import re
import socket
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree

from http_exchange import exchange

PEER = ""
# Every wait of this test; far beyond what a loaded machine needs.
DEADLINE = 60.0
ENVELOPE_NS = "http://schemas.xmlsoap.org/soap/envelope/"

# Request (SOAP action) -> root element of the PMS's answer; None where the system takes any
# answer.
ANSWER_ROOTS = [
    ("GWYLogin", "GWYLoginResult"),
    ("GWYLogout", "GWYLogoutResult"),
    ("InhouseInquiry", "InhouseInquiry"),
    ("ValidResNo", "ValidResNo"),
    ("GuestInquiry", "GuestInquiry"),
    ("InterfaceError", None),
    ("RoomDetails", "RoomDetailsResult"),
    ("WakeupCall", "WakeupCall"),
    ("GuestMessageInquiry", "GuestMessageInquiry"),
    ("GetNewTAN", "GetNewTAN"),
    ("DispatchSOAPCall", "DispatchSOAPCallResult"),
    ("ReservationCheckin", "ReservationCheckin"),
    ("GuestFlagsModify", "GuestFlagsModify"),
    ("PayTVInvoice", "PayTVInvoiceResult"),
    ("GuestMessageStatus", "GuestMessageStatus"),
    ("gwy_SetVoicebox", "gwy_SetVoicebox"),
    ("RoomStatus", "RoomStatus"),
    ("WakeupAdd", "WakeupAdd"),
    ("WakeupChange", None),
    ("RoomStatusInquiry", "RoomStatusInquiry"),
    ("SearchProfiles", "SearchProfilesResult"),
    ("UpdateGuestKeys", "UpdateGuestKeysResult"),
    ("RemoveGuestKeys", "RemoveGuestKeysResult"),
    ("PostCharge", "PostChargeResult"),
    ("PostPayment", "PostPaymentResult"),
    ("RoomOccupation", "RoomOccupation"),
    ("ExtensionOccupation", "ExtensionOccupation"),
    ("gwy_PostingReservation_Create", None),
]


class Peer:
    """pms_peer.py as a child process: its PMS port and its control port."""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, PEER], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        words = self.process.stdout.readline().decode().split()
        if len(words) != 3 or words[0] != "PORTS":
            raise RuntimeError("no PORTS line: %r" % words)
        self.port, self.control_port = int(words[1]), int(words[2])

    def control(self, message):
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=DEADLINE) as conn:
            stream = conn.makefile("rwb")
            stream.write((json.dumps(message) + "\n").encode())
            stream.flush()
            return json.loads(stream.readline())

    def request(self, action, inner=""):
        """The request as the system sends it."""
        body = ('<?xml version="1.0"?>\r<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s">\r<SOAP-ENV:Body>\r'
                "<%s>%s</%s>\r</SOAP-ENV:Body>\r</SOAP-ENV:Envelope>\r\n" % (ENVELOPE_NS, action, inner, action)).encode()
        head = ("POST /hv_soap HTTP/1.1\r\nConnection: close\r\nContent-Length: %d\r\n"
                'Content-Type: text/xml; charset="utf-8"\r\nHost: 127.0.0.1:%d\r\nSOAPAction: "/hv_soap"\r\n\r\n'
                % (len(body), self.port)).encode()
        return head + body

    def ask(self, action, inner=""):
        """Posts the request as the system does; the answer's call element under the SOAP body."""
        answer_head, answer_body = exchange(self.port, self.request(action, inner), DEADLINE)
        status = answer_head.split(b" ", 2)[1]
        if status != b"200":
            raise AssertionError("%s answered %r" % (action, answer_head))
        calls = list(ElementTree.fromstring(answer_body).find("{%s}Body" % ENVELOPE_NS))
        if len(calls) != 1:
            raise AssertionError("%s: %d elements in the body: %r" % (action, len(calls), answer_body))
        return calls[0]

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


def texts(node):
    """(name, text) of the node's children, in order."""
    return [(child.tag, child.text or "") for child in node]


class PmsPeerAnswerTest(unittest.TestCase):
    def setUp(self):
        self.peer = Peer()
        self.addCleanup(self.peer.close)
        self.assertTrue(self.peer.control({"cmd": "inhouse", "date": "20261213", "guests": [
            {"ResNo": 55, "Room": "101", "RoomType": 2, "flags": {"LN": "Smith", "GF": "VIP", "AD": "Mr"}},
            {"ResNo": 56, "Room": "102"}]})["ok"])

    def test_every_request_is_answered_with_the_root_element_of_the_pms(self):
        for action, root in ANSWER_ROOTS:
            with self.subTest(action=action):
                answer = self.peer.ask(action, "<GRXHotel>1</GRXHotel><ResNo>55</ResNo>")
                self.assertNotEqual(answer.tag, "{%s}Fault" % ENVELOPE_NS)
                if root is not None:
                    self.assertEqual(answer.tag, root)

    def test_the_inhouse_list_holds_each_guest_with_the_asked_flags(self):
        answer = self.peer.ask("InhouseInquiry", "<GRXHotel>3</GRXHotel><StationID>12</StationID>"
                                                 "<Flag>GF</Flag><Flag>LN</Flag><Flag>RM</Flag>")
        self.assertEqual(texts(answer)[:2], [("GRXHotel", "3"), ("GRXDate", "20261213")])
        reservations = answer.findall("Reservation")
        self.assertEqual([texts(reservation) for reservation in reservations], [
            [("ResNo", "55"), ("Room", "101"), ("RoomType", "2"), ("GF", "VIP"), ("LN", "Smith")],
            [("ResNo", "56"), ("Room", "102"), ("RoomType", "1")]])

    def test_the_flags_are_left_out_where_the_request_allows_it(self):
        answer = self.peer.ask("InhouseInquiry", "<GRXHotel>3</GRXHotel><StationID>12</StationID>"
                                                 "<Flag>LN</Flag><AllowFlagSuppression>1</AllowFlagSuppression>")
        self.assertEqual(answer.findtext("AllowFlagSuppression"), "1")
        self.assertEqual([texts(reservation) for reservation in answer.findall("Reservation")], [
            [("ResNo", "55"), ("Room", "101"), ("RoomType", "2")], [("ResNo", "56"), ("Room", "102"), ("RoomType", "1")]])

    def test_an_empty_house_without_a_date_lists_no_reservation(self):
        self.assertTrue(self.peer.control({"cmd": "inhouse", "guests": []})["ok"])
        answer = self.peer.ask("InhouseInquiry", "<GRXHotel>1</GRXHotel><StationID>12</StationID>")
        self.assertEqual(texts(answer), [("GRXHotel", "1")])

    def test_a_guest_enquiry_answers_for_the_asked_reservation(self):
        cases = [
            ("<ResNo>55</ResNo><Flag>AD</Flag><Flag>LN</Flag>",
             [("ResNo", "55"), ("Room", "101"), ("AD", "Mr"), ("LN", "Smith")]),
            ("<ResNo>56</ResNo><Flag>AD</Flag>", [("ResNo", "56"), ("Room", "102")]),
            ("<ResNo>77</ResNo><Flag>AD</Flag>", [("ResNo", "0"), ("Note", "ResNo_NotExist")]),
        ]
        for request, expected in cases:
            with self.subTest(request=request):
                self.assertEqual(texts(self.peer.ask("GuestInquiry", request)), expected)

    def test_the_enquiries_of_the_announcement_chain_carry_what_the_system_reads(self):
        self.assertEqual(self.peer.ask("ValidResNo", "<ResNo>55</ResNo>").findtext("State"), "1")
        self.assertEqual(self.peer.ask("WakeupCall", "<ResNo>55</ResNo>").findtext("WakeupNo"), "0")
        self.assertEqual(self.peer.ask("RoomDetails", "<GRXHotel>1</GRXHotel><Room>101</Room>").findall("Extension"), [])
        self.assertEqual(self.peer.ask("GuestMessageInquiry", "<ResNo>55</ResNo>").findall("Message"), [])
        self.assertRegex(self.peer.ask("GetNewTAN", " ").findtext("TAN"), r"^[1-9]\d*$")
        numbers = [self.peer.ask("WakeupAdd", "<ResNo>55</ResNo>").findtext("WakeupNo") for _ in range(2)]
        self.assertTrue(all(re.match(r"^[1-9]\d*$", number) for number in numbers), numbers)
        self.assertNotEqual(numbers[0], numbers[1])


class PmsPeerLateAnswerTest(unittest.TestCase):
    def setUp(self):
        self.peer = Peer()
        self.addCleanup(self.peer.close)

    def post(self, tan):
        return self.peer.ask("PostCharge", "<TAN>%d</TAN><Amount>1,00</Amount>" % tan).findtext("Ref")

    def wait_for(self, condition):
        deadline = time.monotonic() + DEADLINE
        while not condition():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True

    def test_every_nth_posting_is_answered_late_and_booked_also_when_nobody_reads_the_answer(self):
        self.assertTrue(self.peer.control({"cmd": "late", "actions": ["PostCharge"], "every": 2, "ms": [20, 40]})["ok"])
        # The second is booked at once and answered late; a repeat of its TAN gets its Ref.
        refs = [self.post(tan) for tan in (1, 2, 2)]
        self.assertEqual(refs[1], refs[2])
        self.assertNotEqual(refs[0], refs[1])
        self.assertEqual(self.peer.control({"cmd": "delayed"}), {"delayed": 1, "booked_late": 0})
        # The fourth request is booked only after its wait, though its connection closed unread.
        self.post(3)
        with socket.create_connection(("127.0.0.1", self.peer.port), timeout=DEADLINE) as conn:
            conn.sendall(self.peer.request("PostCharge", "<TAN>4</TAN><Amount>1,00</Amount>"))
        self.assertTrue(self.wait_for(lambda: "4" in self.peer.control({"cmd": "bookings"})["bookings"]))
        self.assertEqual(self.peer.control({"cmd": "delayed"}), {"delayed": 2, "booked_late": 1})
        self.assertEqual(self.peer.control({"cmd": "bookings"})["bookings"], {"1": 1, "2": 2, "3": 1, "4": 1})
        # Other actions and "every" 0 answer at once.
        self.assertTrue(self.peer.control({"cmd": "late", "every": 0})["ok"])
        self.post(5)
        self.post(6)
        self.assertEqual(self.peer.control({"cmd": "delayed"})["delayed"], 2)


class PmsPeerForeignAnswerTest(unittest.TestCase):
    def setUp(self):
        self.peer = Peer()
        self.addCleanup(self.peer.close)

    def test_the_next_answers_name_another_reservation_or_room_then_the_asked_one(self):
        self.assertTrue(self.peer.control({"cmd": "posting", "state": 0})["ok"])
        self.assertTrue(self.peer.control({"cmd": "foreign", "action": "ValidResNo", "value": 1011, "times": 2})["ok"])
        self.assertTrue(self.peer.control({"cmd": "foreign", "action": "RoomDetails", "value": "101", "times": 1,
                                           "ext": "201"})["ok"])
        named = [texts(self.peer.ask("ValidResNo", "<ResNo>1003</ResNo>")) for _ in range(3)]
        self.assertEqual(named, [[("ResNo", "1011"), ("State", "0")]] * 2 + [[("ResNo", "1003"), ("State", "0")]])
        rooms = [self.peer.ask("RoomDetails", "<GRXHotel>1</GRXHotel><Room>102</Room>") for _ in range(2)]
        self.assertEqual([room.findtext("Room") for room in rooms], ["101", "102"])
        self.assertEqual([texts(room.find("Extension")) for room in rooms], [[("Ext", "201"), ("Wakeup", "1")]] * 2)
        # Without a value the action is answered as before.
        self.assertTrue(self.peer.control({"cmd": "foreign", "action": "ValidResNo"})["ok"])
        self.assertEqual(texts(self.peer.ask("ValidResNo", "<ResNo>1003</ResNo>")), [("State", "0")])


# RFC 9112's chunked body, written out here: chunk = chunk-size [ chunk-ext ] CRLF chunk-data
# CRLF; last-chunk = 1*"0" [ chunk-ext ] CRLF; trailer-section = *( field-line CRLF ); CRLF.
TOKEN = rb"[!#$%&'*+\-.^_`|~0-9A-Za-z]+"
QUOTED_STRING = rb'"(?:[\t \x21\x23-\x5b\x5d-\x7e\x80-\xff]|\\[\t \x21-\x7e\x80-\xff])*"'
CHUNK_EXT = rb"(?:[ \t]*;[ \t]*" + TOKEN + rb"(?:[ \t]*=[ \t]*(?:" + TOKEN + rb"|" + QUOTED_STRING + rb"))?)*"
SIZE_LINE = re.compile(rb"([0-9A-Fa-f]+)(" + CHUNK_EXT + rb")\r\n")
FIELD_CHAR = rb"[\x21-\x7e\x80-\xff]"
FIELD_LINE = re.compile(TOKEN + rb":[ \t]*(?:" + FIELD_CHAR + rb"(?:[ \t\x21-\x7e\x80-\xff]*" + FIELD_CHAR +
                        rb")?)?[ \t]*\r\n")


def dechunk(body):
    """The data of a chunked body, its chunk extensions and trailer fields; ValueError where the
    body breaks the grammar, or when bytes follow it."""
    data, extensions, trailers, at = b"", [], [], 0
    while True:
        line = SIZE_LINE.match(body, at)
        if not line:
            raise ValueError("no chunk size line at %d: %r" % (at, body[at:at + 20]))
        size, at = int(line.group(1), 16), line.end()
        extensions.append(line.group(2))
        if size == 0:
            break
        if body[at + size:at + size + 2] != b"\r\n":
            raise ValueError("chunk data at %d not ended by CR LF" % at)
        data, at = data + body[at:at + size], at + size + 2
    while not body.startswith(b"\r\n", at):
        field = FIELD_LINE.match(body, at)
        if not field:
            raise ValueError("no trailer field at %d: %r" % (at, body[at:at + 20]))
        trailers.append(body[at:field.end() - 2])
        at = field.end()
    if at + 2 != len(body):
        raise ValueError("%d bytes behind the chunked body" % (len(body) - at - 2))
    return data, extensions, trailers


class PmsPeerChunkedAnswerTest(unittest.TestCase):
    def setUp(self):
        self.peer = Peer()
        self.addCleanup(self.peer.close)

    def answer(self, action="ValidResNo"):
        return exchange(self.peer.port, self.peer.request(action, "<ResNo>55</ResNo>"), DEADLINE)

    def test_chunked_answers_follow_the_grammar_and_carry_the_answer_with_a_length(self):
        plain_head, plain_body = self.answer()
        self.assertIn(b"\r\nContent-Length: %d" % len(plain_body), plain_head)
        self.assertGreater(len(plain_body), 100)  # more than one chunk
        for form in ("plain", "ext", "trailers"):
            with self.subTest(form=form):
                self.assertTrue(self.peer.control({"cmd": "chunked", "action": "ValidResNo", "forms": [form]})["ok"])
                head, body = self.answer()
                self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), head)
                self.assertIn(b"\r\nTransfer-Encoding: chunked", head)
                self.assertNotIn(b"content-length", head.lower())
                data, extensions, trailers = dechunk(body)
                self.assertEqual(data, plain_body)
                self.assertGreater(len(extensions), 2)
                self.assertEqual(all(extensions[:-1]), form == "ext", extensions)
                self.assertEqual(len(trailers), 2 if form == "trailers" else 0, trailers)

    def test_a_broken_form_breaks_the_grammar_and_the_last_form_stays(self):
        self.assertTrue(self.peer.control({"cmd": "chunked", "action": "*", "forms": ["plain", "broken"]})["ok"])
        forms = []
        for action in ("ValidResNo", "GuestInquiry", "ValidResNo"):
            try:
                dechunk(self.answer(action)[1])
                forms.append("read")
            except ValueError:
                forms.append("broken")
        self.assertEqual(forms, ["read", "broken", "broken"])
        # An empty list answers with Content-Length again; an unknown form is refused.
        self.assertTrue(self.peer.control({"cmd": "chunked", "action": "*", "forms": []})["ok"])
        self.assertIn(b"\r\nContent-Length: ", self.answer()[0])
        self.assertFalse(self.peer.control({"cmd": "chunked", "action": "*", "forms": ["gzip"]})["ok"])


def main():
    global PEER
    if len(sys.argv) < 2:
        print("usage: pms_peer_test.py PEER_SCRIPT", file=sys.stderr)
        return 2
    PEER = os.path.abspath(sys.argv[1])
    result = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
