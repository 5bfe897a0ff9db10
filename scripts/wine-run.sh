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

# The first Windows program of a Wine session forks Wine's helpers (wineserver, services.exe, the
# desktop's explorer.exe), and they inherit its standard output and error. A caller that reads our
# output to its end (ctest does) would then wait until those helpers leave, minutes later when
# tests run side by side. So the program writes into pipes of our own, copied out here, and the
# copying stops once the program itself has ended and its last output has been read.
pipes=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -rf "$pipes"' EXIT
mkfifo "$pipes/out"
status=0
if [ -n "${OMBRIX_TEE_OUTPUT:-}" ]; then
    mkdir -p "$(dirname "$OMBRIX_TEE_OUTPUT")"
    tee "$OMBRIX_TEE_OUTPUT" < "$pipes/out" &
    copiers=($!)
    /usr/lib/wine/wine64 "$@" > "$pipes/out" 2>&1 || status=$?
else
    mkfifo "$pipes/err"
    cat < "$pipes/out" &
    copiers=($!)
    cat < "$pipes/err" >&2 &
    copiers+=($!)
    /usr/lib/wine/wine64 "$@" > "$pipes/out" 2> "$pipes/err" || status=$?
fi
for _ in $(seq 50); do
    running=0
    for pid in "${copiers[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
    [ $running = 0 ] && break
    sleep 0.02
done
kill "${copiers[@]}" 2>/dev/null || true
wait "${copiers[@]}" 2>/dev/null || true
exit $status
