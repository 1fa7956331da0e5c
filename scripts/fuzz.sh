#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for a bounded time, two at a time.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]     e.g. scripts/fuzz.sh 1800 unreel
#
# Each target starts from its seeds in fuzz/corpus/<target> (and the inputs that once broke
# it, fuzz/regressions/<target>) and keeps what it finds in
# build-fuzz/corpus/<target>, so later runs go on from there. A crash, a hang, a sanitizer
# report or a broken invariant stops that target, leaves the input in build-fuzz/artifacts/
# (replay it with build-fuzz/fuzz/fuzz_<target> <file>) and makes the script fail.
# FUZZ_JOBS sets how many targets run at once (default 2); FUZZ_NICE a nice level for them.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
jobs=${FUZZ_JOBS:-2}
nice_level=${FUZZ_NICE:-0}

scripts/configure.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREEL_FUZZ=ON -DREEL_SANITIZE=ON \
                     -DREEL_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++
mapfile -t all < <(sed -n 's/^reel_fuzz_target(\([a-z0-9_]*\).*/\1/p' fuzz/targets.cmake)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
cmake --build build-fuzz -j2 --target "${targets[@]/#/fuzz_}"

# Inputs above this size only slow the mutations down: the images' structures all lie in
# their first sectors, and every target lays short inputs over a fresh image.
max_len=65600

run_target() {
    local target=$1
    local corpus=build-fuzz/corpus/$target artifacts=build-fuzz/artifacts/$target/
    local log=build-fuzz/logs/$target.log
    mkdir -p "$corpus" "$artifacts" build-fuzz/logs
    local seeds=()
    for dir in fuzz/corpus/$target fuzz/regressions/$target; do
        [ -d "$dir" ] && seeds+=("$dir")
    done
    if nice -n "$nice_level" "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" \
        -timeout=30 -rss_limit_mb=4096 -max_len=$max_len -print_final_stats=1 \
        -artifact_prefix="$artifacts" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
        local runs
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        echo "fuzz $target: ${runs:-?} runs in ${seconds}s, nothing found"
    else
        echo "fuzz $target: FAILED, see $log and $artifacts"
        grep -E 'invariant broken|ERROR: |SUMMARY|Test unit written' "$log" | head -n 5 || true
        return 1
    fi
}

failed=0
running=0
for target in "${targets[@]}"; do
    run_target "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
exit $failed
