// CompilerCommand: runs the Cap'n Proto schema compiler and hands its output,
// one CodeGeneratorRequest, to the code generation command.
#pragma once

#include <velmic/error.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmic {

class CompilerCommand {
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
  CompilerCommand& default_parent_module(std::vector<std::string> segments);
  CompilerCommand& raw_code_generator_request_path(std::filesystem::path path);
  // Imports whose modules a crate provides: file node id -> crate name.
  CompilerCommand& crates_provide_map(std::map<uint64_t, std::string> map);
  // Also writes an include file (see CodeGenerationCommand::include_file).
  CompilerCommand& include_file(std::filesystem::path name);
  // Puts the schema's doc comments into the generated Rust (see
  // CodeGenerationCommand::doc_comments); off by default.
  CompilerCommand& doc_comments(bool on);
  // The most threads generation may use (see CodeGenerationCommand::jobs);
  // 0, the default, means one per core. Under a jobserver, as in a Cargo
  // build script or a make recipe, generation uses its own thread and one
  // more for each token it can take at once, up to this number, and gives
  // the tokens back when it ends. Under Cargo without a jobserver it uses
  // one thread.
  CompilerCommand& jobs(unsigned n);

  // With `inputs` set, a run that succeeds fills it with the schema files the
  // compiler read, as found on disk: the files given, in order, then the
  // files they import, directly or not, sorted; each once, none under the
  // output directory. A file stays relative to the current directory when the
  // directory it was found in was given as a relative path.
  Status run(std::vector<std::filesystem::path>* inputs = nullptr) const;
  // Compiles and generates as run does but writes nothing (see
  // CodeGenerationCommand::check): `changed` receives the paths of the
  // modules whose file is missing or holds other text.
  Status check(std::vector<std::filesystem::path>& changed) const;

 private:
  Status execute(std::vector<std::filesystem::path>* changed, std::vector<std::filesystem::path>* inputs) const;

  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> src_prefixes_;
  std::vector<std::filesystem::path> import_paths_;
  bool no_standard_import_ = false;
  std::optional<std::filesystem::path> executable_;
  std::optional<std::filesystem::path> output_path_;
  std::vector<std::string> default_parent_module_;
  std::optional<std::filesystem::path> raw_request_path_;
  std::map<uint64_t, std::string> crates_provide_map_;
  std::optional<std::filesystem::path> include_file_;
  bool doc_comments_ = false;
  unsigned jobs_ = 0;
};

}  // namespace velmic
