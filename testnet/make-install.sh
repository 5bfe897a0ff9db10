#!/bin/bash
# make-install.sh BUILD INSTALL [GEOIP_DIR]: lays out a test install of Ombrix from a build:
#   INSTALL/Ombrix.exe                 (when the build has it)
#   INSTALL/curl.exe                   the curl stand-in
#   INSTALL/Tor/tor.exe                the tor stand-in
#   INSTALL/Tor/geoip, Tor/geoip6      from GEOIP_DIR (a private network's), else Debian's tor-geoipdb
#   INSTALL/Tor/PluggableTransports/obfs4proxy.exe
#                                      where a Windows install keeps its obfs4 transport: a short
#                                      note, no program; the tor stand-in runs Debian's obfs4proxy
#                                      in its place (tools/torbridge/README.md)
#   torbridge-helper.py beside each stand-in
# Files are replaced by rename, so a copy that is running keeps working. Run Ombrix.exe from it
# with OMBRIX_DATA_DIR pointing at a folder of the test's own.
set -eu
build=${1:?usage: make-install.sh BUILD INSTALL [GEOIP_DIR]}
install=${2:?usage: make-install.sh BUILD INSTALL [GEOIP_DIR]}
geoip=${3:-/usr/share/tor}
bin=$build/bin

put() {  # source target
    cp "$1" "$2.tmp.$$"
    mv -f "$2.tmp.$$" "$2"
}

for f in "$bin/torbridge.exe" "$bin/torbridge-helper.py" "$geoip/geoip" "$geoip/geoip6"; do
    [ -f "$f" ] || { echo "make-install.sh: $f is missing" >&2; exit 1; }
done
mkdir -p "$install/Tor/PluggableTransports"
put "$bin/torbridge.exe" "$install/Tor/tor.exe"
put "$bin/torbridge.exe" "$install/curl.exe"
put "$bin/torbridge-helper.py" "$install/Tor/torbridge-helper.py"
put "$bin/torbridge-helper.py" "$install/torbridge-helper.py"
put "$geoip/geoip" "$install/Tor/geoip"
put "$geoip/geoip6" "$install/Tor/geoip6"
transport=$install/Tor/PluggableTransports/obfs4proxy.exe
printf '%s\r\n' "Test install: no obfs4 transport for Windows here. Under Wine the tor.exe stand-in" \
    "runs Debian's /usr/bin/obfs4proxy in place of this file." >"$transport.tmp.$$"
mv -f "$transport.tmp.$$" "$transport"
if [ -f "$bin/Ombrix.exe" ]; then
    put "$bin/Ombrix.exe" "$install/Ombrix.exe"
fi
