#!/usr/bin/env python3
"""Writes a synthetic Cap'n Proto schema of any size for benchmarking.

    bench/make_schema.py [--comments] STRUCTS OUTDIR

writes OUTDIR/application.capnp and OUTDIR/profile.capnp (application imports
profile), the two files the build entry compiles. Together they hold STRUCTS
top-level structs (a tenth of them generic, a tenth in profile.capnp), each
with ten fields of rotating kinds, a union and often a group, plus nested
structs and enums, STRUCTS/10 enums, STRUCTS/20 interfaces (with inheritance,
streaming and generic methods), STRUCTS/10 constants and a few annotations.
With --comments every declaration has a doc comment. The same arguments
always give the same text.
"""

import sys

# Field kinds as (type, default or None). Besides `id`, struct i has nine
# fields whose kinds step through the pool from position i, so the mix
# rotates over the whole schema.
PRIMITIVES = [
    ("Void", None),
    ("Bool", "true"),
    ("Int8", "-5"),
    ("Int16", None),
    ("Int32", "123456"),
    ("Int64", "-1234567890123"),
    ("UInt8", "200"),
    ("UInt16", None),
    ("UInt32", "4000000000"),
    ("UInt64", "18446744073709551615"),
    ("Float32", "2.5"),
    ("Float64", "-0.125"),
    ("Text", '"hello"'),
    ("Data", '0x"01 02 ff"'),
    ("List(Int32)", "[1, -2, 3]"),
    ("List(Text)", '["a", "b"]'),
    ("List(Bool)", None),
    ("List(Float64)", "[0.5, 1.5]"),
    ("List(Data)", None),
    ("List(List(UInt8))", "[[1, 2], [3]]"),
    ("AnyPointer", None),
]


class Names:
    """Counts and names of the declarations of one file."""

    def __init__(self, prefix, structs, generics, enums, interfaces, consts, other=None):
        self.prefix = prefix
        self.structs = structs
        self.generics = generics
        self.enums = enums
        self.interfaces = interfaces
        self.consts = consts
        # Names of the imported file, usable from this one.
        self.other = other

    def struct(self, i):
        return f"{self.prefix}S{i % self.structs}"

    def generic(self, i):
        return f"{self.prefix}G{i % self.generics}"

    def enum(self, i):
        return f"{self.prefix}E{i % self.enums}"

    def interface(self, i):
        return f"{self.prefix}I{i % self.interfaces}"


ENUMERANTS = ["first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth"]


def field_kinds(n, i):
    """The rotating pool of field kinds for struct i: (type, default)."""
    kinds = list(PRIMITIVES)
    kinds += [
        (n.enum(i + 1), "second"),
        (n.struct(i + 1), None),
        (n.struct(i + 2), "(id = 7)"),
        (f"List({n.struct(i + 3)})", None),
        (f"List({n.enum(i + 2)})", "[first, third]"),
        (n.interface(i), None),
        (f"List({n.interface(i + 1)})", None),
        (f"{n.generic(i)}({n.struct(i + 4)}, Text)", None),
        (f"{n.generic(i + 1)}(List(UInt32), {n.generic(i + 2)}(Data, Text))", None),
        ("AnyStruct", None),
        ("AnyList", None),
        ("Capability", None),
    ]
    if n.other is not None:
        kinds += [
            (f"Profile.{n.other.struct(i)}", None),
            (f"Profile.{n.other.enum(i)}", "third"),
            (f"Profile.{n.other.generic(i)}(Profile.{n.other.struct(i + 1)}, {n.struct(i)})", None),
            (f"List(Profile.{n.other.interface(i)})", None),
        ]
    return kinds


def field_line(name, ordinal, kind):
    ty, default = kind
    if default is None:
        return f"{name} @{ordinal} :{ty};"
    return f"{name} @{ordinal} :{ty} = {default};"


