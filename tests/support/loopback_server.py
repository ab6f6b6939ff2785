#!/usr/bin/env python3
"""A small HTTP/1.1 server on 127.0.0.1 for tests, driven over stdin/stdout.

Started by tests/support/loopback_server.cpp. It binds an ephemeral port,
prints "ready PORT", then reads one JSON command per line from stdin and
answers each with one JSON line on stdout:

  {"op": "route", "path": "/x", ...}   serve a response at a path (see Route)
  {"op": "requests"}                   the requests received so far

It exits when stdin closes (the test process ended, however it ended) and in
any case after LIFETIME_SECONDS. Every connection serves one request and is
then closed; every wait on a socket has a timeout.
"""

import argparse
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
from http import HTTPStatus

LIFETIME_SECONDS = 600
SOCKET_TIMEOUT_SECONDS = 60
MAX_HEAD_BYTES = 64 * 1024
MAX_HEAD_DELAY_SECONDS = 60
PIECE = 64 * 1024

# Generated bodies repeat the bytes 0..250: byte i is i % 251, which no power
# of two divides, so a piece out of place shows.
PATTERN_PERIOD = 251
PATTERN = bytes(range(PATTERN_PERIOD)) * (2 * PIECE // PATTERN_PERIOD + 2)

routes = {}
routes_lock = threading.Lock()
requests = []
requests_lock = threading.Lock()


def standard_reason(status):
    try:
        return HTTPStatus(status).phrase
    except ValueError:
        return ""


class Body:
    """The bytes of a response body: literal, from a file, or generated."""

    def __init__(self, route):
        if "generated" in route:
            self.size = int(route["generated"])
            self.data = None
        else:
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    self.data = f.read()
            else:
                self.data = bytes.fromhex(route.get("body_hex", ""))
            self.size = len(self.data)

    def pieces(self, limit):
        """Yields the first `limit` bytes in pieces of at most PIECE bytes."""
        offset = 0
        while offset < limit:
            n = min(PIECE, limit - offset)
            if self.data is not None:
                yield self.data[offset:offset + n]
            else:
                start = offset % PATTERN_PERIOD
                yield memoryview(PATTERN)[start:start + n]
            offset += n


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD_BYTES:
            return None
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    lines = head.split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        return None
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append([name, value.strip()])
    return {"method": parts[0], "target": parts[1], "version": parts[2], "headers": headers}


def path_of(target):
    if "://" in target:
        rest = target.split("://", 1)[1]
        target = "/" + rest.split("/", 1)[1] if "/" in rest else "/"
    return target.split("?", 1)[0]


def end_connection(conn, reset):
    if reset:
        # A zero linger time makes close() send a reset instead of a FIN.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def respond(conn, route):
    delay = min(float(route.get("head_delay", 0)), MAX_HEAD_DELAY_SECONDS)
    if delay > 0:
        time.sleep(delay)
    status = int(route.get("status", 200))
    if "reason_hex" in route:
        reason = bytes.fromhex(route["reason_hex"])
    else:
        reason = standard_reason(status).encode("latin-1")
    body = Body(route)
    framing = route.get("framing", "length")
    headers = [tuple(h) for h in route.get("headers", [])]
    if framing == "length":
        headers.append(("Content-Length", str(route.get("announce", body.size))))
    elif framing == "chunked":
        headers.append(("Transfer-Encoding", "chunked"))
    headers.append(("Connection", "close"))
    head = b"HTTP/1.1 %d %s\r\n" % (status, reason)
    head += "".join("%s: %s\r\n" % h for h in headers).encode("latin-1") + b"\r\n"
    conn.sendall(head)

    limit = min(body.size, int(route.get("stop_after", body.size)))
    for piece in body.pieces(limit):
        if framing == "chunked":
            conn.sendall(b"%x\r\n" % len(piece))
            conn.sendall(piece)
            conn.sendall(b"\r\n")
        else:
            conn.sendall(piece)
    if "stop_after" in route:
        end_connection(conn, route.get("reset", False))
        return
    if framing == "chunked":
        trailers = "".join("%s: %s\r\n" % tuple(t) for t in route.get("trailers", []))
        conn.sendall(("0\r\n" + trailers + "\r\n").encode("latin-1"))
    end_connection(conn, False)


def handle(raw, tls):
    raw.settimeout(SOCKET_TIMEOUT_SECONDS)
    conn = raw
    try:
        alpn = None
        if tls is not None:
            conn = tls.wrap_socket(raw, server_side=True)
            alpn = conn.selected_alpn_protocol()
        request = read_head(conn)
        if request is None:
            conn.close()
            return
        request["alpn"] = alpn
        with requests_lock:
            requests.append(request)
        with routes_lock:
            route = routes.get(path_of(request["target"]))
        if route is None:
            route = {"status": 404, "body_hex": b"no such path".hex()}
        respond(conn, route)
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def accept_loop(listener, tls):
    deadline = time.monotonic() + LIFETIME_SECONDS
    while time.monotonic() < deadline:
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=handle, args=(raw, tls), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
        # Offering h2 as well shows which protocols the client asked for.
        tls.set_alpn_protocols(["h2", "http/1.1"])

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.settimeout(1.0)
    threading.Thread(target=accept_loop, args=(listener, tls), daemon=True).start()
    # The watchdog ends the server even if nobody ever closes stdin.
    watchdog = threading.Timer(LIFETIME_SECONDS, lambda: os._exit(0))
    watchdog.daemon = True
    watchdog.start()

    print("ready %d" % listener.getsockname()[1], flush=True)
    for line in sys.stdin:
        command = json.loads(line)
        reply = {"ok": True}
        if command["op"] == "route":
            with routes_lock:
                routes[command["path"]] = command
        elif command["op"] == "requests":
            with requests_lock:
                reply["requests"] = list(requests)
        else:
            reply = {"ok": False, "error": "unknown op " + command["op"]}
        print(json.dumps(reply), flush=True)
    os._exit(0)


if __name__ == "__main__":
    main()
