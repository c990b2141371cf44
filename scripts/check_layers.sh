#!/usr/bin/env bash
# Checks that every include between velmic's own sources points down the
# layers, from the programs to the error type:
#
#   programs/ > driver/ > generator/command > emit/ > model/ > request/
#     > files/ > text/ and generator/error
#
# A file may include headers of its own layer and of the layers below it.
# The error type, with capture_errors that every layer uses to turn raised
# errors back into values, shares the bottom layer with the text helpers,
# because an error quotes names with Rust's escaping.
# Prints each include that points up and fails if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

layer_of() {  # a source path, relative to the root
  case "$1" in
    generator/error.*) echo 1 ;;
    generator/text/*) echo 1 ;;
    generator/files/*) echo 2 ;;
    generator/request/*) echo 3 ;;
    generator/model/*) echo 4 ;;
    generator/emit/*) echo 5 ;;
    generator/*) echo 6 ;;
    driver/*) echo 7 ;;
    programs/*) echo 8 ;;
    *) echo "unknown layer of $1" >&2; exit 2 ;;
  esac
}

status=0
while IFS= read -r file; do
  from=$(layer_of "$file")
  while IFS= read -r header; do
    to=$(layer_of "$header")
    if ((to > from)); then
      echo "$file includes $header, a layer above it"
      status=1
    fi
  done < <(sed -n 's/^#include "\(\(generator\|driver\|programs\)\/[^"]*\)".*/\1/p' "$file")
done < <(find generator driver programs -name '*.h' -o -name '*.cpp' | sort)
exit $status
