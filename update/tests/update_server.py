#!/usr/bin/python3
"""Loopback update server of the update tests (started by update-server.sh).

    update_server.py DIR HTTPS_PORT HTTP_PORT OWNER_PID

Serves https://localhost:HTTPS_PORT with DIR/server.pem and DIR/server.key (issued by DIR/ca.pem)
and plain http on HTTP_PORT. Paths:
  /bytes?n=N              N bytes (byte i is i % 251) with Content-Length
  /nolength?n=N           N bytes without Content-Length (the connection closes at the end)
  /short?announce=A&n=N   announces A bytes, sends N and closes
  /stall?announce=A&n=N   announces A bytes, sends N, then sends nothing for 60 s
  /silent                 no answer at all for 60 s
  /status/CODE[/...]      that status with an empty body
  /to-http, /to-https     a 302 to /bytes?n=10 on the plain or the secure port
  /files/REST             the file DIR/files/REST (404 when missing)
  /flaky/REST             like /files/REST, but with its first byte changed when the query says attempt=1
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

ROOT, HTTPS_PORT, HTTP_PORT, OWNER = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
PATTERN = bytes(i % 251 for i in range(251))


def pattern(n):
    whole = PATTERN * (n // len(PATTERN) + 1)
    return whole[:n]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, announce=None, close=False):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if announce is not None:
            self.send_header("Content-Length", str(announce))
        if close or announce is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        n = int(query.get("n", "0"))
        announce = int(query.get("announce", "0"))
        path = url.path
        if path == "/bytes":
            self.send_body(pattern(n), n)
        elif path == "/nolength":
            self.send_body(pattern(n))
        elif path == "/short":
            self.send_body(pattern(n), announce, close=True)
        elif path == "/stall":
            self.send_body(pattern(n), announce)
            time.sleep(60)
            self.close_connection = True
        elif path == "/silent":
            time.sleep(60)
            self.close_connection = True
        elif path.startswith("/status/"):
            code = int(path.split("/")[2])
            self.send_response(code)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path in ("/to-http", "/to-https"):
            target = (f"http://localhost:{HTTP_PORT}" if path == "/to-http" else f"https://localhost:{HTTPS_PORT}")
            self.send_response(302)
            self.send_header("Location", target + "/bytes?n=10")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path.startswith("/files/") or path.startswith("/flaky/"):
            rest = path.split("/", 2)[2]
            file = os.path.realpath(os.path.join(ROOT, "files", rest))
            if not file.startswith(os.path.realpath(os.path.join(ROOT, "files")) + os.sep) or not os.path.isfile(file):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(file, "rb") as f:
                body = bytearray(f.read())
            if path.startswith("/flaky/") and query.get("attempt") == "1" and body:
                body[0] ^= 0xFF
            self.send_body(bytes(body), len(body))
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    secure = Server(("127.0.0.1", HTTPS_PORT), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(ROOT, "server.pem"), os.path.join(ROOT, "server.key"))
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    plain = Server(("127.0.0.1", HTTP_PORT), Handler)
    for server in (secure, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(os.path.join(ROOT, "ready"), "w") as f:
        f.write("ready\n")
    while OWNER == 0 or os.path.exists(f"/proc/{OWNER}"):
        time.sleep(1)


if __name__ == "__main__":
    main()
