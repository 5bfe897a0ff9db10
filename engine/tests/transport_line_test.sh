#!/bin/bash
# The bridge-transport line the engine writes, run by Debian's tor on Linux.
#
# Tor splits "ClientTransportPlugin <word> exec <program>" at blanks and keeps any quotes, so a
# quoted program path never starts. The engine writes the program as one plain word, relative to
# Tor's working folder (the program folder) when that folder's path has a blank. This test takes
# the torrc the engine generates for a program folder with a blank (through engine_torrc_tool under
# Wine), turns its Windows paths into Linux ones (the transport word only changes its separators),
# starts tor in the program folder as the engine does, and waits for the pluggable-transport phase
# of bootstrap. It also shows the old quoted form failing. All traffic stays on loopback.
#
#   transport_line_test.sh ENGINE_TORRC_TOOL.exe WINE_RUN.sh SCRATCH_FOLDER
set -eu
tool=${1:?tool}; wine_run=${2:?wine-run.sh}; tmp=${3:?scratch folder}
rm -rf "$tmp"
app="$tmp/program folder"; data="$tmp/data folder"
mkdir -p "$app/Tor/PluggableTransports" "$data"
# Under Wine the transport is a Windows program; here the same name leads to the Linux one.
ln -s /usr/bin/obfs4proxy "$app/Tor/PluggableTransports/obfs4proxy.exe"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
socks=$(free_port); control=$(free_port)

"$wine_run" "$tool" "$(winpath "$app")" "$(winpath "$data")" "$socks" "$control" > "$tmp/generated.torrc"
line=$(grep '^ClientTransportPlugin ' "$tmp/generated.torrc")
echo "generated: $line"
expected='ClientTransportPlugin obfs4 exec .\Tor\PluggableTransports\obfs4proxy.exe'
[ "$line" = "$expected" ] || { echo "FAIL: expected: $expected"; exit 1; }

python3 - "$tmp/generated.torrc" "$tmp/linux.torrc" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
def linux(m):
    inner = re.sub(r'\\(.)', r'\1', m.group(1))
    assert inner.startswith("Z:"), inner
    return '"' + inner[2:].replace("\\", "/").replace('"', '\\"') + '"'
text = re.sub(r'"((?:[^"\\]|\\.)*)"', linux, text)
text = re.sub(r'^(ClientTransportPlugin \S+ exec )(\S+)$',
              lambda m: m.group(1) + m.group(2).replace("\\", "/"), text, flags=re.M)
open(sys.argv[2], "w", encoding="utf-8").write(text)
PY
echo "as run:    $(grep '^ClientTransportPlugin ' "$tmp/linux.torrc")"

# Runs tor on a torrc in the program folder until a log line matches or the time is up.
run_tor() {  # torrc log pattern seconds
    (cd "$app" && exec tor -f "$1") > "$2" 2>&1 &
    local pid=$! waited=0
    while [ $waited -lt $(( $4 * 10 )) ] && kill -0 $pid 2>/dev/null && ! grep -q "$3" "$2"; do
        sleep 0.1; waited=$(( waited + 1 ))
    done
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    rm -rf "$data/tor-data"
}

run_tor "$tmp/linux.torrc" "$tmp/generated.log" '(conn_done_pt)' 45
grep 'Bootstrapped\|anaged proxy' "$tmp/generated.log" || true
grep -q 'Bootstrapped 1% (conn_pt): Connecting to pluggable transport' "$tmp/generated.log" ||
    { echo "FAIL: the generated line did not start the transport"; cat "$tmp/generated.log"; exit 1; }
grep -q 'Bootstrapped 2% (conn_done_pt): Connected to pluggable transport' "$tmp/generated.log" ||
    { echo "FAIL: tor did not connect to the transport"; exit 1; }
if grep -q 'Managed proxy' "$tmp/generated.log"; then echo "FAIL: the transport died"; exit 1; fi

# The quoted absolute path, as earlier versions wrote it, never starts.
sed "s#^ClientTransportPlugin .*#ClientTransportPlugin obfs4 exec \"$app/Tor/PluggableTransports/obfs4proxy.exe\"#" \
    "$tmp/linux.torrc" > "$tmp/quoted.torrc"
run_tor "$tmp/quoted.torrc" "$tmp/quoted.log" 'Managed proxy .* terminated' 20
grep -m2 'anaged proxy' "$tmp/quoted.log" || true
grep -q 'Managed proxy .* terminated\|Could not launch managed proxy' "$tmp/quoted.log" ||
    { echo "FAIL: the quoted form was expected to fail"; cat "$tmp/quoted.log"; exit 1; }
if grep -q '(conn_pt)' "$tmp/quoted.log"; then echo "FAIL: the quoted form reached the transport"; exit 1; fi
echo "1 passed, 0 failed"
