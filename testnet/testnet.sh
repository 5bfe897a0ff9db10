#!/bin/bash
# testnet.sh: a private Tor network on loopback for end-to-end tests.
#
#   testnet.sh start DIR [BUILD]   fresh keys, torrcs, GeoIP file and test CA in DIR; starts 3
#                                  directory authorities, 6 relays (3 exits, 3 guards), an obfs4
#                                  bridge, a client, a DNS responder for the exits and the HTTPS
#                                  test services; waits until the client is bootstrapped and an
#                                  exit check through it works, and for the bridge's line. With
#                                  BUILD, also lays out DIR/install (make-install.sh) with the
#                                  network's GeoIP files.
#   testnet.sh stop DIR            ends every process started for DIR
#   testnet.sh status DIR          which of them run, and the client's bootstrap phase
#   testnet.sh keys DIR            only the nodes' keys in DIR, as start makes them (those kept
#                                  in TESTNET_KEYS, else fresh ones, then kept there); starts nothing
#
# After start, DIR holds:
#   testnet.env   KEY=VALUE lines: ports, URLs, test host names, one RELAY= line per relay, and
#                 BRIDGE=obfs4 ADDRESS:PORT FINGERPRINT cert=... iat-mode=0 (a Bridge line)
#   client.torrc  the lines a Tor client under test appends to join this network
#   ca.pem        the test CA that signed the HTTPS services' certificate (curl: CURL_CA_BUNDLE)
#   geoip, geoip6 the synthetic GeoIP files (each relay in its own country)
#
# Everything binds to 127.0.0.0/8. The exits resolve names only through the DNS responder, which
# answers the test host names and refuses all others; their exit policy allows other addresses
# only on ports 80 and 443 and the services' port, and they bind outgoing exit connections to
# their loopback address, so nothing they open can leave the machine. Nothing is downloaded.
#
# Environment: TESTNET_BASE_PORT (27000; the network uses BASE+1 to BASE+80), TESTNET_TIMEOUT
# (seconds to wait for the client, 90), TESTNET_OWNER_PID (every process ends soon after this
# process is gone; default: the caller, 0: never), TESTNET_KEYS (a folder that keeps the nodes'
# keys and the bridge's obfs4 state from one start to the next, so that a Bridge line saved in
# one run still works in the next; unset: fresh keys at every start).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BASE=${TESTNET_BASE_PORT:-27000}
TIMEOUT=${TESTNET_TIMEOUT:-90}
OWNER=${TESTNET_OWNER_PID:-$PPID}
INTERVAL=10                        # consensus every 10 s: the shortest tor accepts
VOTE_DELAY=2
CHECK_HOST=check.ombrix.test
SPEED_HOST=speed.ombrix.test
SERVICE_PORT=$((BASE + 80))

# Each node sits in a /16 network of its own inside 127.0.0.0/8, as relays of the real network
# do, so that a client keeping the hops of a path in distinct /16 networks can use all nine; the
# client and the DNS responders stay on 127.0.0.1. The bridge publishes no descriptor: it is not
# in the consensus, and a client with its Bridge line fetches the descriptor from the bridge.
#        name     address      country  role
NODES=( "auth1    127.11.0.1   AT       authority"
        "auth2    127.12.0.1   BE       authority"
        "auth3    127.13.0.1   DK       authority"
        "relayDE  127.2.0.1    DE       exit"
        "relayNL  127.3.0.1    NL       exit"
        "relayUS  127.4.0.1    US       exit"
        "relaySE  127.5.0.1    SE       guard"
        "relayFR  127.6.0.1    FR       guard"
        "relayCH  127.7.0.1    CH       guard"
        "bridgeFI 127.8.0.1    FI       bridge" )

say() { echo "testnet: $*" >&2; }
die() { say "$*"; exit 1; }
clock() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(clock)" 'BEGIN { printf "%.1f", b - a }'; }

require_tools() {
    local t missing=""
    for t in tor tor-gencert openssl curl /usr/bin/python3 /usr/bin/obfs4proxy; do
        command -v "$t" >/dev/null || missing+=" $t"
    done
    [ -z "$missing" ] || die "missing:$missing (scripts/install-deps.sh installs tor, tor-geoipdb, obfs4proxy, openssl, curl, python3)"
}

