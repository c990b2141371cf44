// Internals of the code generation command shared with the context, the
// tests and the fuzz targets.
#pragma once

#include <capnp/message.h>
#include <velmic/code_generation_command.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmic {

// How many levels of pointers a request may nest. Every level of a generic
// type's arguments costs six (brand, scope list, scope, binding list,
// binding, type), so this takes generics 127 levels deep, far beyond what a
// person writes; the reader's default of 64 stopped at nine. The message
// reader and the type mapping recurse once per level or less: a type of
// lists nested this deep, the costliest, inside 255 levels of nested
// structs takes 0.7 MiB of stack, 4.8 MiB with the sanitizers, of the
// default 8 MiB.
inline constexpr unsigned REQUEST_NESTING_LIMIT = 768;
// Generation may read a request this many times over (plus some slack).
inline constexpr uint64_t REQUEST_READS_PER_WORD = 64;

// The reading options for a request of `message_words` words. Generation
// reads a real request fewer than five times over; the traversal limit
// allows 64 times, so that a small request whose pointers all alias one
// target, or that lists empty structs by the million, fails quickly instead
// of costing gigabytes, while a large valid request is never cut short.
capnp::ReaderOptions request_reader_options(size_t message_words);

// The names a request gives the schema files the compiler loaded, for
// finding them on disk again.
struct SchemaFileNames {
  struct File {
    uint64_t id = 0;
    // As the request has it: a file's name relative to the directory the
    // compiler loaded it from; an import's as written, "/x.capnp" for one
    // searched on the import path, otherwise relative to the importing file.
    std::string name;
  };
  struct Requested {
    File file;
    std::vector<File> imports;
  };
  // In request order.
  std::vector<Requested> requested;
  // Every file node, in request order. A file imported but not used has
  // none: the compiler reads it only for its id.
  std::vector<File> files;
};

// CodeGenerationCommand::run, or check when `changed` is set, which also
// fills `names` when it is set.
Status generate_files(const CodeGenerationCommand& command, int fd, std::vector<std::filesystem::path>* changed,
                      SchemaFileNames* names);

}  // namespace velmic
