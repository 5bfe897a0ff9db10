#!/bin/bash
# Builds Ombrix.exe and runs it under Wine (on $DISPLAY when it works, else on a private Xvfb).
#
#   scripts/run.sh [--public] [--d2d] [Ombrix switches...]
#
# By default everything stays on this machine: the private Tor network of testnet/ starts on
# loopback, Ombrix.exe runs from a test install built with the test endpoints and "--connect", and
# the network stops when the program exits; it prints the network's obfs4 bridge line to try on
# the Bridges page. With --public it runs against the public Tor network with the real endpoints
# (a machine with Internet). Ombrix draws with GDI: Wine's Direct2D is a software renderer,
# seconds to the first window and hundreds of MB; --d2d draws with it all the same. Ctrl+C (SIGINT
# or SIGTERM) asks Ombrix to stop Tor and exit, as Windows does when a session ends, and ends
# whatever is left after a few seconds. Whatever this script starts, it stops.
#
# Tor listens on BASE+81 (SOCKS) and BASE+82 (control), not on the program's defaults 9050 and
# 9051, which the system's tor or another Tor client often holds: a data folder without
# settings.json gets them as the user's settings, and they follow BASE in later runs until the
# user changes them (scripts/run-ports.py). The script prints the SOCKS port for applications.
#
# Environment: TESTNET_BASE_PORT (27000; the private network uses BASE+1 to BASE+80, the run's
# Tor BASE+81 and BASE+82), OMBRIX_DATA_DIR (the program's data folder, a Z: path for its ports
# to be set; default run-data in the run build).
set -eu
source "$(dirname "${BASH_SOURCE[0]}")/configure.sh"
source "$ombrix_root/scripts/xvfb.sh"

network=""
prefix=""
program=""
cleanup() {
    # Wine keeps its server (and any program still running) a while after the run: end them.
    if [ -n "$prefix" ]; then WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; fi
    if [ -n "$network" ]; then "$ombrix_root/testnet/testnet.sh" stop "$network" || true; fi
    if [ -n "${OMBRIX_XVFB_PID:-}" ]; then kill "$OMBRIX_XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A Wine GUI program ignores SIGINT, so Ombrix runs in a session of its own (no Ctrl+C reaches
# its Wine processes, or the Linux tor under them) and is asked to end: Wine's end of session
# sends it WM_QUERYENDSESSION and WM_ENDSESSION, on which Ombrix stops Tor (within 5 s), then
# ends it.
stop_program() {
    trap '' INT TERM  # a second Ctrl+C does not cut the stop short
    kill -0 "$program" 2>/dev/null || return 0
    echo "Stopping Ombrix and Tor..." >&2
    timeout 10 /usr/lib/wine/wine64 wineboot --end-session --force > /dev/null 2>&1 || true
    for _ in $(seq 30); do
        kill -0 "$program" 2>/dev/null || return 0
        sleep 0.1
    done
}

public=0
direct2d=0
base=${TESTNET_BASE_PORT:-27000}
while [ $# -gt 0 ]; do
    case $1 in
    --public) public=1 ;;
    --d2d) direct2d=1 ;;
    *) break ;;
    esac
    shift
done

if ((public)); then
    build=${OMBRIX_RUN_BUILD_DIR:-$ombrix_root/build-run}
    # The program and the folder it runs from; the test programs are not needed for a run.
    OMBRIX_TARGETS="Ombrix ombrix_test_install" ombrix_build "$build" -DOMBRIX_TEST_ENDPOINTS=OFF
    install=$build/install
    # Under Wine, Tor\tor.exe and curl.exe of this folder are the stand-ins relaying to Debian's tor and curl.
    "$ombrix_root/testnet/make-install.sh" "$build" "$install"
    switches=()
else
    build=${OMBRIX_RUN_BUILD_DIR:-$ombrix_root/build-run-private}
    # The exit check and speed test of this build point at the private network's services.
    OMBRIX_TARGETS="Ombrix torbridge" ombrix_build "$build" -DOMBRIX_TEST_ENDPOINTS=ON \
        -DOMBRIX_TESTNET_BASE_PORT="$base"
    network=$build/private-network
    # Its processes also end by themselves once this script is gone, however it ends.
    # The network keeps its keys between runs (per base port, which the authorities' certificates
    # name), so that a bridge line saved on the Bridges page in one run still works in the next.
    TESTNET_KEYS=$build/private-network-keys-$base TESTNET_OWNER_PID=$$ TESTNET_BASE_PORT=$base \
        "$ombrix_root/testnet/testnet.sh" start "$network" "$build"
    install=$network/install
    echo "To try a bridge: on the Bridges page paste this line under Bridge lines, turn on \"Use bridges\","
    echo "keep obfs4 and click \"Apply bridges\" (the network's obfs4 bridge, not in its consensus):"
    echo "  $(sed -n 's/^BRIDGE=//p' "$network/testnet.env")"
    windows_network=Z:$(echo "$network" | tr / '\\')
    export OMBRIX_TESTNET_TORRC="$windows_network\\client.torrc"
    export OMBRIX_TEST_CA_BUNDLE="$windows_network\\ca.pem"
    switches=(--connect)
fi

ombrix_use_display
# ombrix_use_display sets its own EXIT trap for Xvfb; ours stops both the network and Xvfb.
trap cleanup EXIT
export WINEPREFIX=$build/wineprefix
prefix=$WINEPREFIX
export OMBRIX_DATA_DIR=${OMBRIX_DATA_DIR:-Z:$(echo "$build/run-data" | tr / '\\')}
case $OMBRIX_DATA_DIR in
[Zz]:\\*)
    data=$(printf '%s' "${OMBRIX_DATA_DIR:2}" | tr '\\' /)
    ports=$(/usr/bin/python3 "$ombrix_root/scripts/run-ports.py" "$data" $((base + 81)) $((base + 82)))
    if [ -n "$ports" ]; then
        read -r socks control <<<"$ports"
        echo "Tor's SOCKS proxy for applications: 127.0.0.1:$socks (control port $control; settings in $data)."
    else
        echo "$data/settings.json cannot be read: Ombrix says why, and which ports it uses meanwhile."
    fi
    ;;
*) echo "Tor's SOCKS and control ports are those set in $OMBRIX_DATA_DIR." ;;
esac
if ((direct2d)); then unset OMBRIX_NO_D2D; else export OMBRIX_NO_D2D=1; fi
if [ -n "${OMBRIX_XVFB_PID:-}" ]; then
    echo "Ombrix runs on a private display ($DISPLAY) where nothing is shown; Ctrl+C stops it and everything this script started."
else
    echo "Closing the window only hides Ombrix in the notification area; \"Stop Tor and exit\" in its tray menu (or Ctrl+C here) ends it."
fi
setsid "$ombrix_root/scripts/wine-run.sh" "$install/Ombrix.exe" "${switches[@]}" "$@" &
program=$!
trap 'stop_program; exit 130' INT TERM
status=0
wait "$program" || status=$?
exit $status
