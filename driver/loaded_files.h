// The schema files a run of the compiler read, found on disk again from the
// names its request gives them: the inputs a build must watch.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "generator/request/schema_file_names.h"

namespace velmic {

// How the compiler was told to find the files.
struct SchemaSearch {
  // Absolute: what the relative paths here and in the result are relative to.
  std::filesystem::path current_directory;
  // The files it was given, in order.
  std::vector<std::filesystem::path> files;
  // Where it looked for imports written "/name", in order: the import path,
  // then the standard import directories unless they were turned off.
  std::vector<std::filesystem::path> import_path;
};

// Where capnp looks for "/name" imports after the import path.
std::span<const std::filesystem::path> standard_import_directories();

// The files behind `names`, those of a request compiled as `search` says: the
// given files first, in order, as given; then the files they import, directly
// or through other imports, and the files any of them embeds, sorted by path.
// Imports and embeds are read from the schema files and found as the compiler
// finds them: "/name" on the import path, any other name beside the file that
// names it; so a path is relative when the given path or import directory it
// starts from is. The compiler reads every import of a given file, but of
// another only those it needs, so such an import counts when the request has
// the file it names; an embed always counts, since the request does not tell
// which ones were read. A file the compiler loaded on its own is found by its
// name, relative to a given file's directory or the import path; when several
// fit, the file that declares its id, or else the one the compiler searched
// first. Each file comes once, and none that lies in `output_directory`.
std::vector<std::filesystem::path> loaded_file_paths(const SchemaSearch& search, const SchemaFileNames& names,
                                                     const std::filesystem::path& output_directory);

}  // namespace velmic