# Ports of node number n (1-based in NODES): ORPort, and DirPort for authorities.
orport() { echo $((BASE + 10 + $1)); }
dirport() { echo $((BASE + 20 + $1)); }
dnsport() { echo $((BASE + 60 + $1)); }
OBFS4_PORT=$((BASE + 30))          # the bridge's obfs4 listener
EXTOR_PORT=$((BASE + 31))          # where obfs4proxy hands the bridge its clients
BRIDGE_WAIT=15                     # seconds for obfs4proxy to write the bridge line
CLIENT_SOCKS=$((BASE + 1))
CLIENT_CONTROL=$((BASE + 2))

ip_number() { local IFS=.; set -- $1; echo $(( ($1 << 24) | ($2 << 16) | ($3 << 8) | $4 )); }
fingerprint() { cut -d' ' -f2 "$DIR/$1/fingerprint"; }

# control COMMAND...: the client's replies (cookie authentication), CRs removed.
control() {
    local cookie hex
    cookie=$DIR/client/control_auth_cookie
    [ -s "$cookie" ] || return 1
    hex=$(od -An -v -tx1 "$cookie" | tr -d ' \n')
    (
        exec 3<>"/dev/tcp/127.0.0.1/$CLIENT_CONTROL" || exit 1
        { printf 'AUTHENTICATE %s\r\n' "$hex"; printf '%s\r\n' "$@" QUIT; } >&3
        timeout 10 cat <&3 | tr -d '\r'
    ) 2>/dev/null
}

# --------------------------------------------------------------------------------------------
# Files

make_keys() {
    local n=0 line name addr cc role pids=() p
    for line in "${NODES[@]}"; do
        read -r name addr cc role <<<"$line"; n=$((n + 1))
        mkdir -p -m 700 "$DIR/$name"
        if [ -n "${TESTNET_KEYS:-}" ] && [ -d "$TESTNET_KEYS/$name" ]; then
            cp -a "$TESTNET_KEYS/$name/." "$DIR/$name/"
        fi
        (
            set -e
            if [ "$role" = authority ] && [ ! -s "$DIR/$name/keys/authority_certificate" ]; then
                mkdir -p -m 700 "$DIR/$name/keys"
                cd "$DIR/$name/keys"
                echo | tor-gencert --create-identity-key -m 12 -a "$addr:$(dirport $n)" \
                    -i authority_identity_key -s authority_signing_key -c authority_certificate \
                    --passphrase-fd 0 >/dev/null 2>&1
            fi
            tor --defaults-torrc "$DIR/empty" -f "$DIR/empty" --list-fingerprint \
                --DataDirectory "$DIR/$name" --Nickname "$name" --ORPort "$addr:$(orport $n)" \
                --Log "err stderr" >/dev/null
        ) 2>"$DIR/$name/keygen.log" &
        pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || die "key generation failed (see $DIR/*/keygen.log)"; done
}

# Keeps every node's keys and the bridge's obfs4 state in TESTNET_KEYS for the next start.
keep_keys() {
    local line name addr cc role
    [ -n "${TESTNET_KEYS:-}" ] || return 0
    for line in "${NODES[@]}"; do
        read -r name addr cc role <<<"$line"
        [ -d "$TESTNET_KEYS/$name" ] && continue
        mkdir -p -m 700 "$TESTNET_KEYS/$name.new/pt_state"
        cp -a "$DIR/$name/keys" "$TESTNET_KEYS/$name.new/"
        if [ -f "$DIR/$name/pt_state/obfs4_state.json" ]; then
            cp -a "$DIR/$name/pt_state/obfs4_state.json" "$TESTNET_KEYS/$name.new/pt_state/"
        fi
        mv "$TESTNET_KEYS/$name.new" "$TESTNET_KEYS/$name"
    done
}

write_geoip() {
    local line name addr cc role first
    {
        echo "# Synthetic IPv4 GeoIP file of the private test network (tor's format: FROM,TO,CC"
        echo "# with addresses as integers): every node's /16 network in a country of its own."
        for line in "${NODES[@]}"; do
            read -r name addr cc role <<<"$line"
            first=$(( $(ip_number "$addr") & 0xFFFF0000 ))
            echo "$first,$((first | 0xFFFF)),$cc"
        done | sort -t, -k1,1n
    } >"$DIR/geoip"
    echo "# Synthetic IPv6 GeoIP file of the private test network: no ranges." >"$DIR/geoip6"
}

