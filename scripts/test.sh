#!/bin/bash
# Builds Ombrix and every test program, then runs all tests under Wine and prints ctest's summary.
# Extra arguments go to ctest (for example -L testnet, -R torctl).
set -eu
source "$(dirname "${BASH_SOURCE[0]}")/configure.sh"
source "$ombrix_root/scripts/xvfb.sh"
build=${OMBRIX_BUILD_DIR:-$ombrix_root/build}
ombrix_build "$build" -DOMBRIX_TEST_ENDPOINTS=ON
ombrix_use_display
rm -rf "$build/bench"
t0=$(date +%s)
set -o pipefail
status=0
ctest --test-dir "$build" --output-on-failure -j 2 "$@" | tee "$build/ctest.log" || status=$?
for figures in "$build"/bench/*.txt; do
    [ -f "$figures" ] || continue
    echo
    echo "== figures of $(basename "$figures" .txt)"
    grep -av '^== run complete' "$figures" || true
done
testnet_env=$build/fixtures/testnet/testnet.env
if grep -q 'testnet_start .*Passed' "$build/ctest.log" && [ -f "$testnet_env" ]; then
    echo
    echo "== private Tor network: cold start to a bootstrapped client $(sed -n 's/^BOOTSTRAP_SECONDS=//p' "$testnet_env") s," \
         "to a working exit check $(sed -n 's/^READY_SECONDS=//p' "$testnet_env") s"
fi
# The end of each failing test's output once more, where a reader of only the log's tail finds it.
for name in $(sed -n '/The following tests FAILED/,$ s/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' "$build/ctest.log"); do
    echo
    echo "== last lines of $name"
    awk -v name="$name" '$0 ~ ": " name "$" && /Test: / {on = 1; next}
        on && /^<end of output>/ {on = 0} on' "$build/Testing/Temporary/LastTest.log" | tail -n 25
done
echo
echo "tests took $(( $(date +%s) - t0 )) s"
# ctest's summary once more, so that it stays the last thing printed.
sed -n '/tests passed/,$p' "$build/ctest.log"
exit $status
