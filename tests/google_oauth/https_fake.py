#!/usr/bin/env python3
"""A token endpoint for the tests: HTTPS on 127.0.0.1 with the certificate it is given.

Usage: https_fake.py CERT KEY. Prints the port on the first line of standard output, then serves
until its standard input closes. Paths:
  /token, /revoke, /common/oauth2/v2.0/token, /echo   200 with the request echoed as JSON
  /error400                                           400 with an OAuth error body
  /big200, /big400                                    10 MiB + 1 byte with status 200 / 400
  /exact200                                           exactly 10 MiB with status 200
  /redirect307, /redirect302                          redirect to /echo
  /redirectbig                                        302 to /echo with a body of 4 × 10 MiB, keeping the
                                                      connection open as a host that wants it read would
  /loop                                               redirects to itself forever
  /tohttp                                             redirects to plain HTTP
  /latin1                                             200 with a byte that is not UTF-8
  /requests                                           the number of requests served before (not counted)
"""
import http.server
import json
import ssl
import sys
import threading

LIMIT = 10 * 1024 * 1024
requests = 0
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def handle_any(self):
        global requests
        path = self.path
        if path == "/requests":
            with lock:
                count = requests
            return self.reply(200, str(count).encode())
        with lock:
            requests += 1
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        echo = json.dumps({
            "method": self.command,
            "path": path,
            "contentType": self.headers.get("Content-Type"),
            "body": body.decode("latin-1"),
        }).encode()
        if path in ("/token", "/revoke", "/common/oauth2/v2.0/token", "/echo"):
            self.reply(200, echo, [("Content-Type", "application/json")])
        elif path == "/error400":
            self.reply(400, b'{"error":"invalid_grant","error_description":"Bad Request"}')
        elif path == "/big200":
            self.reply(200, b"x" * (LIMIT + 1))
        elif path == "/big400":
            self.reply(400, b"x" * (LIMIT + 1))
        elif path == "/exact200":
            self.reply(200, b"y" * LIMIT)
        elif path == "/redirect307":
            self.reply(307, b"", [("Location", "/echo")])
        elif path == "/redirect302":
            self.reply(302, b"", [("Location", "/echo")])
        elif path == "/tohttp":
            self.reply(307, b"", [("Location", "http://127.0.0.1:%d/echo" % self.server.server_address[1])])
        elif path == "/redirectbig":
            self.send_response(302)
            self.send_header("Location", "/echo")
            self.send_header("Content-Length", str(4 * LIMIT))
            self.end_headers()
            piece = b"z" * (1 << 20)
            try:
                for _ in range(4 * LIMIT // len(piece)):
                    self.wfile.write(piece)
            except OSError:
                self.close_connection = True  # the client stopped reading
        elif path == "/loop":
            self.reply(302, b"", [("Location", "/loop")])
        elif path == "/latin1":
            self.reply(200, b"caf\xe9")
        else:
            self.reply(404, b"not found")

    do_GET = handle_any
    do_POST = handle_any


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()  # the test closes our standard input when it is done
    server.shutdown()


main()
