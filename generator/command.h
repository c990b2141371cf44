// Internals of the code generation command shared with the context, the
// tests and the fuzz targets.
#pragma once

#include <capnp/message.h>
#include <velmic/code_generation_command.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace velmic {

// The reading options for a request of `message_words` words. Generation
// reads a real request fewer than five times over; the traversal limit
// allows 64 times, so that a small request whose pointers all alias one
// target, or that lists empty structs by the million, fails quickly instead
// of costing gigabytes, while a large valid request is never cut short.
capnp::ReaderOptions request_reader_options(size_t message_words);

// The file stem by Rust's path rules: "a.b.capnp" -> "a.b", ".bashrc" ->
// ".bashrc"; a path without a file name ("", "..", "/") raises
// "file has no stem: {path:?}".
std::string path_to_stem_string(const std::filesystem::path& path);

}  // namespace velmic
