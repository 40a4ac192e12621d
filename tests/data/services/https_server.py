#!/usr/bin/python3
"""A small HTTPS server for the HTTP service's tests, on 127.0.0.1 only.

Usage: https_server.py CERT KEY
Prints the port it listens on as the first line of standard output. It ends when its standard
input closes (the test is gone) or after five minutes, whichever comes first.
"""

import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LIFETIME_SECONDS = 300

# 200,000 bytes: several 64 KiB pieces on the page's channel.
HELLO_BODY = bytes(i % 251 for i in range(200_000))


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
    print(server.server_address[1], flush=True)

    def stop_when_parent_leaves():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=stop_when_parent_leaves, daemon=True).start()
    threading.Timer(LIFETIME_SECONDS, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
