#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs them.
#
#   scripts/fuzz.sh [--jobs N] [--sanitizers LIST] [SECONDS [TARGET...]]
#                                    fuzz each target in turn (default: all three)
#                                    for SECONDS (default 300) on N workers (default
#                                    2), one process each, sharing the grown corpus
#                                    under build-fuzz/corpus/TARGET; logs go under
#                                    build-fuzz/logs/TARGET. Prints, and appends to
#                                    build-fuzz/campaigns.txt, each target's
#                                    executions, executions per second (all workers
#                                    together, over SECONDS), edges and features.
#                                    --sanitizers undefined builds the targets
#                                    without AddressSanitizer (in
#                                    build-fuzz-undefined), for long campaigns:
#                                    the structure-aware target runs more than
#                                    twice as many inputs a second, and its own
#                                    checks still abort on a finding; corpora
#                                    and figures stay in build-fuzz
#   scripts/fuzz.sh --smoke SECONDS [TARGET...]
#                                    run each target for SECONDS on one worker over
#                                    its committed seeds only (CI); fails on any
#                                    finding
#   scripts/fuzz.sh --build-only     build the targets, run nothing
#
# Findings land in build-fuzz/findings/<target>/, emptied at each run. A crash
# or hang becomes a regression input under tests/data/regressions/, which the
# test suite replays. The targets write only into temporary directories, kept
# in memory (/dev/shm) where there is one and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

smoke=false
build_only=false
jobs=2
sanitizers=address,undefined
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) smoke=true; shift ;;
    --build-only) build_only=true; shift ;;
    --jobs) jobs=${2:?--jobs needs a number}; shift 2 ;;
    --sanitizers) sanitizers=${2:?--sanitizers needs a list}; shift 2 ;;
    *) break ;;
  esac
done
seconds=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(request_stream_fuzzer generate_fuzzer request_structure_fuzzer)

# Corpora, logs, findings and figures live in build-fuzz whichever
# sanitizers the targets are built with.
out=$root/build-fuzz
case $sanitizers in
  address,undefined) build=$out ;;
  *[!a-z,]*) echo "--sanitizers takes a list such as undefined or address,undefined" >&2; exit 2 ;;
  *) build=$root/build-fuzz-${sanitizers//,/-} ;;
esac
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMIC_FUZZ_SANITIZERS="$sanitizers" \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" -- -j"$(( jobs < 8 ? (jobs > 2 ? jobs : 2) : 8 ))"
$build_only && exit 0

if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=$(mktemp -d /dev/shm/velmic-fuzz-XXXXXX)
else
  TMPDIR=$out/tmp
  mkdir -p "$TMPDIR"
fi
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

# The stream target starts from a handful of small streams (arbitrary bytes
# more than requests), the generation targets from compiled requests; the
# structure-aware one also from what its campaigns kept of random schemas.
seeds_of() {
  case $1 in
    request_stream_fuzzer) echo "$root/fuzz/corpus/stream" ;;
    generate_fuzzer) echo "$root/fuzz/corpus/requests" ;;
    request_structure_fuzzer) echo "$root/fuzz/corpus/structure $root/fuzz/corpus/requests" ;;
  esac
}

# The structure-aware target starts threads on every input, which upsets
# libFuzzer's count of mallocs against frees and would make it look for
# leaks (a run four times as slow) on nearly every input; the other targets
# keep looking for leaks. Its committed seeds reach 37 KiB; longer inputs
# cost more than they find.
options_of() {
  echo "-timeout=10 -rss_limit_mb=2048 -print_final_stats=1"
  case $1 in
    request_structure_fuzzer) echo "-detect_leaks=0 -max_len=40960" ;;
  esac
}

status=0
for target in "${targets[@]}"; do
  findings=$out/findings/$target
  rm -rf "$findings"
  mkdir -p "$findings"
  read -r -a options <<<"$(options_of "$target" | tr '\n' ' ')"
  read -r -a seeds <<<"$(seeds_of "$target")"
  echo "== $target"
  if $smoke; then
    # New inputs go to a scratch directory, never into the committed seeds.
    scratch=$(mktemp -d)
    if ! "$build/$target" "${options[@]}" -max_total_time="$seconds" -artifact_prefix="$findings/" \
      "$scratch" "${seeds[@]}" >"$out/$target-smoke.log" 2>&1; then
      tail -n 40 "$out/$target-smoke.log"
      status=1
    fi
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$out/$target-smoke.log" || true
    rm -rf "$scratch"
    continue
  fi

  corpus=$out/corpus/$target
  logs=$out/logs/$target
  rm -rf "$logs"
  mkdir -p "$corpus" "$logs"
  # N jobs on N workers, one process each, sharing the corpus; each runs for
  # the whole time unless it makes a finding.
  (cd "$logs" && "$build/$target" "${options[@]}" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
    -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >/dev/null 2>&1) || true
  # A worker that made a finding stopped without its final figures: its
  # executions are those of its last progress line.
  summary=$(awk -v target="$target" -v jobs="$jobs" -v seconds="$seconds" -v sanitizers="$sanitizers" '
    FNR == 1 { file++ }
    /^stat::number_of_executed_units/ { final[file] = $2 }
    /^#[0-9]+\t/ { last[file] = substr($1, 2) + 0
                    for (i = 1; i < NF; ++i) if ($i == "cov:" && $(i + 1) > cov) cov = $(i + 1)
                    for (i = 1; i < NF; ++i) if ($i == "ft:" && $(i + 1) > ft) ft = $(i + 1) }
    END { for (f = 1; f <= file; ++f) runs += (f in final) ? final[f] : last[f]
          printf "%s (%s): %d workers, %d s: %d executions, %d per second, %d edges, %d features\n",
                 target, sanitizers, jobs, seconds, runs, runs / seconds, cov, ft }
  ' "$logs"/fuzz-*.log)
  echo "$summary"
  echo "$(date -u +%Y-%m-%dT%H:%MZ) $summary, $(find "$corpus" -type f | wc -l) inputs," \
    "$(find "$findings" -type f | wc -l) findings" >>"$out/campaigns.txt"
  echo "corpus: $(find "$corpus" -type f | wc -l) inputs"
  if [ -n "$(ls -A "$findings")" ]; then status=1; fi
done
for target in "${targets[@]}"; do
  echo "findings of $target: $(find "$out/findings/$target" -type f | wc -l)"
done
exit $status
