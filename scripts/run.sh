#!/bin/bash
# Builds Ombrix.exe and runs it under Wine, on $DISPLAY when it works, else on a private Xvfb.
set -eu
source "$(dirname "${BASH_SOURCE[0]}")/configure.sh"
source "$ombrix_root/scripts/xvfb.sh"
build=${OMBRIX_RUN_BUILD_DIR:-$ombrix_root/build-run}
ombrix_build "$build" -DOMBRIX_TEST_ENDPOINTS=OFF
ombrix_use_display
export WINEPREFIX=$build/wineprefix
install=$build/install
if [ -x "$ombrix_root/testnet/make-install.sh" ]; then
    "$ombrix_root/testnet/make-install.sh" "$build" "$install"
else
    mkdir -p "$install"
    cp "$build/bin/Ombrix.exe" "$install/"
fi
export OMBRIX_DATA_DIR=${OMBRIX_DATA_DIR:-Z:$(echo "$build/run-data" | tr / '\\')}
exec "$ombrix_root/scripts/wine-run.sh" "$install/Ombrix.exe" "$@"
