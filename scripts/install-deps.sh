#!/usr/bin/env bash
# Installs the Debian packages velmic needs to build and test, skipping those
# already present. Runs as root (or through sudo when available).
set -euo pipefail

# python3 writes the random schemas of the fuzz seeds (fuzz/make_corpus.sh --random);
# bazel-bootstrap and meson run the build-system tests; librust-cc-dev and
# librust-jobserver-dev are the velmic-build crate's build dependency, offline
# (rust/debian-registry.toml).
packages=(cmake ninja-build make g++ clang libclang-rt-14-dev capnproto libcapnp-dev python3
          googletest libgtest-dev pkg-config libmimalloc-dev libunistring-dev dpkg-dev file
          bazel-bootstrap meson librust-cc-dev librust-jobserver-dev)
# rustfmt checks that generated Rust parses; a rustup install counts too.
if ! command -v rustfmt >/dev/null 2>&1 && [ ! -x /root/.cargo/bin/rustfmt ]; then
  packages+=(rustfmt)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
