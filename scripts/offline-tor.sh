#!/bin/bash
# offline-tor.sh start|stop DIR: Debian's tor on loopback with the network off, for tests that
# need a real control port. DIR gets control-port (the port number), data/control_auth_cookie
# and pid. The tor ends with the process that started the fixture (ctest), so none is left over.
set -eu
cmd=${1:?usage: offline-tor.sh start|stop DIR}
dir=${2:?usage: offline-tor.sh start|stop DIR}

stop() {
    if [ -f "$dir/pid" ]; then
        local pid; pid=$(cat "$dir/pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
        rm -f "$dir/pid"
    fi
}

case $cmd in
start)
    stop
    rm -rf "$dir"; mkdir -p "$dir/data"; chmod 700 "$dir/data"
    : > "$dir/empty-defaults"
    cat > "$dir/torrc" <<TORRC
DataDirectory $dir/data
DisableNetwork 1
SocksPort 0
ControlPort auto
ControlPortWriteToFile $dir/control-port.raw
CookieAuthentication 1
GeoIPFile /usr/share/tor/geoip
GeoIPv6File /usr/share/tor/geoip6
Log notice file $dir/tor.log
RunAsDaemon 1
PidFile $dir/pid
__OwningControllerProcess ${OMBRIX_FIXTURE_OWNER:-$PPID}
TORRC
    tor --defaults-torrc "$dir/empty-defaults" -f "$dir/torrc" > "$dir/start.log" 2>&1 || {
        cat "$dir/start.log" >&2; exit 1; }
    for _ in $(seq 100); do [ -s "$dir/control-port.raw" ] && [ -s "$dir/data/control_auth_cookie" ] && break; sleep 0.1; done
    sed -n 's/^PORT=.*:\([0-9]*\)$/\1/p' "$dir/control-port.raw" > "$dir/control-port"
    [ -s "$dir/control-port" ] || { echo "tor wrote no control port" >&2; exit 1; }
    echo "offline tor on 127.0.0.1:$(cat "$dir/control-port") (pid $(cat "$dir/pid"))"
    ;;
stop) stop ;;
*) echo "usage: offline-tor.sh start|stop DIR" >&2; exit 2 ;;
esac
