#!/usr/bin/env bash
# Regenerates generator/text/unicode_tables.h (or the file named by the first
# argument) from the Rust toolchain: rustc from $RUSTC, else from PATH, else
# the rustup one in ~/.cargo/bin. The output depends only on that toolchain.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here/../../generator/text/unicode_tables.h}"
rustc="${RUSTC:-}"
if [ -z "$rustc" ]; then
  rustc="$(command -v rustc || true)"
  [ -n "$rustc" ] || rustc="$HOME/.cargo/bin/rustc"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$rustc" --edition 2021 -O --crate-type proc-macro --crate-name xid_probe -o "$work/libxid_probe.so" \
  "$here/xid_probe.rs"
VELMIC_RUSTC_VERSION="$("$rustc" --version)" "$rustc" --edition 2021 -O \
  --extern xid_probe="$work/libxid_probe.so" -o "$work/unicode_tables" "$here/unicode_tables.rs"
"$work/unicode_tables" >"$work/unicode_tables.h"
mv "$work/unicode_tables.h" "$out"
