#!/bin/bash
# Runs a Windows program under Wine in the prefix its build owns, making the prefix on first use.
# Used as CMAKE_CROSSCOMPILING_EMULATOR, so ctest and scripts start every .exe through here.
#
# Under ctest (OMBRIX_RUN_END set, see cmake/OmbrixTesting.cmake) the exit status alone is not
# trusted: under Wine a program whose stack overflows can end with status 0, and a thread whose
# stack overflows just vanishes while the program goes on. A run passes only when it reached its
# end: OMBRIX_RUN_END=gtest needs GoogleTest's XML report (written once all tests have run),
# OMBRIX_RUN_END=line needs the end line a benchmark's main prints after it returned 0
# (tests/support/run_end.cpp). Neither may follow a stack overflow Wine reports, and the run must
# finish within OMBRIX_RUN_TIMEOUT seconds. Otherwise the run fails, naming the last test started.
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
    # A run that was killed may leave a file it made immutable (chattr +i), which rm cannot remove.
    if [ -d "$OMBRIX_TEST_TMP_UNIX" ]; then chattr -R -i "$OMBRIX_TEST_TMP_UNIX" 2>/dev/null || true; fi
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
# Without address-space randomisation (inherited by every process the program starts): with it,
# the kernel's random heap start now and then lands where Wine maps its shared user data, and the
# new process dies with "failed to map the shared user data: c0000018" (CreateProcess then fails
# with error 1359), seen a few times in whole runs.
run=(setarch "$(uname -m)" -R /usr/lib/wine/wine64 "$@")
end=${OMBRIX_RUN_END:-}
log=${OMBRIX_TEE_OUTPUT:-}
if [ -n "$end" ]; then
    # Wine names a stack overflow on its "err" channel, in the program's own stream.
    WINEDEBUG+=,err+virtual
    [ -n "$log" ] || log=$pipes/log
    if [ "$end" = gtest ]; then
        report_win=$(printf 'Z:%s\\report.xml' "${pipes//\//\\}")
        run+=("--gtest_output=xml:$report_win")
    fi
    # Killed only the program itself: the Wine helpers it may have started serve other tests too.
    [ -z "${OMBRIX_RUN_TIMEOUT:-}" ] || run=(timeout --foreground -s KILL "$OMBRIX_RUN_TIMEOUT" "${run[@]}")
fi
status=0
started=$SECONDS
if [ -n "$log" ]; then
    # One stream, in the order the program wrote it, so that the log shows where it ended.
    mkdir -p "$(dirname "$log")"
    tee "$log" < "$pipes/out" &
    copiers=($!)
    "${run[@]}" > "$pipes/out" 2>&1 || status=$?
else
    mkfifo "$pipes/err"
    cat < "$pipes/out" &
    copiers=($!)
    cat < "$pipes/err" >&2 &
    copiers+=($!)
    "${run[@]}" > "$pipes/out" 2> "$pipes/err" || status=$?
fi
elapsed=$((SECONDS - started))
for _ in $(seq 50); do
    running=0
    for pid in "${copiers[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
    [ $running = 0 ] && break
    sleep 0.02
done
kill "${copiers[@]}" 2>/dev/null || true
wait "${copiers[@]}" 2>/dev/null || true
[ -n "$end" ] || exit $status

overflow='err:virtual:virtual_setup_exception stack overflow'
why=
if grep -q "$overflow" "$log"; then
    why="a stack overflowed"
elif [ "$status" = 137 ] && [ -n "${OMBRIX_RUN_TIMEOUT:-}" ] && [ "$elapsed" -ge "$OMBRIX_RUN_TIMEOUT" ]; then
    why="it did not finish within $OMBRIX_RUN_TIMEOUT s and was ended"
elif [ "$end" = gtest ] && [ ! -s "$pipes/report.xml" ]; then
    why="it ended with status $status before writing its test report"
elif [ "$end" = line ] && [ "$(tr -d '\r' < "$log" | grep -v '^$' | tail -n 1)" != "== run complete" ]; then
    why="it ended with status $status without printing \"== run complete\" after its main"
fi
[ -n "$why" ] || exit $status
# The last test GoogleTest started before the end (before the overflow, when there was one); for
# a program of its own, the last line it printed.
if [ "$end" = gtest ]; then
    last=$(sed "/$overflow/q" "$log" | tr -d '\r' | sed -n 's/^\[ RUN      \] //p' | tail -n 1)
    what="last test started: ${last:-none}"
else
    last=$(sed "/$overflow/q" "$log" | tr -d '\r' | grep -v "$overflow" | grep -v '^$' | tail -n 1)
    what="last line printed: ${last:-none}"
fi
echo "wine-run.sh: $(basename "$exe") did not run to its end: $why; $what"
[ "$status" = 0 ] && status=1
exit $status