make_certificates() {
    local ca=$DIR/ca
    mkdir -p "$ca"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
        -subj "/CN=Ombrix private test network CA" -keyout "$ca/ca.key" -out "$DIR/ca.pem" 2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -subj "/CN=$CHECK_HOST" -keyout "$ca/server.key" -out "$ca/server.csr" 2>/dev/null
    printf 'subjectAltName=DNS:%s,DNS:%s\nextendedKeyUsage=serverAuth\n' "$CHECK_HOST" "$SPEED_HOST" >"$ca/ext"
    openssl x509 -req -in "$ca/server.csr" -CA "$DIR/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
        -days 30 -extfile "$ca/ext" -out "$ca/server.pem" 2>/dev/null
}

dir_authority_lines() {
    local n=0 line name addr cc role
    for line in "${NODES[@]}"; do
        read -r name addr cc role <<<"$line"; n=$((n + 1))
        [ "$role" = authority ] || continue
        echo "DirAuthority $name orport=$(orport $n) v3ident=$(awk '/^fingerprint /{print $2}' \
            "$DIR/$name/keys/authority_certificate") $addr:$(dirport $n) $(fingerprint "$name")"
    done
}

fingerprints_of() {  # role -> comma-separated fingerprints
    local line name addr cc role out=""
    for line in "${NODES[@]}"; do
        read -r name addr cc role <<<"$line"
        [ "$role" = "$1" ] && out+="${out:+,}$(fingerprint "$name")"
    done
    echo "$out"
}

torrc_common() {  # name
    local owner=""
    [ "$OWNER" != 0 ] && owner="__OwningControllerProcess $OWNER"
    cat <<EOF
TestingTorNetwork 1
$(dir_authority_lines)
Nickname $1
DataDirectory $DIR/$1
PidFile $DIR/$1/tor.pid
RunAsDaemon 1
Log notice file $DIR/$1/notice.log
SafeLogging 0
ShutdownWaitLength 0
# one worker thread each, or every relay keeps a large malloc arena per CPU
NumCPUs 1
GeoIPFile $DIR/geoip
GeoIPv6File $DIR/geoip6
$owner
EOF
}

torrc_relay() {  # n name addr role
    local n=$1 name=$2 addr=$3 role=$4
    torrc_common "$name"
    cat <<EOF
Address $addr
ORPort $addr:$(orport "$n")
SocksPort 0
AddressDisableIPv6 1
AssumeReachable 1
ContactInfo testnet@ombrix.test
# outgoing connections from the relay's own address; to other than loopback they cannot start
OutboundBindAddress $addr
EOF
    case $role in
    authority)
        cat <<EOF
AuthoritativeDirectory 1
V3AuthoritativeDirectory 1
DirPort $addr:$(dirport "$n")
ExitRelay 0
V3AuthVotingInterval $INTERVAL
V3AuthVoteDelay $VOTE_DELAY
V3AuthDistDelay $VOTE_DELAY
TestingV3AuthInitialVotingInterval $INTERVAL
TestingV3AuthInitialVoteDelay $VOTE_DELAY
TestingV3AuthInitialDistDelay $VOTE_DELAY
V3AuthNIntervalsValid 2
# first vote a few seconds after launch, once every relay has uploaded its descriptor
TestingV3AuthVotingStartOffset $VOTE_OFFSET
# roles by fingerprint: loopback relays never earn Exit, Guard or Stable on their own
TestingDirAuthVoteExit $(fingerprints_of exit)
TestingDirAuthVoteExitIsStrict 1
TestingDirAuthVoteGuard $(fingerprints_of guard)
TestingDirAuthVoteGuardIsStrict 1
TestingDirAuthVoteHSDir *
AuthDirVoteStableGuaranteeMinUptime 0
AuthDirVoteStableGuaranteeMTBF 0
AuthDirFastGuarantee 1 bytes
TestingMinFastFlagThreshold 0
TestingMinExitFlagThreshold 0
EOF
        ;;
    exit)
        # Clients pick exits by the consensus' policy summary, which counts only rules for all
        # addresses: so the services' port is open for all, and so are 80 and 443, which a
        # country route's path check asks of its exit; OutboundBindAddress keeps such
        # connections from leaving the machine, and only the test names resolve.
        cat <<EOF
