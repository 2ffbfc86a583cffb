#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, clang) and runs each for the given number of
# seconds (default 60) on a working copy of its seed corpus; prints executions, coverage and
# crashes per target. Inputs that crash are kept under build/fuzz/runs/<target>/artifacts; once the
# fault is fixed, copy them into fuzz/corpus/<target>/ so the test command replays them.
# FUZZ_PARALLEL sets how many targets run at once (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
parallel=${FUZZ_PARALLEL:-3}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: $0 [seconds]" >&2
    exit 2
fi

bash scripts/setup.sh
targets=()
for src in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$src" .cpp)")
done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"

runs=build/fuzz/runs
run_one() {
    local name=$1 dir=$runs/$1
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    cp -r "fuzz/corpus/$name/." "$dir/corpus/"
    local options=()
    # One input of the router drives a whole link session: one frame or hundreds, seconds of its time
    # or minutes. Weighed by how long they run, the cheap inputs that reach as far are mutated first.
    if [ "$name" = link_router_fuzz ]; then
        options+=(-entropic_scale_per_exec_time=1)
    fi
    # The background priority keeps a long run from starving the rest of the machine. Allocation
    # stacks are not recorded (taken at every allocation, they cost the link's target a fifth of its
    # time); to see where a crash's memory came from, run its artifact again with
    # ASAN_OPTIONS=malloc_context_size=30. Freed memory waits in a quarantine of 4 MB, not 256: a
    # router input frees about 100 KB and its longest about 1 MB (the other targets' far less), so a
    # use after free within an input is still caught, and memory handed out again is still in the
    # caches (with 256 MB, every allocation of a long run touched cold memory: half the router
    # target's time).
    ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=0:quarantine_size_mb=4} nice -n 19 "build/fuzz/fuzz/$name" \
        -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" \
        -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1 || true
}

pids=()
for name in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
        wait -n || true
    done
    echo "fuzz: running $name for ${seconds}s"
    run_one "$name" &
    pids+=($!)
done
wait "${pids[@]}" || true

failed=0
printf '\n%-26s %14s %10s %10s %8s\n' target executions exec/s coverage crashes
for name in "${targets[@]}"; do
    dir=$runs/$name
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -n 1 | cut -d' ' -f2)
    crashes=$(find "$dir/artifacts" -type f | wc -l)
    # A run that ends without its final statistics died some other way (a startup failure).
    if [ -z "$execs" ]; then
        execs=-
        crashes=$((crashes > 0 ? crashes : 1))
    fi
    printf '%-26s %14s %10s %10s %8s\n' "$name" "$execs" "${rate:--}" "${cov:--}" "$crashes"
    if [ "$crashes" -gt 0 ]; then
        failed=1
        find "$dir/artifacts" -type f -printf '    %p\n'
    fi
done
exit "$failed"
