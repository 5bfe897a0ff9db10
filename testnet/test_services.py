"""The DNS responder of the private network: test names resolve to the exit, nothing else does."""
import importlib.util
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


if __name__ == "__main__":
    unittest.main()
