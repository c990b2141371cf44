#!/usr/bin/env bash
# Benchmarks velmic and prints Markdown tables. One command for each mode:
#
#   bench/run.sh [--structs 2000] [--scaling 500,8000] [--runs 5] [--comments]
#       against capnpc-c++ and `capnp compile -o -` alone on synthetic
#       schemas (bench/bench.py);
#   bench/run.sh threads [--threads 1,2,4,8,16,64] [--rounds 7] [--structs 2000]
#       time and memory by thread count, on the synthetic request and the
#       installed Cap'n Proto schemas (bench/threads.py);
#   bench/run.sh hostile [--threads 2,4] [--memory-cap 4000] [--huge]
#       peak memory on requests of deeply nested long names (bench/hostile.py);
#   bench/run.sh repeat [--runs 1000] [--threads 2,4] [--structs N]
#       the library's CodeGenerationCommand run many times in one process
#       (bench/repeat.py, bench/repeat_runs.cpp);
#   bench/run.sh shapes [--threads 1,2,4,8,15] [--rounds 15] [--only small,embedded,table]
#       small schemas end to end against `capnp compile -o -` alone, one big
#       embedded constant and the synthetic table by thread count
#       (bench/shapes.py, bench/embedded_file.py).
#
# Each script's header says what it measures; `bench/run.sh MODE --help`
# lists its options. Builds velmic and velmic-example-build in Release mode
# into build-bench first (BUILD_DIR overrides the directory), on at most 8
# jobs (BUILD_JOBS), and the small programs of bench/ beside them. Needs
# capnp and capnpc-c++ (Debian package capnproto), libcapnp-dev and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
jobs=${BUILD_JOBS:-8}
cxx=${CXX:-c++}

mode=compare
case "${1:-}" in
  compare | threads | hostile | repeat | shapes) mode=$1; shift ;;
esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
targets=(velmic-cli)
[ "$mode" = compare ] || [ "$mode" = shapes ] && targets+=(velmic-example-build)
[ "$mode" = repeat ] && targets+=(velmic)
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

# bench/NAME.cpp -> $build/NAME, linked with the further inputs and flags
# given, again only when the source or an input is newer than the program.
build_tool() {
  local name=$1 input
  shift
  local stale=0
  [ -x "$build/$name" ] || stale=1
  for input in "bench/$name.cpp" "$@"; do
    [ -f "$input" ] && [ "$input" -nt "$build/$name" ] && stale=1
  done
  [ "$stale" = 1 ] || return 0
  "$cxx" -std=c++20 -O2 -Wall -Wextra -o "$build/$name" "bench/$name.cpp" "$@"
}

build_tool child_usage
if [ "$mode" = repeat ]; then
  # Linked as a program that embeds the library would link it: the static
  # library with its public headers, Cap'n Proto, libunistring and the C
  # library's own allocator.
  build_tool repeat_runs -I include -I "$build/include" "$build/libvelmic.a" $(pkg-config --libs capnp) \
    -lunistring -pthread
fi

case "$mode" in
  compare) exec python3 bench/bench.py --bin "$build" "$@" ;;
  *) exec python3 "bench/$mode.py" --bin "$build" "$@" ;;
esac
