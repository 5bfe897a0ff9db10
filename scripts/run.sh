#!/bin/bash
# Builds Ombrix.exe and runs it under Wine, on $DISPLAY when it works, else on a private Xvfb.
set -eu
source "$(dirname "${BASH_SOURCE[0]}")/configure.sh"
source "$ombrix_root/scripts/xvfb.sh"
build=${OMBRIX_RUN_BUILD_DIR:-$ombrix_root/build-run}
# The program and the folder it runs from; the test programs are not needed for a run.
OMBRIX_TARGETS="Ombrix ombrix_test_install" ombrix_build "$build" -DOMBRIX_TEST_ENDPOINTS=OFF
ombrix_use_display
export WINEPREFIX=$build/wineprefix
install=$build/install
# Under Wine, Tor\tor.exe and curl.exe of this folder are the stand-ins relaying to Debian's tor and curl.
"$ombrix_root/testnet/make-install.sh" "$build" "$install"
export OMBRIX_DATA_DIR=${OMBRIX_DATA_DIR:-Z:$(echo "$build/run-data" | tr / '\\')}
exec "$ombrix_root/scripts/wine-run.sh" "$install/Ombrix.exe" "$@"
