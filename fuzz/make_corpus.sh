#!/usr/bin/env bash
# Compiles the seed requests of the fuzz targets into fuzz/corpus/requests:
# the schemas under fuzz/schemas, the example schemas, and a few of the
# schemas installed with capnp. Run it again after changing a schema.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/corpus/requests
mkdir -p "$out"
rm -f "$out"/*.bin
include=/usr/include

compile() {  # name, then capnp compile arguments
  local name=$1
  shift
  capnp compile -I capnp -I "$include" -o- "$@" >"$out/$name.bin"
}

for schema in fuzz/schemas/*.capnp; do
  compile "$(basename "$schema" .capnp)" --src-prefix=fuzz/schemas "$schema"
done
# Two requested files, one importing the other.
compile app-and-lib --src-prefix=fuzz/schemas fuzz/schemas/app.capnp fuzz/schemas/lib-types.capnp
compile example --src-prefix=example/schemas example/schemas/application.capnp example/schemas/profile.capnp
for schema in c++ persistent stream rpc-twoparty; do
  compile "capnp-$schema" --src-prefix="$include" "$include/capnp/$schema.capnp"
done
ls -l "$out"