def write_struct(out, n, i, annotated):
    kinds = field_kinds(n, i)
    anno = f' $tag{i % 3}("s{i}")' if annotated else ""
    out.append(f"struct {n.struct(i)}{anno} {{")
    # Every struct starts with `id`, so that struct defaults can set it.
    out.append("  id @0 :UInt64;")
    ordinal = 1
    for k in range(1, 10):
        out.append("  " + field_line(f"field{k}", ordinal, kinds[(i + k * 3) % len(kinds)]))
        ordinal += 1
    # A union in every other struct: named or unnamed, now and then with a
    # group among its members.
    if i % 2:
        named = i % 4 == 1
        pad = "    " if named else "  "
        if named:
            out.append("  choice :union {")
        out.append(f"{pad}none @{ordinal} :Void;")
        out.append(f"{pad}number @{ordinal + 1} :UInt32 = 9;")
        out.append(f"{pad}label @{ordinal + 2} :Text;")
        ordinal += 3
        if named:
            out.append(f"{pad}pair :group {{")
            out.append(f"{pad}  left @{ordinal} :Int16 = -3;")
            out.append(f"{pad}  right @{ordinal + 1} :{n.enum(i)};")
            out.append(f"{pad}}}")
            out.append("  }")
            ordinal += 2
    if i % 6 == 0:
        out.append("  settings :group {")
        out.append(f"    enabled @{ordinal} :Bool = true;")
        out.append(f'    note @{ordinal + 1} :Text = "n{i}";')
        out.append("    mode :union {")
        out.append(f"      off @{ordinal + 2} :Void;")
        out.append(f"      on @{ordinal + 3} :{n.struct(i + 6)};")
        out.append("    }")
        out.append("  }")
        ordinal += 4
    if i % 10 == 0:
        out.append(f"  nested @{ordinal} :Inner;")
        out.append("  struct Inner {")
        out.append("    value @0 :Int32 = 42;")
        out.append("    kind @1 :Kind = beta;")
        out.append("    enum Kind {")
        out.append("      alpha @0;")
        out.append("      beta @1;")
        out.append("      gamma @2;")
        out.append("    }")
        out.append("  }")
    out.append("}")
    out.append("")


def write_generic(out, n, g):
    out.append(f"struct {n.generic(g)}(T, U) {{")
    out.append("  id @0 :UInt64;")
    out.append("  first @1 :T;")
    out.append("  second @2 :U;")
    out.append(f"  swapped @3 :{n.generic(g)}(U, T);")
    out.append("  box @4 :Box;")
    out.append(f"  plain @5 :{n.struct(g)};")
    out.append("  either :union {")
    out.append("    left @6 :T;")
    out.append("    right @7 :U;")
    out.append("    nothing @8 :Void;")
    out.append("  }")
    out.append("  meta :group {")
    out.append("    owner @9 :U;")
    out.append("    count @10 :UInt32 = 1;")
    out.append("  }")
    out.append("  struct Box {")
    out.append("    value @0 :T;")
    out.append("    other @1 :T;")
    out.append("  }")
    out.append("}")
    out.append("")


def write_enum(out, n, e):
    count = 4 + e % 5
    out.append(f"enum {n.enum(e)} {{")
    for k in range(count):
        out.append(f"  {ENUMERANTS[k]} @{k};")
    out.append("}")
    out.append("")


def write_interface(out, n, k):
    # Chains of up to three interfaces, and now and then a second parent.
    parents = []
    if k % 3:
        parents.append(n.interface(k - 1))
    if k % 7 == 6 and k >= 3:
        parents.append(n.interface(k - 3))
    extends = f" extends({', '.join(parents)})" if parents else ""
    out.append(f"interface {n.interface(k)}{extends} {{")
    out.append(f"  call @0 (key :Text, value :{n.struct(k)}) -> (result :{n.struct(k + 1)}, count :UInt32);")
    out.append("  upload @1 (chunk :Data) -> stream;")
    out.append(f"  wrap @2 [V] (value :V) -> (boxed :V, cap :{n.interface(k + 1)});")
    out.append(f"  named @3 {n.struct(k + 2)} -> {n.struct(k + 3)};")
    out.append("}")
    out.append("")


