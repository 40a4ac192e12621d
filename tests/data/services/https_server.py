#!/usr/bin/python3
"""A small HTTPS server for the HTTP service's tests, on 127.0.0.1 only.

Usage: https_server.py CERT KEY
Prints the port it listens on as the first line of standard output. It ends when its standard
input closes (the test is gone) or after five minutes, whichever comes first.
"""

import functools
import json
import os
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LIFETIME_SECONDS = 300

# 200,000 bytes: several 64 KiB pieces on the page's channel.
HELLO_BODY = bytes(i % 251 for i in range(200_000))

# The bytes of /bytes repeat 0..250; a block is a whole number of those periods.
BLOCK = bytes(i % 251 for i in range(251 * 256))


def crc32_of_zeros(count):
    """zlib.crc32(bytes(count)) without the bytes: the register's step through one zero bit is a
    linear map, taken to the power 8 * count by squaring."""

    def apply(matrix, vector):
        result, bit = 0, 0
        while vector:
            if vector & 1:
                result ^= matrix[bit]
            vector >>= 1
            bit += 1
        return result

    step = [0xEDB88320] + [1 << bit for bit in range(31)]
    register, steps = 0xFFFFFFFF, 8 * count
    while steps:
        if steps & 1:
            register = apply(step, register)
        step = [apply(step, column) for column in step]
        steps >>= 1
    return register ^ 0xFFFFFFFF


@functools.cache
def gzip_bomb():
    """1 GiB of zeros as gzip: about 1 MB. Each MiB ends in a full flush, which leaves the
    compressor as it began, so one MiB is compressed and its output repeated."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = compressor.compress(bytes(1 << 20)) + compressor.flush(zlib.Z_FULL_FLUSH)
    header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff"
    return header + piece * 1024 + compressor.flush() + struct.pack("<II", crc32_of_zeros(1 << 30), 1 << 30)


@functools.cache
def stored_gzip(size):
    """`size` bytes of the pattern as gzip without compression: the gzip is a little larger."""
    compressor = zlib.compressobj(0, zlib.DEFLATED, 31)
    return compressor.compress(pattern_bytes(size)) + compressor.flush()


def pattern_bytes(size):
    return (BLOCK * (size // len(BLOCK) + 1))[:size]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def answer(self, status, body=b"", headers=(), reason=None):
        self.send_response(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def stream(self, size, chunked):
        """`size` bytes of the pattern, made as they go; ends quietly when the peer hangs up."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding" if chunked else "Content-Length", "chunked" if chunked else str(size))
        self.end_headers()
        try:
            sent = 0
            while sent < size:
                piece = BLOCK[: min(len(BLOCK), size - sent)]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
                sent += len(piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:
            self.close_connection = True

    def fields(self, header, trailer, line, fold):
        """Header lines, the chunked body "ok", trailer lines; made as they go."""

        def lines(total, name):
            sent = 0
            while sent < total:
                size = min(line, total - sent)
                start = b" " if fold and sent else b"%s-%d: " % (name, sent)
                yield start + b"a" * max(size - len(start) - 2, 0) + b"\r\n"
                sent += size

        pending = bytearray()

        def write(data, flush=False):
            pending.extend(data)
            if flush or len(pending) >= 64 * 1024:
                self.wfile.write(pending)
                pending.clear()

        try:
            write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n")
            for piece in lines(header, b"x-header"):
                write(piece)
            write(b"\r\n2\r\nok\r\n0\r\n")
            for piece in lines(trailer, b"x-trailer"):
                write(piece)
            write(b"\r\n", flush=True)
        except OSError:
            pass
        self.close_connection = True

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        received = self.body()
        if url.path == "/hello":
            return self.answer(200, HELLO_BODY, [("X-Test", "yes"), ("Content-Type", "application/octet-stream")])
        if url.path == "/echo" or url.path.startswith("/echo/"):
            report = {
                "method": self.command,
                "path": self.path,
                "host": self.headers.get("Host"),
                "body": received.decode("utf-8", "replace"),
                "headers": {k.lower(): v for k, v in self.headers.items()},
            }
            return self.answer(201, json.dumps(report).encode(), [("Content-Type", "application/json")])
        if url.path.startswith("/status/"):
            return self.answer(int(url.path.split("/")[2]), b"denied")
        if url.path == "/redirect":
            code = int(query.get("code", ["302"])[0])
            return self.answer(code, b"", [("Location", query["to"][0])])
        if url.path == "/loop":
            return self.answer(302, b"", [("Location", "/loop")])
        if url.path == "/set-cookie":
            return self.answer(200, b"set", [("Set-Cookie", "session=abc123; Path=/; Max-Age=3600; Secure")])
        if url.path == "/cookie":
            return self.answer(200, (self.headers.get("Cookie") or "").encode())
        if url.path == "/bytes":
            # ?size=N bytes of the pattern; with &chunked=1 no length is given beforehand, with
            # &gzip=1 they come as gzip, its length given.
            size = int(query["size"][0])
            if query.get("gzip") == ["1"]:
                return self.answer(200, stored_gzip(size), [("Content-Encoding", "gzip")])
            return self.stream(size, query.get("chunked") == ["1"])
        if url.path == "/gzip-bomb":
            return self.answer(200, gzip_bomb(), [("Content-Encoding", "gzip"), ("Content-Type", "text/plain")])
        if url.path == "/fields":
            # ?header=N and ?trailer=N bytes of header and trailer lines of ?line=L bytes each
            # (CRLF included) around the chunked body "ok"; with &fold=1 every line after the
            # first of each continues the one before.
            return self.fields(int(query.get("header", ["0"])[0]), int(query.get("trailer", ["0"])[0]),
                               int(query.get("line", ["1000"])[0]), query.get("fold") == ["1"])
        if url.path == "/claims":
            # Says ?length=N bytes, sends ten and then holds the connection for half a minute.
            self.send_response(200)
            self.send_header("Content-Length", query["length"][0])
            self.end_headers()
            try:
                self.wfile.write(b"0123456789")
                self.wfile.flush()
            except OSError:
                pass
            time.sleep(30)
            self.close_connection = True
            return None
        if url.path == "/drip":
            # ?size=N bytes, one every ?every=S seconds.
            size, every = int(query["size"][0]), float(query["every"][0])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                for _ in range(size):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(every)
            except OSError:
                self.close_connection = True
            return None
        if url.path == "/slow-redirect":
            # ?hops=N redirects, each after ?wait=S seconds, then "done".
            hops, wait = int(query["hops"][0]), query["wait"][0]
            time.sleep(float(wait))
            if hops == 0:
                return self.answer(200, b"done")
            return self.answer(302, b"", [("Location", f"/slow-redirect?hops={hops - 1}&wait={wait}")])
        if url.path == "/slow":
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                time.sleep(0.05)
            return self.answer(200, b"slow")
        return self.answer(404, b"not found")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = route


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    # Before the port is out: made at the request, it once took longer than a busy machine's test
    # waits for the answer.
    gzip_bomb()
    print(server.server_address[1], flush=True)

    def stop_when_parent_leaves():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=stop_when_parent_leaves, daemon=True).start()
    threading.Timer(LIFETIME_SECONDS, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
