"""capnp_library: Cap'n Proto schemas and what a rule that compiles them needs.

A library names its schema files, the libraries whose schemas they import and
the files they embed. It runs nothing; it hands on, in CapnpInfo, everything
a compiling rule must declare and put on the compiler's command line.
"""

CapnpInfo = provider(
    doc = "Cap'n Proto schemas of a library and of every library it depends on.",
    fields = {
        "srcs": "list of (File, import root) structs: the library's own schema files",
        "transitive_srcs": "depset of the schema files of the library and its deps",
        "transitive_embeds": "depset of the files the schemas of the library and its deps embed",
        "transitive_import_roots": "depset of the directories imports written \"/name\" are found in",
    },
)

def _join(*parts):
    return "/".join([part.strip("/") for part in parts if part.strip("/")])

# The directory an import of `file` is written relative to: `src_prefix` is
# relative to the package, or to the repository's root when it starts with
# "/". A generated file's root is the same directory under the output root.
def _import_root(ctx, file):
    prefix = ctx.attr.src_prefix
    directory = _join(prefix) if prefix.startswith("/") else _join(ctx.label.package, prefix)
    root = _join(file.root.path, ctx.label.workspace_root, directory)
    if root and not file.path.startswith(root + "/"):
        fail("{} does not lie in the src_prefix directory {}".format(file.path, root))
    return root

def _capnp_library_impl(ctx):
    srcs = [struct(file = file, import_root = _import_root(ctx, file)) for file in ctx.files.srcs]
    deps = [dep[CapnpInfo] for dep in ctx.attr.deps]
    roots = []
    for src in srcs:
        if src.import_root not in roots:
            roots.append(src.import_root)
    return [
        CapnpInfo(
            srcs = srcs,
            transitive_srcs = depset(ctx.files.srcs, transitive = [dep.transitive_srcs for dep in deps]),
            transitive_embeds = depset(ctx.files.embeds, transitive = [dep.transitive_embeds for dep in deps]),
            transitive_import_roots = depset(
                roots,
                transitive = [dep.transitive_import_roots for dep in deps],
                order = "preorder",
            ),
        ),
        DefaultInfo(files = depset(ctx.files.srcs)),
    ]

capnp_library = rule(
    implementation = _capnp_library_impl,
    doc = "Cap'n Proto schema files, the libraries they import and the files they embed.",
    attrs = {
        "srcs": attr.label_list(allow_files = [".capnp"], doc = "The library's schema files."),
        "deps": attr.label_list(providers = [CapnpInfo], doc = "The capnp_library targets whose schemas these import."),
        "embeds": attr.label_list(allow_files = True, doc = "The files the schemas embed."),
        "src_prefix": attr.string(
            doc = "The directory the schemas are imported from (\"/dir/name.capnp\") and named " +
                  "relative to, which places their modules: relative to the package, or to the " +
                  "repository's root when it starts with \"/\". Default: the package.",
        ),
    },
    provides = [CapnpInfo],
)
