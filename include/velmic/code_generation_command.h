// CodeGenerationCommand: reads one CodeGeneratorRequest from a byte stream
// and writes one "{stem}_capnp.rs" module per requested file.
#pragma once

#include <velmic/error.h>
#include <velmic/generation_settings.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmic {

// The generation settings (default_parent_module, crates_provide_map,
// include_file, doc_comments, jobs, raw_code_generator_request_path,
// depfile) come from GenerationSetters. jobs caps the threads: a run starts
// only those its request's size makes worth starting, never more than the
// cores. CompilerCommand and the velmic program take the threads past the
// first from the build's jobserver (see README), through thread_lender.
class CodeGenerationCommand : public GenerationSetters<CodeGenerationCommand> {
 public:
  CodeGenerationCommand() = default;

  CodeGenerationCommand& output_directory(std::filesystem::path dir);
  // Where threads past the first come from: once the request is read and
  // checked, before anything is written, a run asks `lender` for the threads
  // that would help (within jobs) and uses the number it returns (at least
  // one); a lender that raises an Error stops the run with it. Without one,
  // it uses them all.
  CodeGenerationCommand& thread_lender(std::function<unsigned(unsigned wanted)> lender);

  // Reads one message from `fd`, which it takes over and closes as soon as
  // the message has been read, then generates and writes every file. A
  // request read from a descriptor does not tell which files it was
  // compiled from, so with a depfile set, run fails before it reads: use
  // run_file, or CompilerCommand.
  //
  // A run that succeeds may warn: of a schema file whose module the
  // generated code names but that no module of the run is written for and
  // no crate provides (crates_provide_map), so that the code will not
  // compile unless the crate defines that module itself. Each warning is a
  // line of text without a line break; `warnings` receives them, and
  // without it they go to standard error, each after "velmic: warning: ".
  Status run(int fd, std::vector<std::string>* warnings = nullptr) const;
  // Generates every file as run does but writes nothing, neither modules,
  // directories, the raw request nor the depfile. `changed` receives, in
  // request order, the paths of the modules whose file is missing or holds
  // other text.
  Status check(int fd, std::vector<std::filesystem::path>& changed, std::vector<std::string>* warnings = nullptr) const;
  // run and check on a request stored in a file, such as a raw request. The
  // depfile of run_file names that file as the one prerequisite.
  Status run_file(const std::filesystem::path& request, std::vector<std::string>* warnings = nullptr) const;
  Status check_file(const std::filesystem::path& request, std::vector<std::filesystem::path>& changed,
                    std::vector<std::string>* warnings = nullptr) const;

  const std::filesystem::path& get_output_directory() const { return output_directory_; }
  const std::vector<std::string>& get_default_parent_module() const { return settings_.default_parent_module; }
  const std::string& get_runtime_root() const { return runtime_root_; }
  const std::optional<std::filesystem::path>& get_raw_request_path() const { return settings_.raw_request_path; }
  const std::map<uint64_t, std::string>& get_crates_provide_map() const { return settings_.crates_provide_map; }
  const std::optional<std::filesystem::path>& get_include_file() const { return settings_.include_file; }
  bool get_doc_comments() const { return settings_.doc_comments; }
  unsigned get_jobs() const { return settings_.jobs; }
  const std::optional<std::filesystem::path>& get_depfile() const { return settings_.depfile; }
  const std::function<unsigned(unsigned)>& get_thread_lender() const { return thread_lender_; }

 private:
  std::filesystem::path output_directory_;
  std::string runtime_root_ = "::capnp";
  std::function<unsigned(unsigned)> thread_lender_;
};

}  // namespace velmic
