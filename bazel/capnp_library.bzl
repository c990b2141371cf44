"""capnp_library: Cap'n Proto schemas and what a rule that compiles them needs.

A library names its schema files, the libraries whose schemas they import and
the files they embed, and hands on, in CapnpInfo, everything a compiling rule
must declare and put on the compiler's command line. It compiles its own
schemas once (`capnp compile --no-standard-import`) with nothing but its deps'
files and capnp's standard schemas as inputs, so that in the sandbox a schema
that imports a file its library's deps do not declare fails, even when a rule
that compiles it together with that file's library would not.
"""

CapnpInfo = provider(
    doc = "Cap'n Proto schemas of a library and of every library it depends on.",
    fields = {
        "srcs": "list of (File, import root) structs: the library's own schema files",
        "transitive_srcs": "depset of the schema files of the library and its deps",
        "transitive_embeds": "depset of the files the schemas of the library and its deps embed",
        "transitive_import_roots": "depset of the directories imports written \"/name\" are found in",
        "transitive_requests": "depset of the compiled requests of the library and its deps, each " +
                               "compiled with its own library's inputs only",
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

# An import root or source prefix on a command line: "." for the execution root.
def root_option(root):
    return root or "."

# A program an action runs, built for the machine that runs it.
def tool(default):
    return attr.label(default = default, executable = True, cfg = "exec", allow_files = True)

# The library's CapnpInfo; `compile`, when given, makes the actions that
# compile the library and returns their requests.
def _library_info(ctx, compile = None):
    srcs = [struct(file = file, import_root = _import_root(ctx, file)) for file in ctx.files.srcs]
    deps = [dep[CapnpInfo] for dep in ctx.attr.deps]
    roots = []
    for src in srcs:
        if src.import_root not in roots:
            roots.append(src.import_root)
    transitive = struct(
        srcs = depset(ctx.files.srcs, transitive = [dep.transitive_srcs for dep in deps]),
        embeds = depset(ctx.files.embeds, transitive = [dep.transitive_embeds for dep in deps]),
        import_roots = depset(
            roots,
            transitive = [dep.transitive_import_roots for dep in deps],
            order = "preorder",
        ),
    )
    requests = compile(ctx, srcs, transitive) if compile and srcs else []
    return CapnpInfo(
        srcs = srcs,
        transitive_srcs = transitive.srcs,
        transitive_embeds = transitive.embeds,
        transitive_import_roots = transitive.import_roots,
        transitive_requests = depset(requests, transitive = [dep.transitive_requests for dep in deps]),
    )

# Compiles the library's own schemas with its deps' files and capnp's
# standard schemas as the only inputs; the request is the action's output.
def _compile(ctx, srcs, transitive):
    standard = ctx.attr.standard_schemas[CapnpInfo]
    request = ctx.actions.declare_file(ctx.label.name + ".capnp_request")
    args = ctx.actions.args()
    args.add(request)
    args.add(ctx.executable.capnp)
    args.add_all(["compile", "-o-", "--no-standard-import"])
    args.add_all(
        depset(transitive = [transitive.import_roots, standard.transitive_import_roots], order = "preorder"),
        format_each = "--import-path=%s",
        map_each = root_option,
    )
    args.add_all([src.import_root for src in srcs], format_each = "--src-prefix=%s", map_each = root_option)
    args.add_all([src.file for src in srcs])
    ctx.actions.run(
        executable = ctx.executable._compile_wrapper,
        arguments = [args],
        inputs = depset(transitive = [transitive.srcs, transitive.embeds, standard.transitive_srcs]),
        tools = [ctx.executable.capnp],
        outputs = [request],
        mnemonic = "CapnpCompile",
        progress_message = "Compiling the Cap'n Proto schemas of {}".format(ctx.label),
        use_default_shell_env = False,
        env = {},
    )
    return [request]

def _capnp_library_impl(ctx):
    info = _library_info(ctx, _compile)
    return [
        info,
        DefaultInfo(files = depset(ctx.files.srcs)),
        OutputGroupInfo(capnp_request = info.transitive_requests),
    ]

def _capnp_standard_library_impl(ctx):
    return [_library_info(ctx), DefaultInfo(files = depset(ctx.files.srcs))]

_ATTRS = {
    "srcs": attr.label_list(allow_files = [".capnp"], doc = "The library's schema files."),
    "deps": attr.label_list(providers = [CapnpInfo], doc = "The capnp_library targets whose schemas these import."),
    "embeds": attr.label_list(allow_files = True, doc = "The files the schemas embed."),
    "src_prefix": attr.string(
        doc = "The directory the schemas are imported from (\"/dir/name.capnp\") and named " +
              "relative to, which places their modules: relative to the package, or to the " +
              "repository's root when it starts with \"/\". Default: the package.",
    ),
}

# The schemas capnp would find in its standard import directories: the
# library every compile uses, so it compiles nothing itself.
capnp_standard_library = rule(
    implementation = _capnp_standard_library_impl,
    attrs = _ATTRS,
    provides = [CapnpInfo],
)

# The capnp program and the standard schemas, for every rule that compiles.
COMPILE_ATTRS = {
    "capnp": tool("@velmic_tools//:capnp"),
    "standard_schemas": attr.label(
        default = "@velmic_tools//:standard_schemas",
        providers = [CapnpInfo],
        doc = "The schemas capnp would find in its standard import directories, and rust.capnp.",
    ),
}

capnp_library = rule(
    implementation = _capnp_library_impl,
    doc = "Cap'n Proto schema files, the libraries they import and the files they embed.",
    attrs = dict(_ATTRS, _compile_wrapper = tool(Label("//:capnp_compile.sh")), **COMPILE_ATTRS),
    provides = [CapnpInfo],
)
