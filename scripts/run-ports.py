#!/usr/bin/python3
"""run-ports.py DATA_FOLDER SOCKS CONTROL: gives the data folder of a scripts/run.sh run these
SOCKS and control ports as the user's own settings, and prints the two ports its settings.json
holds then ("SOCKS CONTROL"; nothing when that file cannot be read).

Without settings.json it writes {"settings": {"socksPort": SOCKS, "controlPort": CONTROL}}; the
program fills in defaults for the rest. run-ports.json beside it remembers what was written, so
that a port still at that value follows the next run's ports, while a port the user changed is
theirs and stays. Nothing else in settings.json is touched, and a file that cannot be read as a
JSON object is left as it is: the program says what is wrong with it."""
import json
import os
import sys
import tempfile

KEYS = ("socksPort", "controlPort")
DEFAULTS = {"socksPort": 9050, "controlPort": 9051}


def read_object(path):
    try:
        with open(path, "rb") as f:
            value = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError):
        return None
    return value if isinstance(value, dict) else None


def is_port(value):
    return isinstance(value, int) and not isinstance(value, bool)


def write_atomic(path, document):
    """As the program writes settings.json: two-space indentation, UTF-8, replaced in one step."""
    folder = os.path.dirname(path)
    try:
        mode = os.stat(path).st_mode & 0o777
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    fd, temporary = tempfile.mkstemp(prefix=".run-ports-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(json.dumps(document, indent=2, ensure_ascii=False).encode("utf-8"))
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def settle(folder, wanted):
    """The ports settings.json holds once the run's ports are in; None when it cannot be read."""
    settings_path = os.path.join(folder, "settings.json")
    marks_path = os.path.join(folder, "run-ports.json")
    os.makedirs(folder, exist_ok=True)
    if not os.path.lexists(settings_path):
        write_atomic(settings_path, {"settings": dict(wanted)})
        write_atomic(marks_path, dict(wanted))
        return dict(wanted)

    document = read_object(settings_path)
    if document is None or not isinstance(document.get("settings", {}), dict):
        return None
    settings = document.get("settings", {})
    marks = read_object(marks_path) or {}
    # Only a port still at the value written here is ours to move.
    ours = {key for key in KEYS
            if is_port(marks.get(key)) and is_port(settings.get(key)) and settings[key] == marks[key]}
    after = {key: wanted[key] if key in ours else settings.get(key, DEFAULTS[key]) for key in KEYS}
    if after["socksPort"] == after["controlPort"]:
        # The user took the other port for one of theirs: moving would leave a file the program refuses.
        return {key: settings.get(key, DEFAULTS[key]) for key in KEYS}
    if any(settings[key] != after[key] for key in ours):
        for key in ours:
            settings[key] = after[key]
        write_atomic(settings_path, document)
    if ours:
        write_atomic(marks_path, {key: after[key] for key in KEYS if key in ours})
    elif os.path.lexists(marks_path):
        os.unlink(marks_path)
    return after


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: run-ports.py DATA_FOLDER SOCKS CONTROL")
    ports = settle(sys.argv[1], {"socksPort": int(sys.argv[2]), "controlPort": int(sys.argv[3])})
    if ports:
        print(ports["socksPort"], ports["controlPort"])


if __name__ == "__main__":
    main()
