#!/usr/bin/env python3
"""Writes random Cap'n Proto schemas for the fuzz seeds.

    make_schemas.py SEED DIRECTORY

writes DIRECTORY/main.capnp and DIRECTORY/lib.capnp, which main imports, and
prints the files to request from the compiler (main alone, or both). The
same SEED always gives the same schemas. Every kind of declaration comes up:
structs with every field type, defaults, unions, named unions and groups,
nested declarations, enums, interfaces with superclasses, streaming and
generic methods, constants of every type, annotations declared and used
(velmic's own $Rust annotations and C++'s too), generic structs and
interfaces with their brands, aliases, imports, and doc comments full of
Markdown, code and odd characters. Names are chosen to collide once made
Rust's: keywords, names that differ only in case, names of generated items.

fuzz/make_corpus.sh compiles the schemas with capnp; what the fuzz target
keeps of them is committed, not the schemas themselves.
"""

import os
import random
import sys

PRIMITIVES = ["Void", "Bool", "Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64",
              "Float32", "Float64", "Text", "Data"]
INT_RANGES = {"Int8": (-128, 127), "Int16": (-32768, 32767), "Int32": (-2**31, 2**31 - 1),
              "Int64": (-2**63, 2**63 - 1), "UInt8": (0, 255), "UInt16": (0, 65535), "UInt32": (0, 2**32 - 1),
              "UInt64": (0, 2**64 - 1)}
POINTER_BUILTINS = ["AnyPointer", "AnyStruct", "AnyList", "Capability"]

# Lower-case names: Rust keywords and the names generated code uses, which a
# field, method or parameter may still be called.
MEMBER_NAMES = ["type", "fn", "match", "self", "mod", "impl", "trait", "where", "loop", "move", "ref", "crate",
                "super", "async", "await", "dyn", "box", "yield", "try", "macro", "abstract", "final",
                "override", "priv", "typeof", "unsized", "virtual", "become", "do", "use", "pub", "static",
                "extern", "let", "mut", "return", "as", "in", "for", "while", "if", "else", "break",
                "continue", "reader", "builder", "which", "has", "get", "set", "init", "owned", "pipeline",
                "client", "server", "typeId", "new", "reborrow", "totalSize", "result", "option", "some",
                "none", "ok", "err", "box", "string", "vec", "u8", "i32", "f64", "str", "char", "usize",
                "value", "list", "text", "data", "params", "results", "request", "response", "context",
                "fooBar", "fooBAR", "foo1", "foo1Bar", "a", "x", "hasX", "getX", "setX", "initX", "xY",
                "camelCaseName", "hTTPServer", "ascii"]
TYPE_NAMES = ["Foo", "Bar", "Baz", "Type", "Self", "Super", "Crate", "Reader", "Builder", "Owned", "Pipeline",
              "Client", "Server", "Which", "Result", "Option", "Box", "String", "Vec", "Error", "Point",
              "Shape", "Node", "Tree", "Message", "Request", "Response", "Http",
              "HTTP", "HttpServer", "XMLHttp", "A", "B", "T", "Z", "Params", "Results", "Schema", "Struct",
              "Enum", "Interface", "Const", "Annotation", "Point3d"]

COMMENTS = [
    "A plain summary line.",
    "Summary with `code`, *emphasis*, _under_ and **strong**.\n\nA second paragraph with [a link](http://example.com).",
    "Generic <T> and &amp; and <b>html</b> and [brackets] and [ref][1].\n\n[1]: http://example.com/x",
    "See https://capnproto.org/language.html#structs and www.example.org for details.",
    "    indented code block\n    that rustdoc would run",
    "```\nfenced code\n```\n\nand ```` four ```` backticks",
    "# A heading\n- a list item\n- another\n1. numbered\n> a quote\n| a | table |\n|---|---|",
    "Tabs\tin\tthe\ttext, trailing spaces   ",
    "Backslashes \\ and \\\\ and \\n escapes, quotes \" and '.",
    "Unicode: café, 名前, Ω, 𝔘, e\u0301, and a right-to-left mark \u200f.",
    "/// three slashes, //! a bang, /* a block */ and */ a closer",
    "#[doc = \"not an attribute\"] #![allow(unused)]",
    "Line one\nline two\n\n\nline after blanks\n",
    "A long line " + "of words " * 40,
    "TODO: fix me. FIXME. XXX. Note: nothing here.",
    "x",
]