ExitRelay 1
ExitPolicyRejectPrivate 0
ExitPolicy accept 127.0.0.0/8:*
ExitPolicy reject private:*
ExitPolicy accept *:80
ExitPolicy accept *:443
ExitPolicy accept *:$SERVICE_PORT
ExitPolicy reject *:*
# right after a cold start an exit may not know the previous hop yet
RefuseUnknownExits 0
ServerDNSResolvConfFile $DIR/resolv-$name.conf
ServerDNSDetectHijacking 0
ServerDNSAllowBrokenConfig 1
ServerDNSSearchDomains 0
EOF
        ;;
    bridge)
        cat <<EOF
ExitRelay 0
BridgeRelay 1
PublishServerDescriptor 0
ServerTransportPlugin obfs4 exec /usr/bin/obfs4proxy
ServerTransportListenAddr obfs4 $addr:$OBFS4_PORT
ExtORPort $addr:$EXTOR_PORT
EOF
        ;;
    *)
        echo "ExitRelay 0"
        ;;
    esac
}

# Client behaviour on this network, for a client under test and the network's own alike.
client_options() {
    cat <<EOF
# fetch from the authorities at once: relays may lack fresh microdescriptors right after a start
FetchDirInfoEarly 1
# with conflux, circuits relaunched after SETCONF ExitNodes may keep their old exit
ConfluxEnabled 0
EOF
}

# The lines a client under test needs besides its own torrc.
client_fragment() {
    cat <<EOF
# Private test network on loopback (testnet.sh)
TestingTorNetwork 1
$(dir_authority_lines)
EOF
    client_options
}

torrc_client() {
    torrc_common client
    cat <<EOF
SocksPort 127.0.0.1:$CLIENT_SOCKS
ControlPort 127.0.0.1:$CLIENT_CONTROL
CookieAuthentication 1
EOF
    client_options
}

write_services_config() {
    local n=0 k=0 line name addr cc role dns="" addrs=""
    for line in "${NODES[@]}"; do
        read -r name addr cc role <<<"$line"; n=$((n + 1))
        [ "$role" = exit ] || continue
        k=$((k + 1))
        echo "nameserver 127.0.0.1:$(dnsport $k)" >"$DIR/resolv-$name.conf"
        dns+="${dns:+, }{\"port\": $(dnsport $k), \"answer\": \"$addr\"}"
        addrs+="${addrs:+, }\"$addr\""
    done
    cat >"$DIR/services.json" <<EOF
{"names": ["$CHECK_HOST", "$SPEED_HOST"],
 "dns": [$dns],
 "https": {"port": $SERVICE_PORT, "addresses": [$addrs],
           "cert": "$DIR/ca/server.pem", "key": "$DIR/ca/server.key"},
 "ready": "$DIR/services.ready",
 "owner": $OWNER}
EOF
}

write_env() {
    local n=0 line name addr cc role
    {
        echo "DIR=$DIR"
        echo "CLIENT_SOCKS_PORT=$CLIENT_SOCKS"
        echo "CLIENT_CONTROL_PORT=$CLIENT_CONTROL"
        echo "SERVICE_PORT=$SERVICE_PORT"
        echo "CHECK_HOST=$CHECK_HOST"
        echo "SPEED_HOST=$SPEED_HOST"
        echo "EXIT_CHECK_URL=https://$CHECK_HOST:$SERVICE_PORT/api/ip"
        echo "SPEED_TEST_URL=https://$SPEED_HOST:$SERVICE_PORT/__down?bytes=1048576"
        for line in "${NODES[@]}"; do
            read -r name addr cc role <<<"$line"; n=$((n + 1))
            [ "$role" = bridge ] && continue
            echo "RELAY=$name role=$role address=$addr orport=$(orport $n) country=$cc fingerprint=$(fingerprint "$name")"
        done
    } >"$DIR/testnet.env"
}

# The Bridge line a user pastes (without "Bridge"), from the line obfs4proxy writes when it
# starts: its cert and iat-mode with the bridge's address, obfs4 port and fingerprint. Waits
# until the bound (a time in SECONDS); fails when the line is not there by then.
bridge_line() {  # deadline
    local line name addr cc role file params=""
    for line in "${NODES[@]}"; do
        read -r name addr cc role <<<"$line"
        [ "$role" = bridge ] && break
    done
    file=$DIR/$name/pt_state/obfs4_bridgeline.txt
    while true; do
        [ -s "$file" ] && params=$(sed -n 's/^Bridge obfs4 .* \(cert=[^ ]* iat-mode=[0-9]\)$/\1/p' "$file")
        [ -n "$params" ] && break
        ((SECONDS < $1)) || { say "the bridge wrote no obfs4 line in $file (see $DIR/$name/notice.log)"; return 1; }
        sleep 0.2
    done
    echo "obfs4 $addr:$OBFS4_PORT $(fingerprint "$name") $params"
}

