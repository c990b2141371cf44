#!/usr/bin/env bash
# Checks and tests the velmic-build Rust crate, builds velmic with g++ and
# with clang++ and runs the whole test suite with each, then once more built
# with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and finally
# runs each fuzz target for a short while over its committed seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export PATH="$PATH:/root/.cargo/bin"

echo "== the velmic-build crate"
if cargo --version >/dev/null 2>&1; then
  (
    # The crate's manifest is the root one; its build-dependency (cc) comes
    # from Debian's packaged crates.
    export CARGO_TARGET_DIR="$PWD/build-ci-rust"
    offline=(--offline --config rust/debian-registry.toml)
    cargo fmt --check
    if cargo clippy --version >/dev/null 2>&1; then
      # Lints the build script without running its build of velmic: the
      # tests below run it.
      VELMIC_NO_VENDOR=1 cargo clippy "${offline[@]}" --all-targets -- -D warnings
    fi
    cargo test "${offline[@]}"
  )
else
  echo "no cargo: skipped"
fi

run_suite() {  # build directory, then extra CMake arguments
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure -j2
}

for compiler in g++ clang++; do
  echo "== $compiler"
  run_suite "build-ci-$compiler" -DCMAKE_CXX_COMPILER="$compiler"
  # Bazel starts a server for each of its tests: they run in the first suite only.
  export VELMIC_SKIP_BAZEL_TESTS=1
done

echo "== clang++ with AddressSanitizer and UndefinedBehaviorSanitizer"
(
  export UBSAN_OPTIONS=print_stacktrace=1
  run_suite build-ci-sanitize -DCMAKE_CXX_COMPILER=clang++ -DVELMIC_SANITIZE=ON
)

echo "== fuzz targets over their seeds"
scripts/fuzz.sh --smoke 30
