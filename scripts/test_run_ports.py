"""run-ports.py: the ports scripts/run.sh gives its data folder, and what it must leave alone."""
import json
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run-ports.py")

# A file as the program writes it after a run whose ports the script had seeded (base 27000).
PROGRAM_FILE = {
    "bookmarks": [{"id": "1", "name": "Zürich exit", "path": "CH"}],
    "settings": {"autoStart": False, "controlPort": 27082, "socksPort": 27081, "theme": "light",
                 "torPath": "Z:\\run\\Tor\\tor.exe"},
}
SEEDED = {"socksPort": 27081, "controlPort": 27082}


def with_ports(**ports):
    document = json.loads(json.dumps(PROGRAM_FILE))
    document["settings"].update(ports)
    return document


def run(folder, socks, control):
    done = subprocess.run(["/usr/bin/python3", SCRIPT, folder, str(socks), str(control)],
                          capture_output=True, text=True, timeout=30, check=True)
    return done.stdout.strip()


def read(path):
    with open(path, "rb") as f:
        return f.read()


class RunPorts(unittest.TestCase):
    def test_a_first_run_gets_the_ports_as_its_only_settings(self):
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "run-data")
            self.assertEqual(run(folder, 40081, 40082), "40081 40082")
            self.assertEqual(json.loads(read(os.path.join(folder, "settings.json"))),
                             {"settings": {"socksPort": 40081, "controlPort": 40082}})
            self.assertEqual(sorted(os.listdir(folder)), ["run-ports.json", "settings.json"])

    def test_ports_follow_the_run_unless_the_user_changed_them(self):
        # (what, settings.json, run-ports.json, ports printed, run-ports.json after)
        cases = [
            ("both as seeded", with_ports(), SEEDED, "40081 40082", {"socksPort": 40081, "controlPort": 40082}),
            ("SOCKS changed by the user", with_ports(socksPort=19050), SEEDED, "19050 40082",
             {"controlPort": 40082}),
            ("both changed by the user", with_ports(socksPort=19050, controlPort=19051), SEEDED, "19050 19051", None),
            ("never seeded: the user's own file", with_ports(), None, "27081 27082", None),
            ("ports left out: the program's defaults", {"settings": {"theme": "light"}}, SEEDED, "9050 9051", None),
            ("the user's port is where SOCKS would go", with_ports(controlPort=40081), {"socksPort": 27081},
             "27081 40081", {"socksPort": 27081}),
        ]
        for what, document, marks, printed, marks_after in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                settings = os.path.join(folder, "settings.json")
                marks_file = os.path.join(folder, "run-ports.json")
                with open(settings, "w", encoding="utf-8") as f:
                    json.dump(document, f, indent=2, ensure_ascii=False)
                if marks:
                    with open(marks_file, "w") as f:
                        json.dump(marks, f)
                self.assertEqual(run(folder, 40081, 40082), printed)
                after = json.loads(read(settings))
                expected = json.loads(json.dumps(document))
                for key, port in zip(("socksPort", "controlPort"), printed.split()):
                    if key in expected["settings"]:
                        expected["settings"][key] = json.loads(port)
                self.assertEqual(after, expected, "nothing but the run's own ports may change")
                self.assertEqual(json.loads(read(marks_file)) if os.path.exists(marks_file) else None, marks_after)

    def test_a_port_the_user_changed_stays_theirs_in_later_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            settings = os.path.join(folder, "settings.json")
            run(folder, 27081, 27082)
            with open(settings, "w") as f:
                json.dump(with_ports(socksPort=19050), f)
            for socks, control in ((40081, 40082), (41081, 41082), (27081, 27082)):
                self.assertEqual(run(folder, socks, control), f"19050 {control}")

    def test_an_unchanged_file_is_not_rewritten(self):
        with tempfile.TemporaryDirectory() as folder:
            settings = os.path.join(folder, "settings.json")
            run(folder, 40081, 40082)
            # The program's own form of it, bytes that a rewrite would change.
            program_text = json.dumps(with_ports(socksPort=40081, controlPort=40082), indent=2, sort_keys=True)
            with open(settings, "w") as f:
                f.write(program_text)
            self.assertEqual(run(folder, 40081, 40082), "40081 40082")
            self.assertEqual(read(settings).decode(), program_text)

    def test_a_file_the_program_would_refuse_is_left_as_it_is(self):
        for what, text in (("not JSON", b'{"settings": {"socksPort": 27081,'), ("a list", b"[1, 2]"),
                           ("settings not an object", b'{"settings": [27081, 27082]}'),
                           ("not UTF-8", b'{"settings": {"theme": "\xff"}}')):
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                settings = os.path.join(folder, "settings.json")
                with open(settings, "wb") as f:
                    f.write(text)
                with open(os.path.join(folder, "run-ports.json"), "w") as f:
                    json.dump(SEEDED, f)
                self.assertEqual(run(folder, 40081, 40082), "")
                self.assertEqual(read(settings), text)
                self.assertEqual(sorted(os.listdir(folder)), ["run-ports.json", "settings.json"])


if __name__ == "__main__":
    unittest.main()
