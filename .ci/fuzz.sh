#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) and runs
# each for a bounded time, two at a time, starting from the seed corpus in fuzz/corpus/. Fails
# when a target crashes, leaks, times out or breaks one of its checks; the input that did it is
# left in <build>/artifacts/<target>/. New corpus entries go to <build>/corpus/, never into the
# repository.
#   .ci/fuzz.sh [build dir, default build/fuzz]    FUZZ_SECONDS (default 45) per target,
#   FUZZ_JOBS (default 2) at a time, FUZZ_TIMEOUT (default 10) seconds per input
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/fuzz}"
seconds="${FUZZ_SECONDS:-45}"
jobs="${FUZZ_JOBS:-2}"
# Seconds one input may take; raise it when the run shares the machine at a low priority.
export FUZZ_TIMEOUT="${FUZZ_TIMEOUT:-10}"

# clang and its fuzzer runtime, only when they are missing.
probe="$(mktemp -d)"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends clang libclang-rt-14-dev
fi
rm -rf "$probe"

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTREL_BUILD_FUZZ=ON -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_EXAMPLES=OFF \
  -DOSTREL_BUILD_BENCH=OFF -DOSTREL_SANITIZE=
cmake --build "$build" -j2 --target fuzz

targets=()
for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done

run_one() {
  local target="$1" build="$2" seconds="$3"
  local work="$build/corpus/$target" artifacts="$build/artifacts/$target/"
  local log="$build/logs/$target.log"
  mkdir -p "$work" "$artifacts"
  # -close_fd_mask=3 silences the readers' error lines; libFuzzer and the sanitizers keep
  # reporting on a duplicate of standard error.
  if "$build/fuzz/$target" -max_total_time="$seconds" -max_len=16384 -timeout="$FUZZ_TIMEOUT" \
      -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts" \
      "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    local done_line
    done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)"
    printf 'fuzz ok   %-16s %s\n' "$target" "$done_line"
  else
    printf 'fuzz FAIL %-16s (log %s, input in %s)\n' "$target" "$log" "$artifacts"
    tail -n 60 "$log"
    return 1
  fi
}
export -f run_one

mkdir -p "$build/logs"
echo "=== ${#targets[@]} fuzz targets, ${seconds} s each, $jobs at a time"
if ! printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2" "$3"' _ {} "$build" "$seconds"; then
  echo "fuzz: a target failed" >&2
  exit 1
fi

echo "=== statistics (runs, executions per second, coverage)"
for target in "${targets[@]}"; do
  log="$build/logs/$target.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")"
  cov="$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*' || true)"
  printf '%-16s runs %-10s exec/s %-8s %s\n' "$target" "$runs" "$rate" "$cov"
done
echo "fuzz: no crash"
