#!/usr/bin/env bash
# Benchmarks velmic against capnpc-c++ and `capnp compile -o -` alone on
# synthetic schemas and prints Markdown tables (see bench/bench.py).
#
#   bench/run.sh [--structs 2000] [--scaling 500,8000] [--runs 5]
#
# Builds velmic and velmic-example-build in Release mode into build-bench first
# (BUILD_DIR overrides the directory). Needs capnp and capnpc-c++ (Debian
# package capnproto) and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target velmic-cli velmic-example-build >/dev/null
exec python3 bench/bench.py --bin "$build" "$@"
