#!/bin/bash
# Copies the licence texts of the two Debian packages whose code Ombrix ships or compiles in
# (tor, nlohmann-json3-dev) from the packages' own copyright files. Run it only to refresh them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cp /usr/share/doc/tor/copyright "$here/tor.txt"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$here/nlohmann-json.txt"
