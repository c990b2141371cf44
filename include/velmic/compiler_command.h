// CompilerCommand: runs the Cap'n Proto schema compiler and hands its output,
// one CodeGeneratorRequest, to the code generation command.
#pragma once

#include <velmic/error.h>
#include <velmic/generation_settings.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmic {

// The generation settings (default_parent_module, crates_provide_map,
// include_file, doc_comments, jobs, raw_code_generator_request_path,
// depfile) come from GenerationSetters. Under a jobserver, as in a Cargo
// build script or a make recipe, generation uses its own thread and one more
// for each token it can take at once, up to `jobs`, and gives the tokens
// back when it ends; under Cargo without a jobserver it uses one thread. The
// depfile's prerequisites are the files run(&inputs) gives.
class CompilerCommand : public GenerationSetters<CompilerCommand> {
 public:
  CompilerCommand() = default;

  // Schema files to compile, in order.
  CompilerCommand& file(std::filesystem::path path);
  // One "--src-prefix=" argument each.
  CompilerCommand& src_prefix(std::filesystem::path prefix);
  // One "--import-path=" argument each.
  CompilerCommand& import_path(std::filesystem::path dir);
  // Adds "--no-standard-import".
  CompilerCommand& no_standard_import();
  // The program to run instead of "capnp" from the search path.
  CompilerCommand& capnp_executable(std::filesystem::path path);
  // Where to write the modules instead of $OUT_DIR.
  CompilerCommand& output_path(std::filesystem::path dir);

  // With `inputs` set, a run that succeeds fills it with the schema files the
  // compiler read, as found on disk: the files given, in order, then the
  // files they import, directly or not, and the files any of them embeds,
  // sorted; each once, none under the output directory. A file stays
  // relative to the current directory when the directory it was found in
  // was given as a relative path. `warnings` receives the run's warnings,
  // as CodeGenerationCommand::run's does.
  Status run(std::vector<std::filesystem::path>* inputs = nullptr, std::vector<std::string>* warnings = nullptr) const;
  // Compiles and generates as run does but writes nothing (see
  // CodeGenerationCommand::check): `changed` receives the paths of the
  // modules whose file is missing or holds other text.
  Status check(std::vector<std::filesystem::path>& changed, std::vector<std::string>* warnings = nullptr) const;

 private:
  Status execute(std::vector<std::filesystem::path>* changed, std::vector<std::filesystem::path>* inputs,
                 std::vector<std::string>* warnings) const;

  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> src_prefixes_;
  std::vector<std::filesystem::path> import_paths_;
  bool no_standard_import_ = false;
  std::optional<std::filesystem::path> executable_;
  std::optional<std::filesystem::path> output_path_;
};

}  // namespace velmic
