#!/bin/bash
# Runs a Windows program under Wine in the prefix its build owns, making the prefix on first use.
# Used as CMAKE_CROSSCOMPILING_EMULATOR, so ctest and scripts start every .exe through here.
set -eu
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exe=${1:?usage: wine-run.sh program.exe [args...]}

if [ -z "${WINEPREFIX:-}" ]; then
    # Find the build folder above the program: it holds CMakeCache.txt.
    dir=$(cd "$(dirname "$exe")" && pwd)
    while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
    [ -f "$dir/CMakeCache.txt" ] || { echo "wine-run.sh: no build folder above $exe; set WINEPREFIX" >&2; exit 2; }
    export WINEPREFIX=$dir/wineprefix
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe,mscoree,mshtml=d}

"$here/wine-prefix.sh" "$WINEPREFIX"

if [ -n "${OMBRIX_TEST_TMP_UNIX:-}" ]; then
    rm -rf "$OMBRIX_TEST_TMP_UNIX"
    mkdir -p "$OMBRIX_TEST_TMP_UNIX"
fi

if [ -n "${OMBRIX_TEE_OUTPUT:-}" ]; then
    mkdir -p "$(dirname "$OMBRIX_TEE_OUTPUT")"
    set -o pipefail
    /usr/lib/wine/wine64 "$@" 2>&1 | tee "$OMBRIX_TEE_OUTPUT"
    exit
fi
exec /usr/lib/wine/wine64 "$@"
