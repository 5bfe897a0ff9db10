"""The DNS responder of the private network (test names resolve to the exit, nothing else does) and
the answers of the HTTPS services, the usual ones and those for the tests' error paths."""
import importlib.util
import json
import os
import socket
import struct
import unittest

_spec = importlib.util.spec_from_file_location("services", os.path.join(os.path.dirname(__file__), "services.py"))
services = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(services)

NAMES = {"check.ombrix.test", "speed.ombrix.test"}


def query(name, qtype=1, ident=b"\xab\xcd"):
    labels = b"".join(bytes([len(p)]) + p.encode() for p in name.split("."))
    return ident + b"\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00" + labels + b"\x00" + struct.pack(">HH", qtype, 1)


def parse(reply):
    rcode = reply[3] & 0x0F
    answers = struct.unpack(">H", reply[6:8])[0]
    address = socket.inet_ntoa(reply[-4:]) if answers else None
    return reply[:2], rcode, answers, address


class DnsAnswers(unittest.TestCase):
    def test_table(self):
        cases = [
            ("check.ombrix.test", 1, (0, 1, "127.0.0.3")),
            ("SPEED.Ombrix.Test", 1, (0, 1, "127.0.0.3")),
            ("check.ombrix.test", 28, (0, 0, None)),        # no IPv6 address, not an error
            ("check.torproject.org", 1, (5, 0, None)),      # refused: nothing else resolves
            ("ombrix.test", 1, (5, 0, None)),
        ]
        for name, qtype, expected in cases:
            with self.subTest(name=name, qtype=qtype):
                ident, *rest = parse(services.dns_answer(query(name, qtype), NAMES, "127.0.0.3"))
                self.assertEqual(ident, b"\xab\xcd")
                self.assertEqual(tuple(rest), expected)

    def test_malformed_queries_get_no_reply(self):
        good = query("check.ombrix.test")
        for packet in (b"", good[:12], good[:-3], good[:2] + b"\x81" + good[3:], good[:12] + b"\x40" + good[13:]):
            with self.subTest(packet=packet):
                self.assertIsNone(services.dns_answer(packet, NAMES, "127.0.0.3"))


class HttpsAnswers(unittest.TestCase):
    def q(self, text):
        return services.urllib.parse.parse_qs(text)

    def test_exit_check_answers(self):
        address = "127.0.0.4"
        valid = {"IP": address, "IsTor": True}
        self.assertEqual(services.api_ip_answer(self.q(""), address), (200, json.dumps(valid).encode()))
        self.assertEqual(json.loads(services.api_ip_answer(self.q("answer=not-tor"), address)[1]),
                         {"IP": address, "IsTor": False})
        self.assertEqual(json.loads(services.api_ip_answer(self.q("answer=not-an-address"), address)[1])["IP"],
                         "127.0.0.300")
        code, body = services.api_ip_answer(self.q("answer=invalid-json"), address)
        self.assertEqual(code, 200)
        with self.assertRaises(ValueError):
            json.loads(body)
        code, body = services.api_ip_answer(self.q("answer=oversized"), address)
        self.assertGreater(len(body), 65536)
        self.assertEqual({k: v for k, v in json.loads(body).items() if k != "Padding"}, valid)
        self.assertEqual(services.api_ip_answer(self.q("answer=other"), address), (400, b""))

    def test_download_plans(self):
        cases = [
            ("bytes=1048576", (200, 1048576, 1048576)),
            ("bytes=0", (200, 0, 0)),
            ("bytes=1048576&short=1", (200, 1048575, None)),
            ("bytes=10&short=10", (200, 0, None)),
            ("bytes=10&short=11", (400, 0, 0)),
            ("bytes=-1", (400, 0, 0)),
            ("bytes=%d" % ((64 << 20) + 1), (400, 0, 0)),
            ("bytes=abc", (400, 0, 0)),
            ("", (200, 0, 0)),
        ]
        for query, plan in cases:
            with self.subTest(query=query):
                self.assertEqual(services.download_plan(self.q(query)), plan)

    def test_delays(self):
        for query, delay in [("", 0), ("delay=3", 3), ("delay=60", 60), ("delay=61", None), ("delay=-1", None),
                             ("delay=x", None)]:
            with self.subTest(query=query):
                self.assertEqual(services.delay_of(self.q(query)), delay)


if __name__ == "__main__":
    unittest.main()
