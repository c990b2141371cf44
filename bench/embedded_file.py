#!/usr/bin/env python3
"""Writes a schema whose one struct constant embeds a file, as package
definitions that carry an icon or a data file do.

    bench/embedded_file.py [--bytes 1500000] DIR

Writes DIR/package.capnp and DIR/payload.bin, the file it embeds: BYTES
bytes of a fixed pseudo-random sequence, so that every run makes the same
request. velmic prints the constant as one word array of BYTES / 8 lines,
about 7.5 bytes of Rust per byte of the file.
"""

import argparse
import os
import random

SCHEMA = """@0xb7a5c3e1d2f40981;

struct Package {{
  name @0 :Text;
  version @1 :UInt32;
  payload @2 :Data;
}}

const package :Package = (name = "bench", version = 1, payload = embed "{payload}");
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bytes", type=int, default=1_500_000, help="size of the embedded file")
    parser.add_argument("dir", help="directory to write the schema and the file into")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    payload = "payload.bin"
    with open(os.path.join(args.dir, payload), "wb") as f:
        f.write(random.Random(1).randbytes(args.bytes))
    with open(os.path.join(args.dir, "package.capnp"), "w") as f:
        f.write(SCHEMA.format(payload=payload))


if __name__ == "__main__":
    main()
