#!/bin/sh
# Runs `capnp compile -o- …` as a Bazel action, its standard output (the
# compiled request) into the file named first:
#
#   capnp_compile.sh OUTPUT CAPNP ARGUMENT...
output=$1
shift
exec "$@" >"$output"
