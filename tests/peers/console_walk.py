#!/usr/bin/env python3
"""Walks through a console session as a person at a telnet client would.

Usage: console_walk.py PORT USER PASSWORD [COMMAND ...]

Connects to 127.0.0.1:PORT, answers the telnet negotiation like a line-mode client (window
size 100 x 30), echoes typed text locally unless the server took the echo, logs in, changes
directory, lists, clears the screen and logs out by closing the connection. With commands,
it logs in, types each one and waits for the prompt after it instead of the walk. Prints the
transcript (escape sequences shown as <ESC...>); exits 1 with the reason on the first surprise.
Standard library only; the telnet bytes are built here by hand.
"""
import re
import socket
import sys
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA, NAWS = 1, 3, 31
# Seconds for each awaited prompt: a loaded machine under the sanitizers may take long.
DEADLINE = 45.0


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        self.screen = ""       # what a person sees, escape sequences marked
        self.unread = ""
        self.server_echo = False
        self.raw = bytearray()

    def _answer(self, command, option):
        if command == DO and option == NAWS:
            self.sock.sendall(bytes([IAC, WILL, NAWS, IAC, SB, NAWS, 0, 100, 0, 30, IAC, SE]))
        elif command == DO and option == ECHO:
            self.sock.sendall(bytes([IAC, WONT, ECHO]))
        elif command == DO and option == SGA:
            self.sock.sendall(bytes([IAC, WILL, SGA]))
        elif command == DO:
            self.sock.sendall(bytes([IAC, WONT, option]))
        elif command == WILL and option == ECHO:
            self.server_echo = True
            self.sock.sendall(bytes([IAC, DO, ECHO]))
        elif command == WONT and option == ECHO:
            self.server_echo = False
            self.sock.sendall(bytes([IAC, DONT, ECHO]))
        elif command == WILL:
            self.sock.sendall(bytes([IAC, DO if option == SGA else DONT, option]))

    def _receive(self, timeout):
        self.sock.settimeout(timeout)
        data = self.sock.recv(4096)
        if not data:
            raise EOFError("connection closed")
        self.raw += data
        text = bytearray()
        i = 0
        while i < len(data):
            if data[i] == IAC and i + 2 < len(data) and data[i + 1] in (DO, DONT, WILL, WONT):
                self._answer(data[i + 1], data[i + 2])
                i += 3
                continue
            text.append(data[i])
            i += 1
        shown = re.sub(r"\x1b\[([0-9;?]*)([A-Za-z])", lambda m: "<ESC[" + m.group(1) + m.group(2) + ">",
                       text.decode("latin-1"))
        self.screen += shown
        self.unread += shown

    def expect(self, needle):
        end = time.monotonic() + DEADLINE
        while needle not in self.unread:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("no %r" % needle)
            self._receive(left)
        before, _, self.unread = self.unread.partition(needle)
        return before + needle

    def type(self, line, secret=False):
        if not self.server_echo and not secret:
            self.screen += line
        self.screen += "\n"
        self.sock.sendall(line.encode("latin-1") + b"\r\n")


def walk(client, user, password):
    client.expect("user: ")
    if "<ESC[2J>" not in client.screen:
        raise AssertionError("no clear screen before the login")
    client.type(user)
    client.expect("password: ")
    client.type(password, secret=True)
    prompt = client.expect(":/ # ")
    if "<ESC[2J>" not in prompt:
        raise AssertionError("the screen was not cleared after the login")
    if password in client.screen:
        raise AssertionError("the password shows on the screen")
    client.type("cd sql")
    client.expect(":/sql/ # ")
    client.type("dir")
    listing = client.expect(":/sql/ # ")
    if "unknown command" in listing:
        raise AssertionError("dir in /sql/ was not taken")
    client.type("cd /nowhere")
    if "directory not found" not in client.expect(":/sql/ # "):
        raise AssertionError("a missing directory was not reported")
    client.type("cls")
    if "<ESC[2J>" not in client.expect(":/sql/ # "):
        raise AssertionError("cls did not clear the screen")
    client.type("cd ..")
    client.expect(":/ # ")
    client.type("cd user")
    client.expect(":/user/ # ")
    client.sock.close()


def run_commands(client, user, password, commands):
    client.expect("user: ")
    client.type(user)
    client.expect("password: ")
    client.type(password, secret=True)
    client.expect(":/ # ")
    for line in commands:
        client.type(line)
        client.expect(" # ")
    client.sock.close()


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    commands = sys.argv[4:]
    client = Client(port)
    try:
        if commands:
            run_commands(client, user, password, commands)
        else:
            walk(client, user, password)
        ok = True
    except Exception as error:  # the transcript tells the rest
        print("FAILED: %s" % error)
        ok = False
    print("--- transcript ---")
    print(client.screen)
    print("--- end ---")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
