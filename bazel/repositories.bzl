"""velmic_tools: the installed velmic and capnp as the tools of velmic_rust_srcs.

The repository links the two programs and the schemas capnp would find in its
standard import directories (<capnp's prefix>/include/capnp), with velmic's
rust.capnp (<velmic's prefix>/share/velmic/rust.capnp) beside them, so that an
action declares them all as inputs and names them by paths inside the
execution root. Each program's bytes are part of every action's cache key;
the shared libraries they load are not, so machines that share a cache must
have the same Cap'n Proto installed.
"""

_BUILD = """\
load("{capnp_library}", "capnp_standard_library")

package(default_visibility = ["//visibility:public"])

exports_files(["bin/velmic", "bin/capnp"])

alias(name = "velmic", actual = "bin/velmic")

alias(name = "capnp", actual = "bin/capnp")

capnp_standard_library(
    name = "standard_schemas",
    srcs = glob(["include/**/*.capnp"]),
    src_prefix = "include",
)
"""

# The program `attribute` names, else the one $`variable` names, else
# `name` from PATH.
def _program(rctx, attribute, variable, name):
    chosen = attribute or rctx.os.environ.get(variable, "")
    if chosen:
        path = rctx.path(chosen)
    else:
        path = rctx.which(name)
        if path == None:
            fail("velmic_tools: {} is not on PATH; install it, or set {} or the attribute {}".format(
                name,
                variable,
                name,
            ))
    if not path.exists:
        fail("velmic_tools: {} does not exist".format(path))
    return path

def _velmic_tools_impl(rctx):
    velmic = _program(rctx, rctx.attr.velmic, "VELMIC", "velmic")
    capnp = _program(rctx, rctx.attr.capnp, "CAPNP", "capnp")
    rctx.symlink(velmic, "bin/velmic")
    rctx.symlink(capnp, "bin/capnp")

    standard = rctx.path(rctx.attr.capnp_include or str(capnp.realpath.dirname.dirname) + "/include")
    if not standard.get_child("capnp").exists:
        fail("velmic_tools: capnp's standard schemas are not in {}/capnp; set capnp_include".format(standard))
    rctx.symlink(standard.get_child("capnp"), "include/capnp")

    rust = rctx.path(rctx.attr.rust_capnp or str(velmic.realpath.dirname.dirname) + "/share/velmic/rust.capnp")
    if rust.exists:
        rctx.symlink(rust, "include/rust.capnp")
    elif rctx.attr.rust_capnp:
        fail("velmic_tools: {} does not exist".format(rust))

    rctx.file("WORKSPACE", "workspace(name = \"{}\")\n".format(rctx.name))
    rctx.file("BUILD.bazel", _BUILD.format(capnp_library = str(Label("//:capnp_library.bzl"))))

velmic_tools = repository_rule(
    implementation = _velmic_tools_impl,
    doc = "The installed velmic and capnp, capnp's standard schemas and velmic's rust.capnp.",
    attrs = {
        "velmic": attr.string(doc = "The velmic program (default: $VELMIC, else velmic from PATH)."),
        "capnp": attr.string(doc = "The capnp program (default: $CAPNP, else capnp from PATH)."),
        "capnp_include": attr.string(
            doc = "The directory holding capnp/*.capnp (default: include/ beside capnp's bin/).",
        ),
        "rust_capnp": attr.string(
            doc = "velmic's rust.capnp (default: share/velmic/rust.capnp beside velmic's bin/).",
        ),
    },
    environ = ["VELMIC", "CAPNP", "PATH"],
    local = True,
)
