// The code generation run, shared with the driver, the tests and the fuzz
// targets: read the request, check it, plan the outputs, generate and write.
#pragma once

#include <velmic/code_generation_command.h>

#include <filesystem>
#include <string>
#include <vector>

#include "generator/request/schema_file_names.h"

namespace velmic {

// CodeGenerationCommand::run, or check when `changed` is set, which also
// fills `names` when it is set, and `outputs`, when it is set, with the
// paths of every module and the include file, written or not: the targets
// of a depfile. The depfile itself is the caller's to write, once it knows
// the run's inputs; its path is only checked here, before anything is
// written. A run that succeeds appends its warnings to `warnings`, or
// without it writes them to standard error (report_warnings).
Status generate_files(const CodeGenerationCommand& command, int fd, std::vector<std::filesystem::path>* changed,
                      SchemaFileNames* names, std::vector<std::filesystem::path>* outputs = nullptr,
                      std::vector<std::string>* warnings = nullptr);

// Appends `found` to `warnings`, or without it writes each to standard
// error as a line "velmic: warning: {}".
void report_warnings(std::vector<std::string> found, std::vector<std::string>* warnings);

}  // namespace velmic
