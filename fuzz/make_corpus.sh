#!/usr/bin/env bash
# Makes the seed requests of the fuzz targets.
#
#   fuzz/make_corpus.sh               compiles fuzz/corpus/requests: the schemas
#                                     under fuzz/schemas, the example schemas, and
#                                     a few of the schemas installed with capnp.
#                                     Run it again after changing a schema.
#   fuzz/make_corpus.sh --random N [DIR...]
#                                     writes N random schemas with
#                                     fuzz/seeds/make_schemas.py (python3),
#                                     compiles them, fuzz/seeds/*.capnp and the
#                                     requests past the limits of
#                                     fuzz/seeds/make_limit_requests.py with
#                                     capnp, and merges them, fuzz/seeds/*.bin,
#                                     fuzz/corpus/requests, fuzz/corpus/structure
#                                     and any DIR (a campaign's corpus) into a new
#                                     fuzz/corpus/structure: the fewest, smallest
#                                     inputs that keep all the edges
#                                     request_structure_fuzzer counts (edges
#                                     only, not how often each runs, so that the
#                                     corpus stays small). The schemas and their
#                                     requests stay under build-fuzz/random-schemas.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
include=/usr/include

if [ "${1:-}" = "--random" ]; then
  count=${2:?how many random schemas}
  shift 2
  raw=$root/build-fuzz/random-schemas
  rm -rf "$raw"
  mkdir -p "$raw/requests"
  failed=0
  for seed in $(seq 1 "$count"); do
    dir=$raw/$seed
    mkdir -p "$dir"
    read -r -a files < <(python3 fuzz/seeds/make_schemas.py "$seed" "$dir")
    # capnp refuses a few layouts its own older versions compiled wrongly.
    if ! capnp compile -I capnp -I "$include" --src-prefix="$dir" -o- "${files[@]}" \
      >"$raw/requests/$seed.bin" 2>"$dir/errors"; then
      rm -f "$raw/requests/$seed.bin"
      failed=$((failed + 1))
    fi
  done
  echo "compiled $((count - failed)) of $count random schemas ($failed refused by capnp)"
  # Hand-written seeds for what random schemas never reach, and requests
  # past the limits, some of them in capnp's text format.
  limits=$raw/limits
  python3 fuzz/seeds/make_limit_requests.py "$limits"
  for schema in fuzz/seeds/*.capnp; do
    capnp compile -I capnp -I "$include" --src-prefix="$(dirname "$schema")" -o- "$schema" \
      >"$raw/requests/$(basename "$schema" .capnp).bin"
  done
  # A request whose version pointer leads to a segment it does not have, as
  # no compiler writes one: fuzz/seeds/unreadable-version.bin.
  cp fuzz/seeds/*.bin "$raw/requests/"
  for text in "$limits"/*.txt; do
    capnp convert text:binary "$include/capnp/schema.capnp" CodeGeneratorRequest <"$text" \
      >"$raw/requests/$(basename "$text" .txt).bin"
  done

  scripts/fuzz.sh --build-only >/dev/null
  export TMPDIR=$root/build-fuzz/tmp
  [ -d /dev/shm ] && [ -w /dev/shm ] && TMPDIR=$(mktemp -d /dev/shm/velmic-fuzz-XXXXXX)
  mkdir -p "$TMPDIR"
  merged=$(mktemp -d "$root/build-fuzz/merged-XXXXXX")
  previous=$(mktemp -d "$root/build-fuzz/previous-XXXXXX")
  mkdir -p fuzz/corpus/structure
  cp -a fuzz/corpus/structure/. "$previous/"
  build-fuzz/request_structure_fuzzer -merge=1 -use_counters=0 -detect_leaks=0 -timeout=10 -rss_limit_mb=2048 -max_len=40960 \
    "$merged" "$previous" fuzz/corpus/requests "$raw/requests" "$@" 2>"$root/build-fuzz/merge.log" >/dev/null
  tail -n 2 "$root/build-fuzz/merge.log"
  rm -rf fuzz/corpus/structure "$previous" "$TMPDIR"
  mv "$merged" fuzz/corpus/structure
  echo "fuzz/corpus/structure: $(find fuzz/corpus/structure -type f | wc -l) inputs," \
    "$(du -sk fuzz/corpus/structure | cut -f1) KiB"
  exit 0
fi

out=fuzz/corpus/requests
mkdir -p "$out"
rm -f "$out"/*.bin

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
