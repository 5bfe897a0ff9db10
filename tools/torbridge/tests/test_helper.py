"""The Linux side of the stand-ins on its own: path and torrc translation, the pid rewrite."""
import importlib.util
import os
import unittest

_spec = importlib.util.spec_from_file_location(
    "torbridge_helper", os.path.join(os.path.dirname(__file__), "..", "torbridge-helper.py"))
helper = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(helper)

DRIVES = {"C": "/prefix/dosdevices/c:/", "D": "/media/d"}


class UnixPaths(unittest.TestCase):
    def test_table(self):
        cases = [
            ("Z:\\work\\data\\torrc", "/work/data/torrc"),
            ("z:/work/data", "/work/data"),
            ("C:\\users\\me\\tor data\\x", "/prefix/dosdevices/c:/users/me/tor data/x"),
            ("d:\\x", "/media/d/x"),
            ("\\\\?\\Z:\\long\\path", "/long/path"),
            ("NUL", "/dev/null"),
            ("nul", "/dev/null"),
            ("Q:\\no\\such\\drive", "Q:\\no\\such\\drive"),
            ("relative\\path", "relative\\path"),
            ("socks5h://127.0.0.1:9050", "socks5h://127.0.0.1:9050"),
            ("\\\\server\\share\\x", "\\\\server\\share\\x"),
        ]
        for windows, unix in cases:
            with self.subTest(windows=windows):
                self.assertEqual(helper.to_unix_path(windows, DRIVES), unix)


class Torrc(unittest.TestCase):
    def translate(self, text, ports=None):
        mapper = None if ports is None else (lambda outer: ports[outer])
        return helper.translate_torrc(text, DRIVES, mapper)

    def test_quoted_and_escaped_paths(self):
        text, _ = self.translate('DataDirectory "Z:\\\\work\\\\tor \\"data\\""\n'
                                 'CookieAuthFile "C:\\\\x\\\\control_auth_cookie"\n')
        self.assertEqual(text, 'DataDirectory "/work/tor \\"data\\""\n'
                               'CookieAuthFile "/prefix/dosdevices/c:/x/control_auth_cookie"\n')

    def test_unquoted_words_and_untouched_lines(self):
        src = ("# Managed by Ombrix. Z:\\\\not\\\\this\n"
               "Log notice file Z:\\logs\\tor.log\n"
               "SocksPort 127.0.0.1:9050 IsolateSOCKSAuth\n"
               "ExitNodes {DE},{NL}\n"
               "Bridge obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=x iat-mode=0\n")
        text, _ = self.translate(src)
        expected = src.replace("Z:\\logs\\tor.log", "/logs/tor.log")
        self.assertEqual(text, expected)

    def test_control_ports_are_proxied_only_on_loopback(self):
        src = ("ControlPort 127.0.0.1:9051\nControlPort 9151 ExtendedErrors\nControlPort auto\n"
               "ControlPort 0\nControlPort 0.0.0.0:9300\n")
        text, ports = self.translate(src, {9051: 40001, 9151: 40002})
        self.assertEqual(text, "ControlPort 127.0.0.1:40001\nControlPort 127.0.0.1:40002 ExtendedErrors\n"
                               "ControlPort auto\nControlPort 0\nControlPort 0.0.0.0:9300\n")
        self.assertEqual(ports, [(9051, 40001), (9151, 40002)])
        unchanged, none = self.translate("ControlPort 127.0.0.1:9051\n")
        self.assertEqual((unchanged, none), ("ControlPort 127.0.0.1:9051\n", []))

    def test_windows_transport_program_becomes_debians(self):
        text, _ = self.translate(
            'ClientTransportPlugin obfs4 exec "Z:\\\\app\\\\Tor\\\\PluggableTransports\\\\lyrebird.exe"\n'
            'ClientTransportPlugin meek_lite exec Z:\\app\\PluggableTransports\\obfs4proxy.exe -enableLogging\n')
        self.assertEqual(text, "ClientTransportPlugin obfs4 exec /usr/bin/obfs4proxy\n"
                               "ClientTransportPlugin meek_lite exec /usr/bin/obfs4proxy -enableLogging\n")

    def test_quoted_escapes(self):
        self.assertEqual(helper.parse_quoted('"a\\\\b\\"c\\x41\\101\\n" rest'), ('a\\b"cAA\n', " rest"))
        self.assertIsNone(helper.parse_quoted('"unclosed'))


class PidRewrite(unittest.TestCase):
    def test_both_reply_forms_in_pieces(self):
        r = helper.PidRewriter(1234)
        stream = (b"250-process/pid=98765\r\n250 OK\r\n"
                  b"250 process/pid=5\r\n"
                  b"650 STATUS_CLIENT NOTICE process/pid=7\r\n")
        out = b"".join(r.feed(stream[i:i + 3]) for i in range(0, len(stream), 3)) + r.flush()
        self.assertEqual(out, b"250-process/pid=1234\r\n250 OK\r\n250 process/pid=1234\r\n"
                              b"650 STATUS_CLIENT NOTICE process/pid=7\r\n")

    def test_data_blocks_pass_unchanged(self):
        r = helper.PidRewriter(1)
        block = b"250+config-text=\r\n250-process/pid=42\r\n.\r\n250-process/pid=42\r\n250 OK\r\n"
        self.assertEqual(r.feed(block), b"250+config-text=\r\n250-process/pid=42\r\n.\r\n"
                                        b"250-process/pid=1\r\n250 OK\r\n")

    def test_long_lines_are_not_held_back(self):
        r = helper.PidRewriter(1)
        data = b"x" * 70000
        self.assertEqual(r.feed(data), data)


if __name__ == "__main__":
    unittest.main()