class Writer:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.counter = 0
        # Types and annotations are named from any scope: a nested name that
        # shadowed an outer one would change what a reference means, so no
        # two share a name.
        self.type_names = set()
        self.annotation_names = set()

    def chance(self, p):
        return self.r.random() < p

    def pick(self, items):
        return self.r.choice(items)

    def file_id(self):
        return "@0x%016x" % (self.r.getrandbits(64) | (1 << 63))

    def fresh(self, base, taken):
        """A name from `base` not in `taken`; a counter keeps it unique."""
        name = base
        while name in taken:
            self.counter += 1
            name = "%s%d" % (base, self.counter)
        taken.add(name)
        return name

    def member_name(self, taken):
        base = self.pick(MEMBER_NAMES) if self.chance(0.5) else self.pick(["f", "field", "item", "x", "count",
                                                                             "name", "id", "next", "kids"])
        return self.fresh(base, taken)

    def type_name(self, taken):
        name = self.fresh(self.pick(TYPE_NAMES), self.type_names)
        taken.add(name)
        return name

    def comment(self, indent):
        text = self.pick(COMMENTS)
        return "".join("%s# %s\n" % (indent, line) if line else "%s#\n" % indent for line in text.split("\n"))

    def trailing_comment(self):
        return "  # " + self.pick(COMMENTS).split("\n")[0] if self.chance(0.3) else ""


class Schema:
    """The declarations of one file, kept for types, defaults and brands."""

    def __init__(self, writer):
        self.w = writer
        self.structs = []  # (qualified name, parameter count, simple fields [(name, type)])
        self.enums = []  # (qualified name, enumerants)
        self.interfaces = []  # (qualified name, parameter count)
        self.annotations = []  # (name, target kinds, type)
        self.consts = []  # (name, type)


