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


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        if url.path == "/api/ip":
            body = json.dumps({"IP": self.server.server_address[0], "IsTor": True}).encode()
            self._reply(200, "application/json", len(body))
            self.wfile.write(body)
        elif url.path == "/__down":
            try:
                size = int(urllib.parse.parse_qs(url.query).get("bytes", ["0"])[0])
            except ValueError:
                size = -1
            if not 0 <= size <= MAX_DOWNLOAD:
                self._reply(400, "text/plain", 0)
                return
            self._reply(200, "application/octet-stream", size)
            chunk = b"\0" * 65536
            while size > 0:
                self.wfile.write(chunk[:size])
                size -= min(size, len(chunk))
        else:
            self._reply(404, "text/plain", 0)

    def _reply(self, code, kind, length):
        self.send_response(code)
        self.send_header("Content-Type", kind)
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
