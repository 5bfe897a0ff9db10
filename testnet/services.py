#!/usr/bin/python3
"""Loopback services of the private Tor network (started by testnet.sh).

    services.py CONFIG.json

CONFIG names:
  "names"    the test host names; nothing else resolves
  "dns"      [{"port": P, "answer": "127.0.0.x"}, ...]: one UDP responder on 127.0.0.1:P per exit,
             answering the test names with that exit's own address
  "https"    {"port": P, "addresses": [...], "cert": PEM, "key": PEM}: a TLS server on each address
             answering "/api/ip" as the Tor exit-check service does, with the address the request
             came in on (so the exit's, as its DNS responder sent it there), and "/__down?bytes=N"
             with N bytes
  "ready"    file written once every socket is bound
  "owner"    pid; the services exit once that process is gone (0: never)

Answers a real service gives only when something is wrong, for the error paths of the tests:
  /api/ip?answer=invalid-json     a document cut short
  /api/ip?answer=not-an-address   "IP" holds 127.0.0.300
  /api/ip?answer=oversized        a valid answer padded beyond 64 KiB
  /api/ip?answer=not-tor          "IsTor": false
  /__down?bytes=N&short=K         N - K bytes without a length, then the connection closes
  delay=S (either path, S <= 60)  the answer starts S seconds late
"""
import http.server
import json
import os
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

MAX_DOWNLOAD = 64 << 20
MAX_DELAY = 60
OVERSIZED_PADDING = 70000
TYPE_A, TYPE_AAAA = 1, 28
RCODE_REFUSED = 5


def _question(packet):
    """(name, type, end of the question) of a DNS query, or None."""
    if len(packet) < 17 or packet[2] & 0x80 or struct.unpack(">H", packet[4:6])[0] != 1:
        return None
    labels, i = [], 12
    while i < len(packet) and packet[i]:
        n = packet[i]
        if n > 63 or i + 1 + n > len(packet):
            return None
        labels.append(packet[i + 1:i + 1 + n].decode("ascii", "replace"))
        i += 1 + n
    if i + 5 > len(packet):
        return None
    qtype = struct.unpack(">H", packet[i + 1:i + 3])[0]
    return ".".join(labels).lower(), qtype, i + 5


def dns_answer(packet, names, address):
    """The reply to one query: the test names resolve to address, every other name is refused."""
    q = _question(packet)
    if q is None:
        return None
    name, qtype, end = q
    question = packet[12:end]
    flags_rd = packet[2] & 0x01
    if name not in names:
        return packet[:2] + bytes([0x80 | flags_rd, RCODE_REFUSED]) + b"\x00\x01\x00\x00\x00\x00\x00\x00" + question
    if qtype != TYPE_A:  # a known name without that record type: NOERROR, no answer
        return packet[:2] + bytes([0x84 | flags_rd, 0x80]) + b"\x00\x01\x00\x00\x00\x00\x00\x00" + question
    answer = b"\xc0\x0c" + struct.pack(">HHIH", TYPE_A, 1, 60, 4) + socket.inet_aton(address)
    return packet[:2] + bytes([0x84 | flags_rd, 0x80]) + b"\x00\x01\x00\x01\x00\x00\x00\x00" + question + answer


def serve_dns(sock, names, address):
    while True:
        packet, peer = sock.recvfrom(512)
        reply = dns_answer(packet, names, address)
        if reply:
            sock.sendto(reply, peer)


def _number(query, key, default):
    """A whole number of the query, or None when it is not one."""
    try:
        return int(query.get(key, [str(default)])[0])
    except ValueError:
        return None


def api_ip_answer(query, address):
    """(status, body) of "/api/ip" for the parsed query, answered on address."""
    answer = query.get("answer", [""])[0]
    if answer == "":
        return 200, json.dumps({"IP": address, "IsTor": True}).encode()
    if answer == "not-tor":
        return 200, json.dumps({"IP": address, "IsTor": False}).encode()
    if answer == "invalid-json":
        return 200, ('{"IP": "%s", "IsTor": tru' % address).encode()
    if answer == "not-an-address":
        return 200, json.dumps({"IP": "127.0.0.300", "IsTor": True}).encode()
    if answer == "oversized":
        return 200, json.dumps({"IP": address, "IsTor": True, "Padding": "x" * OVERSIZED_PADDING}).encode()
    return 400, b""


def download_plan(query):
    """(status, bytes sent, Content-Length or None) of "/__down" for the parsed query."""
    size = _number(query, "bytes", 0)
    short = _number(query, "short", 0)
    if size is None or short is None or not 0 <= size <= MAX_DOWNLOAD or not 0 <= short <= size:
        return 400, 0, 0
    if short:
        return 200, size - short, None
    return 200, size, size


def delay_of(query):
    """Seconds to wait before answering, or None when the value is not allowed."""
    delay = _number(query, "delay", 0)
    return delay if delay is not None and 0 <= delay <= MAX_DELAY else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(url.query)
        delay = delay_of(query)
        if delay is None:
            self._reply(400, "text/plain", 0)
            return
        time.sleep(delay)
        if url.path == "/api/ip":
            code, body = api_ip_answer(query, self.server.server_address[0])
            self._reply(code, "application/json", len(body))
            self.wfile.write(body)
        elif url.path == "/__down":
            code, size, length = download_plan(query)
            self._reply(code, "application/octet-stream", length)
            chunk = b"\0" * 65536
            while size > 0:
                self.wfile.write(chunk[:size])
                size -= min(size, len(chunk))
        else:
            self._reply(404, "text/plain", 0)

    def _reply(self, code, kind, length):
        """Headers; without a length the body ends when the connection closes."""
        self.send_response(code)
        self.send_header("Content-Type", kind)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def log_message(self, fmt, *args):
        sys.stderr.write("https %s %s\n" % (self.server.server_address[0], fmt % args))


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context):
        self.context = context
        super().__init__(address, Handler)

    def get_request(self):
        conn, peer = self.socket.accept()
        conn.settimeout(30)
        return self.context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False), peer


def main(config_path):
    with open(config_path) as f:
        config = json.load(f)
    names = {n.lower() for n in config["names"]}
    threads = []
    for entry in config["dns"]:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", entry["port"]))
        threads.append(threading.Thread(target=serve_dns, args=(sock, names, entry["answer"]), daemon=True))
    https = config["https"]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(https["cert"], https["key"])
    for address in https["addresses"]:
        if not address.startswith("127."):
            raise SystemExit("services.py binds loopback addresses only, not " + address)
        server = TlsServer((address, https["port"]), context)
        threads.append(threading.Thread(target=server.serve_forever, daemon=True))
    for t in threads:
        t.start()
    with open(config["ready"], "w") as f:
        f.write("%d\n" % os.getpid())
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    owner = int(config.get("owner") or 0)
    while True:
        time.sleep(1)
        if owner:
            try:
                os.kill(owner, 0)
            except ProcessLookupError:
                return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