class FileWriter:
    def __init__(self, writer, own, imported, rust_annotations):
        self.w = writer
        self.own = own
        self.imported = imported
        self.rust = rust_annotations
        self.lines = []

    # -- types -------------------------------------------------------------

    def known(self):
        """(prefix, schema) of this file and the one it imports."""
        return [("", self.own)] + ([("Lib.", self.imported)] if self.imported else [])

    def structs(self):
        return [(prefix + name, params, fields) for prefix, schema in self.known()
                for name, params, fields in schema.structs]

    def enums(self):
        return [(prefix + name, enumerants) for prefix, schema in self.known() for name, enumerants in schema.enums]

    def interfaces(self):
        return [(prefix + name, params) for prefix, schema in self.known() for name, params in schema.interfaces]

    def is_enum(self, type_name):
        return any(name == type_name for name, _ in self.enums())

    def struct_type(self, depth, generic_params):
        choices = self.structs()
        if not choices:
            return None
        name, params, _ = self.w.pick(choices)
        if params:
            return "%s(%s)" % (name, ", ".join(self.pointer_type(depth + 1, generic_params, builtins=False)
                                               for _ in range(params)))
        return name

    def pointer_type(self, depth, generic_params, builtins=True):
        r = self.w.r.random()
        if generic_params and r < 0.3:
            return self.w.pick(generic_params)
        if r < 0.5 or depth > 2:
            return self.w.pick(["Text", "Data"])
        if r < 0.7:
            found = self.struct_type(depth, generic_params)
            if found:
                return found
        if r < 0.8:
            choices = [i for i in self.interfaces() if i[1] == 0]
            if choices:
                return self.w.pick(choices)[0]
        if r < 0.9:
            # A list's elements may not be generic parameters.
            return "List(%s)" % self.field_type(depth + 1, [], allow_void=True, builtins=False)
        return self.w.pick(POINTER_BUILTINS) if builtins else "Text"

    def field_type(self, depth, generic_params, allow_void=True, builtins=True):
        r = self.w.r.random()
        if r < 0.45:
            t = self.w.pick(PRIMITIVES)
            return "Bool" if t == "Void" and not allow_void else t
        if r < 0.55:
            choices = self.enums()
            if choices:
                return self.w.pick(choices)[0]
        return self.pointer_type(depth, generic_params, builtins)

    # -- values ------------------------------------------------------------

    def value(self, type_name, depth=0):
        """A literal of the type, or None when the type takes none."""
        w = self.w
        if type_name == "Void":
            return "void"
        if type_name == "Bool":
            return w.pick(["true", "false"])
        if type_name in INT_RANGES:
            low, high = INT_RANGES[type_name]
            return str(w.pick([low, high, 0, 1, -1 if low < 0 else 2, w.r.randint(low, high)]))
        if type_name in ("Float32", "Float64"):
            return w.pick(["inf", "-inf", "nan", "0.0", "-0.0", "1.5", "1e30", "3.14159", "-2.5e-10",
                           "123456789.0", "-3027929.25", "38.6953125", "1059438285926254.25"])
        if type_name == "Text":
            return w.pick(['"plain"', '""', '"with \\"quotes\\" and \\\\ and \\n"', '"caf\u00e9 \u540d"',
                           '"tab\\there"', '"\\x01\\x7f"'])
        if type_name == "Data":
            return w.pick(['0x"de ad be ef"', '0x"00"', '0x"00 ff 10"'])
        for name, enumerants in self.enums():
            if name == type_name:
                return w.pick(enumerants)
        if type_name.startswith("List(") and depth < 2:
            inner = type_name[5:-1]
            items = [self.value(inner, depth + 1) for _ in range(w.r.randint(0, 3))]
            if any(item is None for item in items):
                return None
            return "[" + ", ".join(items) + "]"
        for name, params, fields in self.structs():
            if name == type_name and not params and depth < 2:
                parts = []
                for field, field_type in fields:
                    if w.chance(0.6):
                        v = self.value(field_type, depth + 1)
                        if v is not None:
                            parts.append("%s = %s" % (field, v))
                return "(" + ", ".join(parts) + ")"
        return None

    # -- annotations -------------------------------------------------------

    def uses(self, target, pointer=False, rust_name=False):
        """Annotation applications for a declaration of kind `target`."""
        w = self.w
        out = []
        if self.rust and rust_name and w.chance(0.15):
            # A raw identifier is refused: now and then, a request that fails.
            names = ['"renamed"', '"snake_case"', '"Renamed"', '"x"', '"self_"', '"a_b"', '"type"', '"_1"']
            out.append('$Rust.name(%s)' % ('"r#type"' if w.chance(0.003) else w.pick(names)))
        if self.rust and pointer and w.chance(0.2):
            out.append("$Rust.option")
        if w.chance(0.2):
            matching = [a for a in self.own.annotations if target in a[1]]
            if matching:
                name, _, annotation_type = w.pick(matching)
                value = self.value(annotation_type)
                if annotation_type == "Void":
                    out.append("$" + name)
                elif value is not None:
                    out.append("$%s(%s)" % (name, value))
        if target == "field" and w.chance(0.05):
            out.append('$Cxx.name("cxxName")')
        return (" " + " ".join(out)) if out else ""

    # -- declarations ------------------------------------------------------

    def emit(self, indent, text):
        self.lines.append(indent + text)

    def doc(self, indent):
        if self.w.chance(0.35):
            self.lines.append(self.w.comment(indent).rstrip("\n"))

    def struct(self, indent, taken, depth, scope, outer_params):
        w = self.w
        name = w.type_name(taken)
        params = []
        if w.chance(0.25) and depth < 2:
            params = [w.fresh(p, set(outer_params)) for p in w.r.sample(["T", "U", "K", "V", "Item"], w.r.randint(1, 2))]
        generic = outer_params + params
        qualified = scope + name
        fields = []
        self.doc(indent)
        header = "struct %s%s%s {" % (name, "(%s)" % ", ".join(params) if params else "",
                                      self.uses("struct", rust_name=True))
        self.emit(indent, header + w.trailing_comment())
        inner = indent + "  "
        member_names = set()
        nested_names = set()
        ordinal = [0]
        self.members(inner, member_names, ordinal, generic, fields, w.r.randint(0, 6), depth, allow_union=True)
        # Nested declarations: they see the enclosing generic parameters.
        for _ in range(w.r.randint(0, 2) if depth < 3 else 0):
            self.declaration(inner, nested_names, depth + 1, qualified + ".", generic)
        self.emit(indent, "}")
        if not generic:
            simple = [(f, t) for f, t in fields if t in PRIMITIVES or t.startswith("List(")]
            self.own.structs.append((qualified, 0, simple))
        elif params and not outer_params:
            self.own.structs.append((qualified, len(params), []))

    def members(self, indent, names, ordinal, generic, fields, count, depth, allow_union):
        w = self.w
        union_done = False
        for _ in range(count):
            r = w.r.random()
            if r < 0.12 and allow_union and not union_done and depth < 4:
                union_done = True
                self.union(indent, names, ordinal, generic, depth, named=False)
            elif r < 0.2 and depth < 4:
                self.union(indent, names, ordinal, generic, depth, named=True)
            elif r < 0.28 and depth < 4:
                group = w.member_name(names)
                self.emit(indent, "%s :group%s {" % (group, self.uses("group", rust_name=True)))
                self.members(indent + "  ", names, ordinal, generic, [], w.r.randint(1, 3), depth + 1,
                             allow_union=True)
                self.emit(indent, "}")
            else:
                self.field(indent, names, ordinal, generic, fields)

    def union(self, indent, names, ordinal, generic, depth, named):
        w = self.w
        if named:
            self.emit(indent, "%s :union%s {" % (w.member_name(names), self.uses("union", rust_name=True)))
        else:
            self.emit(indent, "union {")
        for i in range(w.r.randint(2, 4)):
            if w.chance(0.2) and depth < 3:
                group = w.member_name(names)
                self.emit(indent + "  ", "%s :group {" % group)
                self.members(indent + "    ", names, ordinal, generic, [], w.r.randint(1, 2), depth + 2,
                             allow_union=True)
                self.emit(indent + "  ", "}")
            else:
                self.field(indent + "  ", names, ordinal, generic, [])
        self.emit(indent, "}")

    def field(self, indent, names, ordinal, generic, fields):
        w = self.w
        name = w.member_name(names)
        field_type = self.field_type(0, generic)
        default = ""
        is_generic = field_type in generic or any(p in field_type for p in generic)
        if not is_generic and w.chance(0.4) and field_type not in POINTER_BUILTINS:
            value = self.value(field_type)
            if value is not None and field_type != "Void":
                default = " = " + value
        # $Rust.option is for pointers other than interfaces; on others it
        # is refused, now and then.
        interface = any(field_type == name or field_type.startswith(name + "(") for name, _ in self.interfaces())
        pointer = field_type not in PRIMITIVES[:12] and not self.is_enum(field_type)
        pointer = pointer and (not interface or w.chance(0.05))
        self.doc(indent) if w.chance(0.2) else None
        self.emit(indent, "%s @%d :%s%s%s;%s" % (name, ordinal[0], field_type, default,
                                                 self.uses("field", pointer=pointer, rust_name=True),
                                                 w.trailing_comment()))
        ordinal[0] += 1
        fields.append((name, field_type))

    def enum(self, indent, taken, scope, outer_params):
        w = self.w
        name = w.type_name(taken)
        self.doc(indent)
        self.emit(indent, "enum %s%s {" % (name, self.uses("enum", rust_name=True)))
        enumerants = []
        names = set()
        for i in range(w.r.randint(1, 6)):
            enumerant = w.member_name(names)
            enumerants.append(enumerant)
            self.emit(indent + "  ", "%s @%d%s;%s" % (enumerant, i, self.uses("enumerant", rust_name=True),
                                                     w.trailing_comment()))
        self.emit(indent, "}")
        if not outer_params:
            self.own.enums.append((scope + name, enumerants))

    def parameter_list(self, generic):
        w = self.w
        names = set()
        parts = []
        for _ in range(w.r.randint(0, 3)):
            parameter_type = self.field_type(0, generic)
            default = ""
            if parameter_type in PRIMITIVES[1:12] and w.chance(0.2):
                default = " = " + self.value(parameter_type)
            parts.append("%s :%s%s%s" % (w.member_name(names), parameter_type, default, self.uses("param")))
        return "(" + ", ".join(parts) + ")"

    def interface(self, indent, taken, depth, scope, outer_params):
        w = self.w
        name = w.type_name(taken)
        params = []
        if w.chance(0.2) and depth < 2:
            params = [w.fresh(p, set(outer_params)) for p in w.r.sample(["T", "U", "V"], w.r.randint(1, 2))]
        generic = outer_params + params
        supers = self.interfaces()
        extends = ""
        if supers and w.chance(0.4):
            chosen = w.r.sample(supers, min(len(supers), w.r.randint(1, 2)))
            names = []
            for super_name, super_params in chosen:
                if super_params:
                    super_name += "(%s)" % ", ".join(self.pointer_type(1, generic, builtins=False)
                                                     for _ in range(super_params))
                names.append(super_name)
            extends = " extends(%s)" % ", ".join(names)
        self.doc(indent)
        self.emit(indent, "interface %s%s%s%s {" % (name, "(%s)" % ", ".join(params) if params else "", extends,
                                                   self.uses("interface", rust_name=True)))
        method_names = set()
        for i in range(w.r.randint(0, 4)):
            method = w.member_name(method_names)
            implicit = ""
            method_generic = list(generic)
            if w.chance(0.15):
                implicit_params = [w.fresh("M", set(generic))]
                implicit = "[%s] " % ", ".join(implicit_params)
                method_generic += implicit_params
            arguments = self.parameter_list(method_generic)
            r = w.r.random()
            if r < 0.15:
                results = "stream"
            elif r < 0.3:
                results = "()"
            elif r < 0.45:
                found = self.struct_type(1, method_generic)
                results = found or "()"
                if found and w.chance(0.5):
                    arguments = found
            else:
                results = self.parameter_list(method_generic)
            if implicit and arguments.startswith("(") and len(arguments) > 2 and w.chance(0.5):
                arguments = arguments[:-1] + ", m :%s)" % method_generic[-1]
            self.doc(indent + "  ") if w.chance(0.2) else None
            self.emit(indent + "  ", "%s @%d %s%s -> %s%s;%s" % (method, i, implicit, arguments, results,
                                                             self.uses("method", rust_name=True),
                                                             w.trailing_comment()))
        nested = set()
        for _ in range(w.r.randint(0, 1) if depth < 3 else 0):
            self.declaration(indent + "  ", nested, depth + 1, scope + name + ".", generic)
        self.emit(indent, "}")
        if not outer_params:
            self.own.interfaces.append((scope + name, len(params)))

    def const(self, indent, taken):
        w = self.w
        name = w.fresh(w.pick(["const", "value", "default", "max", "self", "type", "pi", "empty", "fooBar",
                               "e", "nan", "limit"]) + "C", taken)
        for _ in range(10):
            const_type = self.field_type(0, [], allow_void=True)
            value = self.value(const_type)
            if value is not None:
                break
        else:
            const_type, value = "Text", '"fallback"'
        self.doc(indent)
        self.emit(indent, "const %s :%s = %s%s;" % (name, const_type, value, self.uses("const", rust_name=True)))
        self.own.consts.append((name, const_type))

    def annotation(self, indent, taken, scope):
        w = self.w
        name = w.fresh(w.pick(["tag", "label", "meta", "deprecated", "type", "self"]) + "Ann", w.annotation_names)
        taken.add(name)
        kinds = ["file", "struct", "field", "enum", "enumerant", "interface", "method", "param", "const",
                 "annotation", "union", "group"]
        targets = w.r.sample(kinds, w.r.randint(1, 4)) if w.chance(0.7) else ["*"]
        annotation_type = w.pick(["Void", "Text", "UInt32", "Bool", "Float64", "List(Text)", "Data"])
        self.doc(indent)
        self.emit(indent, "annotation %s(%s) :%s;" % (name, ", ".join(targets), annotation_type))
        self.own.annotations.append((scope + name, kinds if targets == ["*"] else targets, annotation_type))

    def alias(self, indent, taken):
        choices = [s[0] for s in self.structs() if s[1] == 0] + [e[0] for e in self.enums()]
        if not choices:
            return
        self.emit(indent, "using %s = %s;" % (self.w.type_name(taken), self.w.pick(choices)))

    def declaration(self, indent, taken, depth, scope, outer_params):
        r = self.w.r.random()
        if r < 0.4:
            self.struct(indent, taken, depth, scope, outer_params)
        elif r < 0.55:
            self.enum(indent, taken, scope, outer_params)
        elif r < 0.72:
            self.interface(indent, taken, depth, scope, outer_params)
        elif r < 0.84 and not outer_params:
            self.const(indent, taken)
        elif r < 0.94:
            self.annotation(indent, taken, scope)
        else:
            self.alias(indent, taken)

    def file(self, declarations, imports_lib):
        w = self.w
        if w.chance(0.5):
            self.lines.append(w.comment("").rstrip("\n"))
        self.emit("", w.file_id() + ";")
        if self.rust:
            self.emit("", 'using Rust = import "/rust.capnp";')
        self.emit("", 'using Cxx = import "/capnp/c++.capnp";')
        if imports_lib:
            self.emit("", 'using Lib = import "lib.capnp";')
        if w.chance(0.3):
            self.emit("", '$Cxx.namespace("fuzz::%s");' % w.pick(["a", "b::c", "self_"]))
        if self.rust and w.chance(0.25):
            self.emit("", '$Rust.parentModule(%s);' % w.pick(['"generated"', '"a::b"', '"r#type"', '"self_::x"',
                                                              '"crate_"', '"deep::er::still"']))
        taken = set()
        for _ in range(declarations):
            self.declaration("", taken, 0, "", [])
        return "\n".join(self.lines) + "\n"


def main():
    seed = int(sys.argv[1])
    directory = sys.argv[2]
    writer = Writer(seed)
    rust = writer.chance(0.8)
    lib = Schema(writer)
    lib_text = FileWriter(writer, lib, None, rust).file(writer.r.randint(1, 4), False)
    main_schema = Schema(writer)
    size = writer.pick([2, 3, 4, 5, 6, 8, 12])
    main_text = FileWriter(writer, main_schema, lib, rust).file(size, True)
    with open(os.path.join(directory, "lib.capnp"), "w", encoding="utf-8") as f:
        f.write(lib_text)
    with open(os.path.join(directory, "main.capnp"), "w", encoding="utf-8") as f:
        f.write(main_text)
    files = ["main.capnp"] + (["lib.capnp"] if writer.chance(0.3) else [])
    print(" ".join(os.path.join(directory, f) for f in files))


if __name__ == "__main__":
    main()