# --------------------------------------------------------------------------------------------
# Processes

# Pids of processes started for DIR that still run (checked against their command line).
our_pids() {
    local f pid
    for f in "$DIR"/*/tor.pid "$DIR/services.ready"; do
        [ -s "$f" ] || continue
        pid=$(head -n1 "$f")
        [[ $pid =~ ^[0-9]+$ ]] || continue
        # the process may be gone: the redirection itself fails then, so its error is muted too
        { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qF -- "$DIR/" && echo "$pid"
    done
    return 0
}

cmd_stop() {
    local pids pid alive
    pids=$(our_pids)
    [ -n "$pids" ] || return 0
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 50); do
        alive=0
        for pid in $pids; do [ -d "/proc/$pid" ] && alive=1; done
        ((alive)) || break
        sleep 0.1
    done
    kill -KILL $pids 2>/dev/null || true
    say "stopped $(wc -w <<<"$pids") processes"
}

# Fails early, with the ports named, when something already listens where the network will.
check_ports_free() {
    local n=0 line name addr cc role busy="" target
    local targets=("127.0.0.1:$CLIENT_SOCKS" "127.0.0.1:$CLIENT_CONTROL")
    for line in "${NODES[@]}"; do
        read -r name addr cc role <<<"$line"; n=$((n + 1))
        targets+=("$addr:$(orport $n)")
        [ "$role" = authority ] && targets+=("$addr:$(dirport $n)")
        [ "$role" = exit ] && targets+=("$addr:$SERVICE_PORT")
        [ "$role" = bridge ] && targets+=("$addr:$OBFS4_PORT" "$addr:$EXTOR_PORT")
    done
    for target in "${targets[@]}"; do
        (exec 3<>"/dev/tcp/${target%:*}/${target#*:}") 2>/dev/null && busy+=" $target"
    done
    [ -z "$busy" ] || die "already in use:$busy (another network? set TESTNET_BASE_PORT)"
}

launch_tors() {
    local line name addr cc role pids=() p failed=0
    for line in "${NODES[@]}"; do
        read -r name addr cc role <<<"$line"
        MALLOC_ARENA_MAX=1 tor --defaults-torrc "$DIR/empty" -f "$DIR/$name/torrc" \
            >"$DIR/$name/launch.log" 2>&1 &
        pids+=($!)
    done
    MALLOC_ARENA_MAX=1 tor --defaults-torrc "$DIR/empty" -f "$DIR/client/torrc" \
        >"$DIR/client/launch.log" 2>&1 &
    pids+=($!)
    # RunAsDaemon: each returns once its ports are bound, non-zero when that failed
    for p in "${pids[@]}"; do wait "$p" || failed=1; done
    if ((failed)); then
        grep -h '\[err\]\|Could not bind' "$DIR"/*/launch.log >&2 || true
        die "a tor did not start (see $DIR/*/launch.log)"
    fi
}

