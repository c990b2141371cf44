// The code generation run, shared with the driver, the tests and the fuzz
// targets: read the request, check it, plan the outputs, generate and write.
#pragma once

#include <velmic/code_generation_command.h>

#include <filesystem>
#include <vector>

#include "generator/request/schema_file_names.h"

namespace velmic {

// CodeGenerationCommand::run, or check when `changed` is set, which also
// fills `names` when it is set.
Status generate_files(const CodeGenerationCommand& command, int fd, std::vector<std::filesystem::path>* changed,
                      SchemaFileNames* names);

}  // namespace velmic
