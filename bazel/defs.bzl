"""The velmic Bazel rules.

In WORKSPACE:

    local_repository(name = "velmic_rules", path = "/path/to/velmic/bazel")
    load("@velmic_rules//:defs.bzl", "velmic_tools")
    velmic_tools(name = "velmic_tools")

In a BUILD file:

    load("@velmic_rules//:defs.bzl", "capnp_library", "velmic_rust_srcs")
"""

load(":capnp_library.bzl", _CapnpInfo = "CapnpInfo", _capnp_library = "capnp_library")
load(":repositories.bzl", _velmic_tools = "velmic_tools")
load(":velmic_rust.bzl", _velmic_rust_srcs = "velmic_rust_srcs")

CapnpInfo = _CapnpInfo
capnp_library = _capnp_library
velmic_rust_srcs = _velmic_rust_srcs
velmic_tools = _velmic_tools
