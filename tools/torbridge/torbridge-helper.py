#!/usr/bin/python3
"""Linux side of the tor.exe and curl.exe stand-ins that a test install runs under Wine.

Wine can start a Linux program from Windows code, but hands back no handle, pid, exit code or
output for it. So the stand-in starts this helper, which connects back to it over loopback TCP,
runs Debian's tor or curl in a process group of its own, and sends the child's output and exit
code back as frames. When that connection closes (the stand-in was terminated or its job object
closed), the whole process group is killed at once.

    torbridge-helper.py PORT TOKEN

Protocol on the connection: the helper sends TOKEN and a line feed; the stand-in sends one JSON
line {"program", "args", "cwd", "pid", "drives", "testnetTorrc", "caBundle"}; the helper then
sends frames of one type byte, a 4-byte big-endian length and the payload: b"O" standard output,
b"E" standard error, b"X" the exit code (4-byte big-endian signed), after which it closes.

For tor the helper also translates Windows paths in the arguments and in the torrc given with -f
(the copy goes beside the original, with ".bridge" appended), and proxies each ControlPort so that
"GETINFO process/pid" names the stand-in's Windows process id.
"""
import ctypes
import json
import os
import re
import selectors
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

TOR = "/usr/sbin/tor"
CURL = "/usr/bin/curl"
PT_PROGRAM = "/usr/bin/obfs4proxy"
PT_WINDOWS_NAMES = ("obfs4proxy.exe", "lyrebird.exe")
CHILD_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"

# Options after which tor does its job and exits without opening listeners.
TOR_ONE_SHOT = {
    "--verify-config", "--version", "--help", "-h", "--list-torrc-options",
    "--list-deprecated-options", "--list-modules", "--hash-password", "--dump-config",
    "--keygen", "--key-expiration", "--library-versions", "--list-fingerprint",
}

KILL_GRACE_SECONDS = 0.3
PIPE_DRAIN_SECONDS = 1.0

# ---------------------------------------------------------------------------------------------
# Windows paths


_DRIVE_PATH = re.compile(r"^([A-Za-z]):[\\/](.*)$", re.S)


def _strip_long_prefix(path):
    for prefix in ("\\\\?\\", "\\??\\"):
        if path.startswith(prefix) and not path[len(prefix):].upper().startswith("UNC\\"):
            return path[len(prefix):]
    return path


def is_windows_path(text):
    """A drive-absolute Windows path or the NUL device."""
    text = _strip_long_prefix(text)
    return bool(_DRIVE_PATH.match(text)) or text.upper() in ("NUL", "\\\\.\\NUL")


def to_unix_path(text, drives):
    """The Linux path Wine maps a Windows path to; other text comes back unchanged.

    drives maps upper-case drive letters to the Linux folder of that drive (Z: is "/")."""
    plain = _strip_long_prefix(text)
    if plain.upper() in ("NUL", "\\\\.\\NUL"):
        return "/dev/null"
    m = _DRIVE_PATH.match(plain)
    if not m:
        return text
    letter, rest = m.group(1).upper(), m.group(2).replace("\\", "/")
    root = "/" if letter == "Z" else drives.get(letter)
    if root is None:
        return text
    return root.rstrip("/") + "/" + rest


# ---------------------------------------------------------------------------------------------
# torrc

_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'"}


def parse_quoted(text):
    """Tor's C-style quoted string at the start of text: (value, rest) or None when unclosed."""
    assert text.startswith('"')
    out, i = [], 1
    while i < len(text):
        c = text[i]
        if c == '"':
            return "".join(out), text[i + 1:]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n in _ESCAPES:
                out.append(_ESCAPES[n])
                i += 2
                continue
            if n == "x" and re.match(r"[0-9A-Fa-f]{2}", text[i + 2:i + 4]):
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            octal = re.match(r"[0-7]{1,3}", text[i + 1:i + 4])
            if octal:
                out.append(chr(int(octal.group(0), 8)))
                i += 1 + len(octal.group(0))
                continue
        out.append(c)
        i += 1
    return None