start_services() {
    setsid /usr/bin/python3 "$here/services.py" "$DIR/services.json" \
        </dev/null >"$DIR/services.log" 2>&1 &
    local pid=$!
    for _ in $(seq 100); do
        [ -s "$DIR/services.ready" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    cat "$DIR/services.log" >&2
    die "the DNS and HTTPS services did not start"
}

cmd_start() {
    local t0 t_boot="" t_check="" phase="" last="" answer="" bridge
    t0=$(clock)
    require_tools
    if [ -e "$DIR" ]; then
        [ -e "$DIR/.testnet" ] || [ -z "$(ls -A "$DIR")" ] ||
            die "$DIR was not made by testnet.sh; not touching it"
        cmd_stop
        rm -rf "${DIR:?}"
    fi
    check_ports_free
    mkdir -p "$DIR/client"
    chmod 700 "$DIR/client"
    touch "$DIR/.testnet" "$DIR/empty"
    trap 'status=$?; ((status == 0)) || cmd_stop; exit $status' EXIT

    make_keys
    say "keys made in $(since "$t0") s"
    write_geoip
    make_certificates
    # voting rounds end at k*INTERVAL + offset; aim the first vote about 5 s after launch
    VOTE_OFFSET=$((($(date +%s) + 5 + 2 * VOTE_DELAY) % INTERVAL))
    local n=0 line name addr cc role
    for line in "${NODES[@]}"; do
        read -r name addr cc role <<<"$line"; n=$((n + 1))
        torrc_relay "$n" "$name" "$addr" "$role" >"$DIR/$name/torrc"
    done
    torrc_client >"$DIR/client/torrc"
    client_fragment >"$DIR/client.torrc"
    write_services_config
    write_env
    if [ -n "${BUILD:-}" ]; then
        "$here/make-install.sh" "$BUILD" "$DIR/install" "$DIR"
    fi

    start_services
    launch_tors
    say "$(( ${#NODES[@]} + 1 )) tors and the services started; waiting for the client"

    local bridge_deadline=$((SECONDS + BRIDGE_WAIT)) deadline=$((SECONDS + TIMEOUT))
    while ((SECONDS < deadline)); do
        if [ -z "$t_boot" ]; then
            phase=$(control "GETINFO status/bootstrap-phase" | sed -n 's/^250-status\/bootstrap-phase=//p') || true
            [ -n "$phase" ] && [ "$phase" != "$last" ] && say "client: $phase"
            last=$phase
            [[ $phase == *"PROGRESS=100 "* ]] && t_boot=$(since "$t0")
        else
            answer=$(curl --disable --silent --show-error --max-time 10 --cacert "$DIR/ca.pem" \
                --proxy "socks5h://127.0.0.1:$CLIENT_SOCKS" "https://$CHECK_HOST:$SERVICE_PORT/api/ip" 2>&1) || true
            if [[ $answer == *'"IsTor": true'* ]]; then
                t_check=$(since "$t0")
                break
            fi
        fi
        sleep 0.5
    done
    if [ -z "$t_check" ]; then
        say "not ready after $TIMEOUT s; last bootstrap phase: ${last:-none}; last answer: ${answer:-none}"
        tail -n 15 "$DIR/client/notice.log" >&2 || true
        exit 1
    fi
    # obfs4proxy writes its line within a second of the launch: long before the client is ready
    bridge=$(bridge_line "$bridge_deadline") || exit 1
    keep_keys
    {
        echo "BRIDGE=$bridge"
        echo "BOOTSTRAP_SECONDS=$t_boot"
        echo "READY_SECONDS=$t_check"
    } >>"$DIR/testnet.env"
    trap - EXIT
    cat <<EOF
private Tor network up in $DIR
  cold start -> client bootstrapped 100%:   $t_boot s
  cold start -> exit check through Tor:     $t_check s  ($answer)
  client SOCKS 127.0.0.1:$CLIENT_SOCKS, control 127.0.0.1:$CLIENT_CONTROL
  exit check  https://$CHECK_HOST:$SERVICE_PORT/api/ip
  speed test  https://$SPEED_HOST:$SERVICE_PORT/__down?bytes=1048576
  test CA     $DIR/ca.pem;  client lines  $DIR/client.torrc
  obfs4 bridge (a Bridge line; not in the consensus):
    $bridge
EOF
}

cmd_status() {
    local line name addr cc role pid alive=0
    if [ -s "$DIR/testnet.env" ]; then
        CLIENT_CONTROL=$(sed -n 's/^CLIENT_CONTROL_PORT=//p' "$DIR/testnet.env")
    fi
    for line in "${NODES[@]}" "client x x x"; do
        read -r name addr cc role <<<"$line"
        pid=$(cat "$DIR/$name/tor.pid" 2>/dev/null || echo -)
        if [ -d "/proc/$pid" ]; then alive=$((alive + 1)); else pid="-"; fi
        printf '%-8s %s\n' "$name" "$pid"
    done
    echo "$alive of $(( ${#NODES[@]} + 1 )) tors running"
    control "GETINFO status/bootstrap-phase" | sed -n 's/^250-status\/bootstrap-phase=/client: /p'
}

cmd_keys() {
    mkdir -p "$DIR"
    touch "$DIR/empty"
    make_keys
    keep_keys
}

usage() { echo "usage: testnet.sh start DIR [BUILD] | stop DIR | status DIR | keys DIR" >&2; exit 2; }
[ $# -ge 2 ] || usage
DIR=$(realpath -m "$2")
BUILD=${3:-}
case $1 in
start) cmd_start ;;
stop) cmd_stop ;;
status) cmd_status ;;
keys) cmd_keys ;;
*) usage ;;
esac