def write_const(out, n, c):
    name = f"const{c}"
    kind = c % 8
    if kind == 0:
        out.append(f"const {name} :Int32 = {c * 7 - 1000};")
    elif kind == 1:
        out.append(f'const {name} :Text = "constant {c}";')
    elif kind == 2:
        # Set a union member where the struct has a union.
        s = c % n.structs
        member = {1: f', choice = (label = "c{c}")', 3: f', label = "c{c}"'}.get(s % 4, "")
        out.append(f"const {name} :{n.struct(c)} = (id = {c}{member});")
    elif kind == 3:
        out.append(f"const {name} :List(UInt32) = [{c}, {c + 1}, {c + 2}];")
    elif kind == 4:
        out.append(f"const {name} :Float64 = {c}.25;")
    elif kind == 5:
        out.append(f"const {name} :Bool = true;")
    elif kind == 6:
        out.append(f'const {name} :Data = 0x"{c % 256:02x} 00 ff";')
    else:
        out.append(f"const {name} :{n.enum(c)} = second;")


def with_comments(lines):
    """The lines with a doc comment on every declaration, where the compiler
    keeps it: after the `;` of a field, enumerant, method, constant or
    annotation, after the `{` of a struct, group, union, enum or interface,
    and the file's after its id. The comments hold Markdown syntax and a web
    address; every fourth has a second paragraph with an indented line."""
    out = []
    for line in lines:
        stripped = line.strip()
        if not stripped.endswith((";", "{")) or stripped.startswith("using "):
            out.append(line)
            continue
        k = len(out)
        indent = line[: len(line) - len(line.lstrip())]
        out.append(f"{line}  # Declaration {k}: see `field{k % 10}`, [the list] and <T> at https://example.com/{k}.")
        if k % 4 == 0:
            out.append(f"{indent}# It goes on for a second line, as *comments* often do.")
            out.append(f"{indent}#")
            out.append(f"{indent}# A second paragraph, with an example:")
            out.append(f"{indent}#     value = {k}  # indented")
    return out


def write_file(path, file_id, n, imports, comments):
    out = [f"@{file_id};", ""]
    if imports:
        out += ['using Profile = import "profile.capnp";', ""]
    for k in range(3):
        out.append(f"annotation tag{k} (struct, field, enum, interface, const) :Text;")
    out.append("")
    generic_every = max(1, n.structs // n.generics)
    g = 0
    for i in range(n.structs):
        write_struct(out, n, i, annotated=(i % 4 == 1))
        if i % generic_every == generic_every - 1 and g < n.generics:
            write_generic(out, n, g)
            g += 1
    while g < n.generics:
        write_generic(out, n, g)
        g += 1
    for e in range(n.enums):
        write_enum(out, n, e)
    for k in range(n.interfaces):
        write_interface(out, n, k)
    for c in range(n.consts):
        write_const(out, n, c)
    out.append("")
    if comments:
        out = with_comments(out)
    with open(path, "w") as f:
        f.write("\n".join(out))


def split(total):
    generics = max(1, total // 10)
    structs = max(1, total - generics)
    return structs, generics


def main():
    args = sys.argv[1:]
    comments = args[:1] == ["--comments"]
    if comments:
        args = args[1:]
    if len(args) != 2:
        sys.exit("usage: make_schema.py [--comments] STRUCTS OUTDIR")
    total = int(args[0])
    outdir = args[1]
    profile_total = max(2, total // 10)
    app_total = max(2, total - profile_total)

    def names(prefix, count, other):
        structs, generics = split(count)
        return Names(prefix, structs, generics, max(1, count // 10), max(1, count // 20),
                     max(8, count // 10), other)

    profile = names("P", profile_total, None)
    application = names("A", app_total, profile)
    write_file(f"{outdir}/profile.capnp", "0xc5a8e0f1d2b34a71", profile, imports=False, comments=comments)
    write_file(f"{outdir}/application.capnp", "0xe4b7c2d19f3a5b62", application, imports=True, comments=comments)


if __name__ == "__main__":
    main()