def quote(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _translate_word(word, drives):
    """A word of an unquoted value holding a Windows path, translated; None when nothing changes.

    Tor takes such words literally, so the Linux path goes in bare."""
    if word.startswith('"'):
        parsed = parse_quoted(word)
        if parsed is None or parsed[1] or not is_windows_path(parsed[0]):
            return None
        return to_unix_path(parsed[0], drives)
    if is_windows_path(word):
        return to_unix_path(word, drives)
    return None


def _is_relative_windows_path(word):
    """A path tor would take relative to its working folder: has a separator, no drive, no root."""
    return (("\\" in word or "/" in word) and not word.startswith(("\\", "/", '"'))
            and not re.match(r"^[A-Za-z]:", word))


def _linux_executable(path):
    """A file Linux can run itself: an ELF program or a script, with its execute bit set."""
    try:
        with open(path, "rb") as f:
            magic = f.read(4)
    except OSError:
        return False
    return os.access(path, os.X_OK) and (magic == b"\x7fELF" or magic.startswith(b"#!"))


def transport_program(word, drives, cwd):
    """The program word of a "ClientTransportPlugin ... exec" line, meaning for Linux tor what it
    means for tor on Windows.

    Tor splits that line at blanks and keeps quotes, so a word with a quote names no program on
    Windows: it goes through unchanged and fails the same way here. A drive-absolute path becomes
    its Linux path; a relative one stays relative to tor's working folder (cwd, which Linux tor
    shares), with "/" for "\\". An existing lyrebird.exe or obfs4proxy.exe that Linux cannot run is
    a Windows transport, for which Debian's obfs4proxy stands in. A missing file stays missing."""
    if '"' in word:
        return word
    if is_windows_path(word):
        linux = to_unix_path(word, drives)
        target = linux
    elif _is_relative_windows_path(word):
        linux = word.replace("\\", "/")
        target = os.path.join(cwd, linux)
    else:
        return word
    name = re.split(r"[\\/]", word)[-1].lower()
    if name in PT_WINDOWS_NAMES and os.path.isfile(target) and not _linux_executable(target):
        return PT_PROGRAM
    return linux


def _control_port_target(word):
    """The port a ControlPort value listens on when it is a loopback TCP port we can proxy."""
    m = re.fullmatch(r"(?:(127\.0\.0\.1|localhost):)?(\d{1,5})", word, re.I)
    if not m:
        return None
    port = int(m.group(2))
    return port if 0 < port < 65536 else None


def translate_torrc(text, drives, cwd, inner_port_for=None):
    """The torrc with Windows paths made Linux paths.

    cwd is the Linux path of tor's working folder. inner_port_for(outer_port) gives the port the
    Linux tor listens on instead of a loopback ControlPort; when it is None, ControlPort lines stay
    as they are. Returns (text, [(outer, inner), ...])."""
    lines_out, ports = [], []
    for line in text.split("\n"):
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            lines_out.append(line)
            continue
        parts = stripped.split(None, 1)
        key, value = parts[0], (parts[1] if len(parts) > 1 else "")
        if value.startswith('"'):
            parsed = parse_quoted(value)
            if parsed and is_windows_path(parsed[0]):
                lines_out.append(key + " " + quote(to_unix_path(parsed[0], drives)) + parsed[1])
            else:
                lines_out.append(line)
            continue
        words = value.split()
        changed = False
        if key.lower() == "controlport" and words and inner_port_for is not None:
            outer = _control_port_target(words[0])
            if outer is not None:
                inner = inner_port_for(outer)
                ports.append((outer, inner))
                words[0] = "127.0.0.1:%d" % inner
                changed = True
        program_at = None
        if key.lower() == "clienttransportplugin" and "exec" in words:
            program_at = words.index("exec") + 1
            if program_at < len(words):
                program = transport_program(words[program_at], drives, cwd)
                changed = changed or program != words[program_at]
                words[program_at] = program
        for i, word in enumerate(words):
            if program_at is not None and i >= program_at and (i == program_at or word.startswith('"')):
                continue  # the transport gets its program and quoted arguments as written
            new = _translate_word(word, drives)
            if new is not None:
                words[i] = new
                changed = True
        lines_out.append(key + " " + " ".join(words) if changed else line)
    return "\n".join(lines_out), ports


# ---------------------------------------------------------------------------------------------
# Control port proxy


class PidRewriter:
    """Rewrites the value of process/pid in GETINFO replies coming from tor; all else unchanged.

    Works on whole lines; data blocks ("250+key=" up to ".") pass untouched."""

    _PID_LINE = re.compile(rb"^(250[- ]process/pid=)\d+(\r?\n)$")
    _MAX_PENDING = 65536

    def __init__(self, pid):
        self.pid = str(pid).encode()
        self.pending = b""
        self.in_data = False

    def feed(self, data):
        lines = (self.pending + data).split(b"\n")
        self.pending = lines.pop()
        out = b"".join(self._line(line + b"\n") for line in lines)
        if len(self.pending) > self._MAX_PENDING:  # not a control reply: never hold it back
            out += self.pending
            self.pending = b""
        return out

    def flush(self):
        rest, self.pending = self.pending, b""
        return rest

    def _line(self, line):
        if self.in_data:
            if line.rstrip(b"\r\n") == b".":
                self.in_data = False
            return line
        if len(line) > 3 and line[:3].isdigit() and line[3:4] == b"+":
            self.in_data = True
            return line
        m = self._PID_LINE.match(line)
        if m:
            return m.group(1) + self.pid + m.group(2)
        return line


class _Relay:
    """One proxied control connection; both sockets close once both directions have ended."""

    def __init__(self, client, tor, pid):
        self.client, self.tor = client, tor
        self.lock = threading.Lock()
        self.running = 2
        threading.Thread(target=self._pump, args=(client, tor, None), daemon=True).start()
        threading.Thread(target=self._pump, args=(tor, client, PidRewriter(pid)), daemon=True).start()

    def _pump(self, source, target, rewrite):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if rewrite:
                    data = rewrite.feed(data)
                if data:
                    target.sendall(data)
            if rewrite:
                target.sendall(rewrite.flush())
            target.shutdown(socket.SHUT_WR)
        except OSError:
            for s in (source, target):  # a broken side ends both directions
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        with self.lock:
            self.running -= 1
            if self.running == 0:
                self.client.close()
                self.tor.close()


def _serve_control(listener, inner_port, pid):
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        try:
            tor = socket.create_connection(("127.0.0.1", inner_port), timeout=2)
            tor.settimeout(None)
        except OSError:
            client.close()  # tor is not listening yet: the controller tries again
            continue
        _Relay(client, tor, pid)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listen_loopback(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
        s.listen(16)
    except OSError:
        s.close()
        raise
    return s


# ---------------------------------------------------------------------------------------------
# Running the child


class Failure(Exception):
    """A problem reported to the stand-in's caller on standard error, exit code 1."""


def tor_log_line(severity, message):
    stamp = time.strftime("%b %d %H:%M:%S", time.localtime()) + ".000"
    return "%s [%s] %s\n" % (stamp, severity, message)


def prepare_tor(request, drives, cwd):
    """(argv, files to delete afterwards, [(listener, inner port)])."""
    args = list(request["args"])
    one_shot = any(a in TOR_ONE_SHOT for a in args)
    cleanup, proxies = [], []
    for i, arg in enumerate(args):
        if is_windows_path(arg):
            args[i] = to_unix_path(arg, drives)
    for i, arg in enumerate(args[:-1]):
        if arg not in ("-f", "--torrc-file"):
            continue
        original = args[i + 1]
        try:
            with open(original, encoding="utf-8", errors="surrogateescape") as f:
                text = f.read()
        except OSError as e:
            raise Failure(tor_log_line("warn", "Unable to open configuration file \"%s\": %s"
                                       % (request["args"][i + 1], e.strerror)))
        inner_ports = {}
        mapper = None if one_shot else (lambda outer: inner_ports.setdefault(outer, free_port()))
        text, ports = translate_torrc(text, drives, cwd, mapper)
        fragment = request.get("testnetTorrc") or ""
        if fragment:
            try:
                with open(to_unix_path(fragment, drives), encoding="utf-8") as f:
                    extra = translate_torrc(f.read(), drives, cwd)[0]
            except OSError as e:
                raise Failure("torbridge: cannot read the private-network torrc %s: %s\n"
                              % (fragment, e.strerror))
            text = text.rstrip("\n") + "\n# private network\n" + extra
        copy = original + ".bridge"
        with open(copy, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text if text.endswith("\n") else text + "\n")
        args[i + 1] = copy
        if one_shot:
            cleanup.append(copy)
        for outer, inner in ports:
            try:
                proxies.append((listen_loopback(outer), inner))
            except OSError as e:
                for listener, _ in proxies:
                    listener.close()
                raise Failure(tor_log_line("warn", "Could not bind to 127.0.0.1:%d: %s. Is Tor "
                                           "already running?" % (outer, e.strerror)))
    return [TOR] + args, cleanup, proxies


def prepare_curl(request, drives):
    args = [to_unix_path(a, drives) if is_windows_path(a) else a for a in request["args"]]
    return [CURL] + args


def child_environment(request, drives):
    env = {"PATH": CHILD_PATH, "HOME": os.environ.get("HOME", "/root"), "LANG": "C.UTF-8",
           "MALLOC_ARENA_MAX": "1"}
    bundle = request.get("caBundle") or ""
    if request["program"] == "curl" and bundle:
        env["CURL_CA_BUNDLE"] = to_unix_path(bundle, drives)
    return env


def _die_with_parent():
    # The child goes too if this helper is killed outright (tor's own children follow tor).
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except OSError:
        pass


class Bridge:
    def __init__(self, conn):
        self.conn = conn

    def send(self, kind, payload):
        self.conn.sendall(kind + struct.pack(">I", len(payload)) + payload)

    def run(self, request):
        drives = {k.upper(): v for k, v in (request.get("drives") or {}).items()}
        cwd = to_unix_path(request.get("cwd") or "", drives)
        if not os.path.isdir(cwd):
            cwd = "/"
        os.chdir(cwd)  # relative paths in the arguments are the caller's
        cleanup, proxies = [], []
        try:
            if request["program"] == "tor":
                argv, cleanup, proxies = prepare_tor(request, drives, cwd)
            elif request["program"] == "curl":
                argv = prepare_curl(request, drives)
            else:
                raise Failure("torbridge: unknown program %r\n" % request["program"])
            child = subprocess.Popen(
                argv, cwd=cwd, env=child_environment(request, drives),
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                start_new_session=True, preexec_fn=_die_with_parent)
        except Failure as e:
            self.send(b"E", str(e).encode())
            self.send(b"X", struct.pack(">i", 1))
            return
        except OSError as e:
            self.send(b"E", ("torbridge: cannot start %s: %s\n" % (request["program"], e)).encode())
            self.send(b"X", struct.pack(">i", 1))
            return
        for listener, inner in proxies:
            threading.Thread(target=_serve_control, args=(listener, inner, request["pid"]),
                             daemon=True).start()
        try:
            code = self.relay(child)
        finally:
            kill_group(child)
            for listener, _ in proxies:
                listener.close()
            for path in cleanup:
                try:
                    os.remove(path)
                except OSError:
                    pass
        self.send(b"X", struct.pack(">i", code))

    def relay(self, child):
        """Forwards output until the child has ended; returns its exit code.

        Raises ConnectionError when the stand-in goes away."""
        sel = selectors.DefaultSelector()
        sel.register(child.stdout, selectors.EVENT_READ, b"O")
        sel.register(child.stderr, selectors.EVENT_READ, b"E")
        sel.register(self.conn, selectors.EVENT_READ, None)
        open_pipes, drain_until = 2, None
        while open_pipes:
            timeout = 0.2
            if child.poll() is not None:
                drain_until = drain_until or time.monotonic() + PIPE_DRAIN_SECONDS
                timeout = max(0.0, drain_until - time.monotonic())
                if timeout == 0:
                    break  # something the child started still holds its output open
            for key, _ in sel.select(timeout):
                if key.data is None:
                    if not self.conn.recv(4096):
                        raise ConnectionError("the stand-in went away")
                    continue
                data = os.read(key.fileobj.fileno(), 65536)
                if data:
                    self.send(key.data, data)
                else:
                    sel.unregister(key.fileobj)
                    open_pipes -= 1
        sel.close()
        code = child.wait()
        return code if code >= 0 else 128 - code


def kill_group(child):
    """Ends the child and everything it started; returns within about half a second."""
    try:
        pgid = os.getpgid(child.pid)
    except ProcessLookupError:
        pgid = child.pid  # already reaped: its group may still hold its children
    try:
        os.killpg(pgid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + KILL_GRACE_SECONDS
    while child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    child.wait()


def quiet_inherited_fds():
    """Wine hands this process its own standard handles (the caller's output pipe among them)
    and other descriptors: let go of all of them."""
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    os.closerange(3, os.sysconf("SC_OPEN_MAX"))


def read_line(conn, limit=1 << 20):
    data = b""
    while not data.endswith(b"\n"):
        chunk = conn.recv(65536)
        if not chunk:
            raise ConnectionError("the stand-in closed the connection")
        data += chunk
        if len(data) > limit:
            raise ValueError("request too long")
    return data


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    quiet_inherited_fds()
    conn = socket.create_connection(("127.0.0.1", int(argv[1])), timeout=10)
    conn.sendall(argv[2].encode() + b"\n")
    request = json.loads(read_line(conn))
    conn.settimeout(None)
    try:
        Bridge(conn).run(request)
    except (ConnectionError, OSError):
        pass  # the stand-in is gone; the child has been killed on the way out
    finally:
        conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
