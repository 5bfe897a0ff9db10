#!/bin/bash
# check-early-ends.sh WINE_RUN CASES_EXE BENCH_EXE: runs programs that end early in different ways
# through the wrapper ctest uses (WINE_RUN, with the settings cmake/OmbrixTesting.cmake gives a
# test or a benchmark) and checks that each run fails and names where it ended, while the same
# programs pass when they run to their end.
set -eu
wine_run=${1:?usage: check-early-ends.sh WINE_RUN CASES_EXE BENCH_EXE}
cases=${2:?}
bench=${3:?}
out=$(mktemp -d "${TMPDIR:-/tmp}/early-ends.XXXXXX")
trap 'rm -rf "$out"' EXIT

# name | expected outcome ("pass" or the text the failure must show) | environment... -- command...
checks=(
    "passing test|pass|OMBRIX_RUN_END=gtest -- $cases --gtest_filter=EarlyEnd.Passes"
    "stack overflow in the main thread|last test started: EarlyEnd.StackOverflowInMainThread|OMBRIX_RUN_END=gtest -- $cases --gtest_filter=EarlyEnd.Passes:EarlyEnd.StackOverflowInMainThread"
    "stack overflow in another thread|last test started: EarlyEnd.StackOverflowInAnotherThread|OMBRIX_RUN_END=gtest -- $cases --gtest_filter=EarlyEnd.Passes:EarlyEnd.StackOverflowInAnotherThread"
    "exit(0) in a test|last test started: EarlyEnd.ExitZeroInATest|OMBRIX_RUN_END=gtest -- $cases --gtest_filter=EarlyEnd.Passes:EarlyEnd.ExitZeroInATest"
    "hang ended by the time-out|last test started: EarlyEnd.Hangs|OMBRIX_RUN_END=gtest OMBRIX_RUN_TIMEOUT=10 -- $cases --gtest_filter=EarlyEnd.Passes:EarlyEnd.Hangs"
    "benchmark run to its end|pass|OMBRIX_RUN_END=line -- $bench"
    "benchmark leaving early with exit(0)|last line printed: first figures|OMBRIX_RUN_END=line OMBRIX_EARLY_END=1 -- $bench"
)

# All at once: the time-out case alone takes its ten seconds.
for i in "${!checks[@]}"; do
    IFS='|' read -r _ _ run <<< "${checks[$i]}"
    read -ra words <<< "$run"
    env=()
    while [ "${words[0]}" != -- ]; do env+=("${words[0]}"); words=("${words[@]:1}"); done
    ( status=0
      env OMBRIX_RUN_TIMEOUT=60 "${env[@]}" "$wine_run" "${words[@]:1}" > "$out/$i.log" 2>&1 || status=$?
      echo "$status" > "$out/$i.status" ) &
done
wait

failed=0
for i in "${!checks[@]}"; do
    IFS='|' read -r name expected _ <<< "${checks[$i]}"
    status=$(cat "$out/$i.status")
    verdict=$(grep 'did not run to its end' "$out/$i.log" || true)
    if [ "$expected" = pass ]; then
        if [ "$status" = 0 ] && [ -z "$verdict" ]; then ok=1; else ok=0; fi
    else
        if [ "$status" != 0 ] && [[ "$verdict" == *"$expected" ]]; then ok=1; else ok=0; fi
    fi
    if [ $ok = 1 ]; then
        echo "ok: $name (status $status)${verdict:+: $verdict}"
    else
        failed=$((failed + 1))
        echo "WRONG: $name: status $status, expected ${expected}; its output:"
        sed 's/^/    /' "$out/$i.log"
    fi
done
[ $failed = 0 ] || { echo "$failed of ${#checks[@]} runs were judged wrongly"; exit 1; }
echo "all ${#checks[@]} runs judged as they should be"
