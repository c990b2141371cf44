// Where one run's files go, decided before anything is written: a module per
// requested schema file, the include file, the stored request and the
// depfile. Every name a request gives is checked here first, so a run that
// would write outside the output directory, or write two things to one
// place, stops before it creates a directory or a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generator/request/schema.h"

namespace velmic {

class CodeGenerationCommand;
class GeneratorContext;

struct PlannedModule {
  uint64_t file_id = 0;
  // The schema file's name as the request gives it, checked.
  std::string_view file_name;
  // Where the module is written; its directory is path[0, parent_length).
  std::string path;
  size_t parent_length = 0;
  // The name the file's own declarations are generated under: the file's
  // stem with "-" written as "_".
  std::string file_node_name;
};

struct OutputPlan {
  // In request order; a file requested twice under the same name comes once.
  std::vector<PlannedModule> modules;
  // The include file's path, when one is asked for.
  std::optional<std::string> include_path;
};

// Raises, naming it, unless the include file's name is a relative path
// below the output directory, as the modules' are.
void check_include_file_name(const std::filesystem::path& name);

// Raises, naming the file, when a requested schema file name is not UTF-8,
// holds a control character, is absolute or has a ".." component.
void check_requested_file_names(CodeGeneratorRequest::Reader request);

// Plans the outputs of `ctx`'s request, whose file names have been checked.
// Raises, naming the files involved, when two requested files would write
// the same module file or define the same Rust module (names that are one
// identifier to Rust, such as the composed and decomposed forms of "é",
// count as the same); when one file is requested under two names; and when
// the include file, the stored request or the depfile would replace a module
// or each other.
OutputPlan plan_outputs(const CodeGenerationCommand& command, const GeneratorContext& ctx);

}  // namespace velmic
