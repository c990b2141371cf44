#!/usr/bin/env bash
# Builds velmic with g++ and with clang++ and runs the whole test suite with each.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export PATH="$PATH:/root/.cargo/bin"

for compiler in g++ clang++; do
  dir="build-ci-$compiler"
  echo "== $compiler"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure -j2
done
