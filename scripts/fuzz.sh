#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs them.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]
#                                    fuzz each target (default: both) for SECONDS
#                                    (default 300) on two workers, keeping the grown
#                                    corpora under build-fuzz/corpus and the logs under
#                                    build-fuzz/logs; prints the figures
#   scripts/fuzz.sh --smoke SECONDS  run each target for SECONDS over its committed
#                                    seeds only (CI); fails on any finding
#
# Findings land in build-fuzz/findings/<target>/, emptied at each run. A crash
# or hang becomes a regression input under tests/data/regressions/, which the
# test suite replays. The targets write only into temporary directories, kept
# under build-fuzz/tmp and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

smoke=false
if [ "${1:-}" = "--smoke" ]; then
  smoke=true
  shift
fi
seconds=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(request_stream_fuzzer generate_fuzzer)

build=$root/build-fuzz
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" -- -j2
export TMPDIR=$build/tmp
mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT

# The stream target starts from a handful of small streams (arbitrary bytes
# more than requests), the generation target from compiled requests.
seeds_of() {
  case $1 in
    request_stream_fuzzer) echo "$root/fuzz/corpus/stream" ;;
    generate_fuzzer) echo "$root/fuzz/corpus/requests" ;;
  esac
}

options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
status=0
for target in "${targets[@]}"; do
  findings=$build/findings/$target
  rm -rf "$findings"
  mkdir -p "$findings"
  echo "== $target"
  if $smoke; then
    # New inputs go to a scratch directory, never into the committed seeds.
    scratch=$(mktemp -d)
    if ! "$build/$target" "${options[@]}" -max_total_time="$seconds" -artifact_prefix="$findings/" \
      "$scratch" "$(seeds_of "$target")" >"$build/$target-smoke.log" 2>&1; then
      tail -n 40 "$build/$target-smoke.log"
      status=1
    fi
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$build/$target-smoke.log" || true
    rm -rf "$scratch"
    continue
  fi

  corpus=$build/corpus/$target
  logs=$build/logs/$target
  rm -rf "$logs"
  mkdir -p "$corpus" "$logs"
  # Two jobs on two workers, one per core, sharing the corpus; each runs for
  # the whole time unless it makes a finding.
  (cd "$logs" && "$build/$target" "${options[@]}" -max_total_time="$seconds" -jobs=2 -workers=2 \
    -artifact_prefix="$findings/" "$corpus" "$(seeds_of "$target")" >/dev/null 2>&1) || true
  awk '
    /^stat::number_of_executed_units/ { runs += $2 }
    /^stat::average_exec_per_sec/ { rate += $2 }
    /^#[0-9]+\t/ { for (i = 1; i < NF; ++i) if ($i == "cov:" && $(i + 1) > cov) cov = $(i + 1)
                    for (i = 1; i < NF; ++i) if ($i == "ft:" && $(i + 1) > ft) ft = $(i + 1) }
    END { printf "executions: %d (%d per second over both workers)\nedge coverage: %d, features: %d\n", runs, rate, cov, ft }
  ' "$logs"/fuzz-*.log
  echo "corpus: $(find "$corpus" -type f | wc -l) inputs"
  if [ -n "$(ls -A "$findings")" ]; then status=1; fi
done
for target in "${targets[@]}"; do
  echo "findings of $target: $(find "$build/findings/$target" -type f | wc -l)"
done
exit $status
