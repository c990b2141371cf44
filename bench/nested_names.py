#!/usr/bin/env python3
"""Writes a schema of deeply nested declarations with long Rust names, the
request that makes a generator's per-node paths grow with depth times name
length:

    bench/nested_names.py [--refs] DEPTH LENGTH OUT.capnp

writes one file of DEPTH structs in all, each nested in the one before, each
renamed with `$Rust.name` to a name LENGTH characters long. Their schema
names are all `A`, so that the request holds each long name once and the
display names (`m.capnp:A.A.A`) stay short. With --refs every struct has a
field whose type is the innermost struct, so that each level's accessors
repeat the longest path: a request made to amplify, which stops at the limit
of text held in memory. Compile it with the annotations' folder on the
import path:

    capnp compile -o - --import-path=capnp --src-prefix=DIR OUT.capnp > request.bin

The same arguments always give the same text.
"""

import sys


def long_name(level, length):
    """A struct name `length` characters long, different at every level."""
    head = f"N{level}x"
    return head + "a" * (length - len(head))


def schema(depth, length, refs):
    lines = ["@0xc1d2e3f4a5b60701;", 'using Rust = import "/rust.capnp";']
    for level in range(depth):
        lines.append("  " * level + f'struct A $Rust.name("{long_name(level, length)}") {{')
        if refs:
            # `A` inside a struct names the struct nested in it, and the
            # innermost one's own name names itself.
            innermost = ".".join(["A"] * max(depth - 1 - level, 1))
            lines.append("  " * (level + 1) + f"f @0 :{innermost};")
    for level in reversed(range(depth)):
        lines.append("  " * level + "}")
    return "\n".join(lines) + "\n"


def main():
    args = sys.argv[1:]
    refs = args[:1] == ["--refs"]
    if refs:
        args = args[1:]
    if len(args) != 3:
        sys.exit(__doc__)
    depth, length, out = int(args[0]), int(args[1]), args[2]
    if depth < 1 or length < 8:
        sys.exit("DEPTH must be at least 1 and LENGTH at least 8")
    with open(out, "w") as f:
        f.write(schema(depth, length, refs))


if __name__ == "__main__":
    main()
