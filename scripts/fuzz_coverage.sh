#!/usr/bin/env bash
# The lines of generator/ that replaying the committed fuzz corpora reaches,
# side by side with the lines the test suite reaches, both measured with
# clang's source-based coverage and no sanitizers.
#
#   scripts/fuzz_coverage.sh [--no-slow]
#
# Builds the fuzz targets (build-fuzz-coverage) and the project with its tests
# (build-coverage) with coverage, replays each target's committed seeds once
# (fuzz/corpus/stream, fuzz/corpus/requests, fuzz/corpus/structure), runs the
# test suite (--no-slow leaves out the tests labelled slow), and prints:
#   - the line coverage of generator/ for the structure-aware target's seeds,
#     for all the corpora together, and for the tests, file by file and in all;
#   - the lines the tests reach and the corpora do not, with their text.
# Everything it writes stays under build-coverage*/; the report is also saved
# as build-coverage/fuzz-coverage.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
ctest_args=()
if [ "${1:-}" = "--no-slow" ]; then ctest_args=(-LE slow); fi

flags="-fprofile-instr-generate -fcoverage-mapping"
fuzz_build=$root/build-fuzz-coverage
test_build=$root/build-coverage
profiles=$test_build/profiles
rm -rf "$profiles"
mkdir -p "$profiles"/{structure,corpora,tests}

echo "== building the fuzz targets with coverage"
cmake -S fuzz -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMIC_FUZZ_COVERAGE=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$fuzz_build" -- -j4 >/dev/null
echo "== building the project and its tests with coverage"
cmake -S . -B "$test_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
cmake --build "$test_build" -- -j4 >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

# Each target runs its seeds once (-runs=0) and stops.
replay() {  # profile directory, target, corpus directories
  local into=$1 target=$2
  shift 2
  LLVM_PROFILE_FILE="$into/$target-%p.profraw" "$fuzz_build/$target" -runs=0 -detect_leaks=0 -max_len=40960 \
    -artifact_prefix="$into/" \
    -timeout=30 "$@" >"$into/$target.log" 2>&1
}
echo "== replaying the committed corpora"
replay "$profiles/structure" request_structure_fuzzer fuzz/corpus/structure
replay "$profiles/corpora" request_structure_fuzzer fuzz/corpus/structure fuzz/corpus/requests
replay "$profiles/corpora" generate_fuzzer fuzz/corpus/requests
replay "$profiles/corpora" request_stream_fuzzer fuzz/corpus/stream

echo "== running the test suite"
# Every process the tests start, velmic's programs among them, writes a profile.
LLVM_PROFILE_FILE="$profiles/tests/%p-%m.profraw" ctest --test-dir "$test_build" -j4 "${ctest_args[@]}" \
  >"$profiles/tests.log" 2>&1 || echo "(some tests failed: $profiles/tests.log)"

sources=$(find generator -name '*.cpp' -o -name '*.h' | sort)
lcov_of() {  # profile directory, then the binaries
  local from=$1
  shift
  # A process the tests end with a signal, or whose file size they limit,
  # leaves a profile cut short.
  llvm-profdata merge -sparse -failure-mode=all "$from"/*.profraw -o "$from.profdata" 2>/dev/null
  local objects=("$1")
  shift
  for binary in "$@"; do objects+=(-object "$binary"); done
  # shellcheck disable=SC2086
  llvm-cov export -format=lcov -instr-profile="$from.profdata" "${objects[@]}" $sources >"$from.lcov"
}
lcov_of "$profiles/structure" "$fuzz_build/request_structure_fuzzer"
lcov_of "$profiles/corpora" "$fuzz_build/request_structure_fuzzer" "$fuzz_build/generate_fuzzer" \
  "$fuzz_build/request_stream_fuzzer"
lcov_of "$profiles/tests" "$test_build/tests/velmic-tests" "$test_build/velmic" "$test_build/capnpc-velmic-rust" \
  "$test_build/velmic-example-build"

# The three reports side by side: lines found (with code) and reached, per
# file, from each lcov file; then the lines only the tests reach.
report=$test_build/fuzz-coverage.txt
awk -v root="$root/" -v missed="$scratch/missed" '
  FNR == 1 { run++ }
  /^SF:/ { file = substr($0, 4); sub(root, "", file) }
  /^DA:/ { split(substr($0, 4), f, ","); key = file ":" f[1]
           if (!(key in lines)) { lines[key] = 1; total[file]++ }
           if (f[2] > 0 && !((run, key) in hit)) { hit[run, key] = 1; reached[run, file]++ } }
  END {
    for (file in total) {
      printf "%-44s %7d", file, total[file]
      for (r = 1; r <= 3; ++r) printf " %8d %8.1f%%", reached[r, file], 100 * reached[r, file] / total[file]
      printf "\n"
      all += total[file]; for (r = 1; r <= 3; ++r) sum[r] += reached[r, file]
    }
    printf "~total %37s %7d", "", all
    for (r = 1; r <= 3; ++r) printf " %8d %8.1f%%", sum[r], 100 * sum[r] / all
    printf "\n"
    for (key in lines) if (((3, key) in hit) && !((2, key) in hit)) print key >missed
  }
' "$profiles/structure.lcov" "$profiles/corpora.lcov" "$profiles/tests.lcov" | sort >"$scratch/table"
{
  printf "%-44s %7s %18s %18s %18s\n" "generator/" "lines" "structure seeds" "all corpora" "tests"
  sed 's/^~total/total /' "$scratch/table"
  echo
  echo "Lines the tests reach and no corpus does:"
  touch "$scratch/missed"
  sort -t: -k1,1 -k2,2n "$scratch/missed" | while IFS=: read -r file line; do
    printf '%s:%s: %s\n' "$file" "$line" "$(sed -n "${line}p" "$file" | sed 's/^ *//')"
  done
} | tee "$report"
