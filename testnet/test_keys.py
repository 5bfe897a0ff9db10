"""The network's keys kept between starts (TESTNET_KEYS): a second start takes the kept keys and
the bridge's obfs4 state back, so the Bridge line saved in one run of scripts/run.sh still works
in the next; without TESTNET_KEYS every start has fresh keys."""
import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
NODES = ["auth1", "relayDE", "bridgeFI"]


def make_keys(folder, kept=None):
    env = dict(os.environ)
    env.pop("TESTNET_KEYS", None)
    if kept:
        env["TESTNET_KEYS"] = kept
    subprocess.run([os.path.join(HERE, "testnet.sh"), "keys", folder], env=env, check=True, timeout=120,
                   stdout=subprocess.DEVNULL)


def fingerprints(folder):
    found = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name, "fingerprint")
        if os.path.isfile(path):
            with open(path) as f:
                found[name] = f.read().split()[-1]
    return found


class KeptKeys(unittest.TestCase):
    def test_a_second_start_takes_the_kept_keys_back(self):
        with tempfile.TemporaryDirectory() as work:
            kept = os.path.join(work, "kept")
            first, second, fresh = (os.path.join(work, n) for n in ("first", "second", "fresh"))
            make_keys(first, kept)
            self.assertTrue(set(NODES) <= set(fingerprints(first)), fingerprints(first))
            # The bridge's obfs4 state, as the first run's bridge left it, is kept beside its keys.
            state = os.path.join(kept, "bridgeFI", "pt_state", "obfs4_state.json")
            with open(state, "w") as f:
                f.write('{"node-id": "kept"}')
            make_keys(second, kept)
            self.assertEqual(fingerprints(second), fingerprints(first))
            with open(os.path.join(second, "bridgeFI", "pt_state", "obfs4_state.json")) as f:
                self.assertEqual(f.read(), '{"node-id": "kept"}')
            make_keys(fresh)
            differing = {n for n, fp in fingerprints(fresh).items() if fingerprints(first).get(n) != fp}
            self.assertEqual(differing, set(fingerprints(first)))


if __name__ == "__main__":
    unittest.main()
