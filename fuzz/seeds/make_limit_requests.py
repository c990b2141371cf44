#!/usr/bin/env python3
"""Writes seed requests for limits and kinds that compiled schemas never reach.

    make_limit_requests.py DIR

Writes into DIR requests in capnp's text format (NAME.txt), which
`capnp convert text:binary` turns into requests:

- deep-scopes.txt: structs nested 257 levels deep, one more than a request
  may nest; short names keep it under the fuzz targets' 40 KiB inputs.
- interface-constant.txt: a constant of a kind the schema compiler refuses
  and velmic does not implement.

The output budget (256 times the request and 4 MiB) and more than 65,536
superclasses need requests larger than those inputs; the tests build them.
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


def request(nodes):
    return (f'(nodes = [{", ".join(nodes)}], '
            f'requestedFiles = [(id = {FILE_ID}, filename = "d.capnp", imports = [])], '
            f'capnpVersion = (major = 0, minor = 9, micro = 2))\n')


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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "deep-scopes.txt": deep_scopes(),
        "interface-constant.txt": constant(f"(interface = (typeId = {FILE_ID + 1}))", "(interface = void)"),
    }
    for name, text in files.items():
        with open(os.path.join(out, name), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
