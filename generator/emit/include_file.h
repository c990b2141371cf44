// The include file: Rust that declares every generated module at the path
// its code names it by, so that a crate brings them all in with one include!
// at its root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "generator/model/context.h"
#include "generator/text/text.h"

namespace velmic {

// A generated module: its requested file's node, and its module file as the
// include file names it, relative to the include file's directory.
struct IncludedModule {
  uint64_t file_id = 0;
  std::string path;
};

// The header, then one `pub mod` block for each segment of the modules'
// paths below the crate root, sorted by name, a block for each segment
// once: a file's module includes its module file, and a path that other
// paths go through holds their blocks. Raises when two different module
// files would be one module.
FormattedText generate_include_file(const GeneratorContext& ctx, const std::vector<IncludedModule>& modules);

}  // namespace velmic
