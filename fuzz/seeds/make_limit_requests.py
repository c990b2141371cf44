#!/usr/bin/env python3
"""Writes seed requests for limits and kinds that compiled schemas never reach.

    make_limit_requests.py DIR

Writes into DIR requests in capnp's text format (NAME-1.txt to NAME-3.txt), which
`capnp convert text:binary` turns into requests:

- deep-scopes.txt: structs nested 257 levels deep, one more than a request
  may nest; short names keep it under the fuzz targets' 40 KiB inputs.
- interface-constant.txt: a constant of a kind the schema compiler refuses
  and velmic does not implement.

- superclass-fan.txt: an interface that would have more than 65,536
  superclasses, padded to be read that far within the reader's limit.
- output-budget.txt: 54,240 superclasses, the deepest with a 401-character
  name, whose text would be more than 256 times the size of the request.
"""
import os
import sys

FILE_ID = 0xD5B4B8E2C3A1F00D


def struct_node(node_id, scope_id, name, nested):
    nested_text = ", ".join(f'(name = "{n}", id = {i})' for n, i in nested)
    return (f'(id = {node_id}, displayName = "d.capnp:{name}", displayNamePrefixLength = 8, '
            f'scopeId = {scope_id}, nestedNodes = [{nested_text}], '
            f'struct = (dataWordCount = 0, pointerCount = 0, preferredListEncoding = inlineComposite))')


def file_node(nested):
    nested_text = ", ".join(f'(name = "{n}", id = {i})' for n, i in nested)
    return f'(id = {FILE_ID}, displayName = "d.capnp", displayNamePrefixLength = 0, nestedNodes = [{nested_text}], file = void)'


def request(nodes, source_info=""):
    return (f'(nodes = [{", ".join(nodes)}], '
            f'requestedFiles = [(id = {FILE_ID}, filename = "d.capnp", imports = [])], '
            f'capnpVersion = (major = 0, minor = 9, micro = 2)'
            + (f', sourceInfo = [{source_info}]' if source_info else '') + ')\n')


def deep_scopes(levels=257):
    ids = [FILE_ID + 1 + k for k in range(levels)]
    nodes = [file_node([("S", ids[0])])]
    for k, node_id in enumerate(ids):
        parent = FILE_ID if k == 0 else ids[k - 1]
        nested = [("S", ids[k + 1])] if k + 1 < levels else []
        nodes.append(struct_node(node_id, parent, "S", nested))
    return request(nodes)


def constant(type_text, value_text):
    interface_id = FILE_ID + 1
    const_id = FILE_ID + 2
    nodes = [
        file_node([("I", interface_id), ("c", const_id)]),
        f'(id = {interface_id}, displayName = "d.capnp:I", displayNamePrefixLength = 8, scopeId = {FILE_ID}, '
        f'interface = (methods = [], superclasses = []))',
        f'(id = {const_id}, displayName = "d.capnp:c", displayNamePrefixLength = 8, scopeId = {FILE_ID}, '
        f'const = (type = {type_text}, value = {value_text}))',
    ]
    return request(nodes)


def superclass_fan(fan_out, last_name, levels=4, padding=34000):
    """Interfaces each extending the next one `fan_out` times over, four
    deep: with 16, the first would list 16 + 256 + 4,096 + 65,536
    superclasses. A doc comment that only pads lets the request be read that
    far."""
    ids = [FILE_ID + 1 + k for k in range(levels + 1)]
    names = [f"I{k}" for k in range(levels)] + [last_name]
    nodes = [file_node(list(zip(names, ids)))]
    for k, node_id in enumerate(ids):
        supers = ", ".join(f"(id = {ids[k + 1]})" for _ in range(fan_out)) if k < levels else ""
        nodes.append(f'(id = {node_id}, displayName = "d.capnp:{names[k]}", displayNamePrefixLength = 8, '
                     f'scopeId = {FILE_ID}, interface = (methods = [], superclasses = [{supers}]))')
    return request(nodes, f'(id = {FILE_ID}, docComment = "{"x" * padding}")')


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "deep-scopes.txt": deep_scopes(),
        "superclass-fan.txt": superclass_fan(16, "I4"),
        "output-budget.txt": superclass_fan(15, "L" + "x" * 400),
        "interface-constant.txt": constant(f"(interface = (typeId = {FILE_ID + 1}))", "(interface = void)"),
    }
    # The fuzz harness picks an input's settings by its hash, and some
    # settings fail before generation: each request comes in three variants
    # that differ only in the version they claim.
    for name, text in files.items():
        for variant in range(3):
            stem, extension = os.path.splitext(name)
            varied = text.replace("micro = 2", f"micro = {2 + variant}")
            with open(os.path.join(out, f"{stem}-{variant + 1}{extension}"), "w") as f:
                f.write(varied)


if __name__ == "__main__":
    main()
