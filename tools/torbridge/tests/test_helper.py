"""The Linux side of the stand-ins on its own: path and torrc translation, the pid rewrite."""
import importlib.util
import os
import shutil
import tempfile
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
        return helper.translate_torrc(text, DRIVES, "/work", mapper)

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

    def test_quoted_escapes(self):
        self.assertEqual(helper.parse_quoted('"a\\\\b\\"c\\x41\\101\\n" rest'), ('a\\b"cAA\n', " rest"))
        self.assertIsNone(helper.parse_quoted('"unclosed'))


class TransportProgram(unittest.TestCase):
    """The program word of a transport line keeps the meaning tor on Windows gives it."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="torbridge program ")
        self.addCleanup(shutil.rmtree, self.root)
        self.drives = {"T": self.root}
        self.app = os.path.join(self.root, "Program Files", "Ombrix")
        transports = os.path.join(self.app, "Tor", "PluggableTransports")
        os.makedirs(transports)
        for name in ("obfs4proxy.exe", "lyrebird.exe"):  # Windows programs, as Wine leaves them
            self.write(os.path.join(transports, name), b"MZ\x90\x00", 0o755)
        self.write(os.path.join(self.root, "Tor", "obfs4proxy.exe"), b"MZ\x90\x00", 0o755)
        self.write(os.path.join(self.app, "linux", "obfs4proxy.exe"), b"\x7fELF\x02\x01", 0o755)
        self.write(os.path.join(self.app, "linux", "pt.sh"), b"#!/bin/sh\n", 0o755)
        self.write(os.path.join(self.app, "linux", "plain.exe"), b"#!/bin/sh\n", 0o644)

    @staticmethod
    def write(path, data, mode):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)

    def test_table(self):
        app, debian = self.app, helper.PT_PROGRAM
        cases = [
            # (program word, tor's working folder, word Linux tor gets)
            (".\\Tor\\PluggableTransports\\obfs4proxy.exe", app, debian),
            ("Tor\\PluggableTransports\\lyrebird.exe", app, debian),
            ("./Tor/PluggableTransports/obfs4proxy.exe", app, debian),
            ("..\\Ombrix\\Tor\\PluggableTransports\\obfs4proxy.exe", app, debian),
            # the same word from another working folder names a file that is not there
            (".\\Tor\\PluggableTransports\\obfs4proxy.exe", os.path.join(app, "Tor"),
             "./Tor/PluggableTransports/obfs4proxy.exe"),
            (".\\Tor\\PluggableTransports\\missing\\lyrebird.exe", app,
             "./Tor/PluggableTransports/missing/lyrebird.exe"),
            # Linux runs these itself, whatever their name
            (".\\linux\\obfs4proxy.exe", app, "./linux/obfs4proxy.exe"),
            (".\\linux\\pt.sh", app, "./linux/pt.sh"),
            # other names go through as paths, runnable or not
            (".\\linux\\plain.exe", app, "./linux/plain.exe"),
            # drive-absolute paths: the same rules, whatever the working folder
            ("T:\\Program Files\\Ombrix\\Tor\\PluggableTransports\\lyrebird.exe", "/", debian),
            ("T:\\Tor\\obfs4proxy.exe", "/", debian),
            ("T:\\Program Files\\Ombrix\\linux\\obfs4proxy.exe", "/", app + "/linux/obfs4proxy.exe"),
            ("T:\\Program Files\\Ombrix\\obfs4proxy.exe", "/", app + "/obfs4proxy.exe"),  # missing
            # quotes stay: tor on Windows keeps them too, and no such program exists
            ('"T:\\\\Program', app, '"T:\\\\Program'),
            ('"T:\\\\Tor\\\\obfs4proxy.exe"', app, '"T:\\\\Tor\\\\obfs4proxy.exe"'),
            ('"T:\\Tor\\obfs4proxy.exe"', app, '"T:\\Tor\\obfs4proxy.exe"'),
            ('".\\Tor\\PluggableTransports\\obfs4proxy.exe"', app,
             '".\\Tor\\PluggableTransports\\obfs4proxy.exe"'),
            # neither a Windows path nor a relative one
            ("/usr/bin/obfs4proxy", app, "/usr/bin/obfs4proxy"),
            ("obfs4proxy", app, "obfs4proxy"),
        ]
        for word, cwd, expected in cases:
            with self.subTest(word=word, cwd=cwd):
                self.assertEqual(helper.transport_program(word, self.drives, cwd), expected)

    def test_lines(self):
        src = ('ClientTransportPlugin obfs4 exec .\\Tor\\PluggableTransports\\obfs4proxy.exe '
               '-logLevel INFO T:\\logs "T:\\\\quoted"\n'
               'ClientTransportPlugin obfs4 exec "T:\\\\Program Files\\\\Ombrix\\\\Tor\\\\PluggableTransports'
               '\\\\obfs4proxy.exe"\n'
               'ClientTransportPlugin snowflake socks5 127.0.0.1:1080\n'
               'ClientTransportPlugin obfs4 exec\n')
        text, _ = helper.translate_torrc(src, self.drives, self.app)
        self.assertEqual(text.split("\n"), [
            "ClientTransportPlugin obfs4 exec /usr/bin/obfs4proxy -logLevel INFO %s/logs "
            '"T:\\\\quoted"' % self.root,
            src.split("\n")[1], src.split("\n")[2], src.split("\n")[3], ""])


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
