// CodeGenerationCommand: reads one CodeGeneratorRequest from a byte stream
// and writes one "{stem}_capnp.rs" module per requested file.
#pragma once

#include <velmic/error.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmic {

class CodeGenerationCommand {
 public:
  CodeGenerationCommand() = default;

  CodeGenerationCommand& output_directory(std::filesystem::path dir);
  CodeGenerationCommand& default_parent_module(std::vector<std::string> segments);
  CodeGenerationCommand& raw_code_generator_request_path(std::filesystem::path path);
  CodeGenerationCommand& crates_provide_map(std::map<uint64_t, std::string> map);
  // Also writes the file `name` (a relative path) under the output directory:
  // Rust that declares every generated module at the path its code uses, so
  // that one include! at the crate root brings them all in. It is rewritten,
  // and listed by check, only when its text changes, like a module.
  CodeGenerationCommand& include_file(std::filesystem::path name);
  // With `on`, puts the schema's doc comments into the generated Rust as
  // `///` comments (see README); off by default.
  CodeGenerationCommand& doc_comments(bool on);
  // The most threads generation may use, counting the one that runs it; 0,
  // the default, means one per core (std::thread::hardware_concurrency, at
  // least 1). The modules are the same whatever the number. CompilerCommand
  // and the velmic program set it from the build's jobserver (see README).
  CodeGenerationCommand& jobs(unsigned n);

  // Reads one message from `fd`, which it takes over and closes as soon as
  // the message has been read, then generates and writes every file.
  Status run(int fd) const;
  // Generates every file as run does but writes nothing, neither modules,
  // directories nor the raw request. `changed` receives, in request order,
  // the paths of the modules whose file is missing or holds other text.
  Status check(int fd, std::vector<std::filesystem::path>& changed) const;
  // run and check on a request stored in a file, such as a raw request.
  Status run_file(const std::filesystem::path& request) const;
  Status check_file(const std::filesystem::path& request, std::vector<std::filesystem::path>& changed) const;

  const std::filesystem::path& get_output_directory() const { return output_directory_; }
  const std::vector<std::string>& get_default_parent_module() const { return default_parent_module_; }
  const std::string& get_runtime_root() const { return runtime_root_; }
  const std::optional<std::filesystem::path>& get_raw_request_path() const { return raw_request_path_; }
  const std::map<uint64_t, std::string>& get_crates_provide_map() const { return crates_provide_map_; }
  const std::optional<std::filesystem::path>& get_include_file() const { return include_file_; }
  bool get_doc_comments() const { return doc_comments_; }
  unsigned get_jobs() const { return jobs_; }

 private:
  std::filesystem::path output_directory_;
  std::vector<std::string> default_parent_module_;
  std::string runtime_root_ = "::capnp";
  std::optional<std::filesystem::path> raw_request_path_;
  std::map<uint64_t, std::string> crates_provide_map_;
  std::optional<std::filesystem::path> include_file_;
  bool doc_comments_ = false;
  unsigned jobs_ = 0;
};

}  // namespace velmic
