"""One HTTP exchange on a fresh connection to 127.0.0.1, read until the server closes."""
import socket


def exchange(port, request, timeout):
    """Sends the request bytes; returns the answer's head and body bytes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
        conn.sendall(request)
        data = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head, body
