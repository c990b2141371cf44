#!/usr/bin/env bash
# Builds velmic and runs velmic-example-build as the example crate's build script
# would: from the crate directory, with OUT_DIR set. Shows what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target velmic-example-build

crate=example/crates/app
out="$PWD/$crate/out"
mkdir -p "$out"
(cd "$crate" && OUT_DIR="$out" ../../../build/velmic-example-build)
for f in "$out"/*.rs; do
  echo "==> $f ($(wc -l <"$f") lines)"
  cat "$f"
done
