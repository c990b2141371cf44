// The names a request gives the schema files the compiler loaded, for
// finding them on disk again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "generator/request/schema.h"

namespace velmic {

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

// The names of the requested files and their imports, and of every file node.
SchemaFileNames schema_file_names(CodeGeneratorRequest::Reader request);

}  // namespace velmic
