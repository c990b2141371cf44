// The settings of code generation that every front end has: both builders
// (CompilerCommand, CodeGenerationCommand), the velmic command line and the
// plugin's VELMIC_PLUGIN_OPTIONS. The builders take their setters from
// GenerationSetters below; the command line and the plugin parse the same
// settings from one table of options inside the library, which gives each
// its name, value, help text and check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmic {

struct GenerationSettings {
  // The modules go under crate::{segments}; empty means the crate root.
  std::vector<std::string> default_parent_module;
  // Imports whose modules a crate provides: file node id -> crate name.
  std::map<uint64_t, std::string> crates_provide_map;
  // An include file to write under the output directory (a relative path).
  std::optional<std::filesystem::path> include_file;
  bool doc_comments = false;
  // The most threads generation may use; 0 means one per core.
  unsigned jobs = 0;
  // Where to store the request as read.
  std::optional<std::filesystem::path> raw_request_path;
  // Where to write the Make-syntax dependency file after a run that succeeds.
  std::optional<std::filesystem::path> depfile;
};

// The setters of the generation settings, shared by both builders: each
// returns the builder, so that setters chain.
template <class Command>
class GenerationSetters {
 public:
  Command& default_parent_module(std::vector<std::string> segments) {
    settings_.default_parent_module = std::move(segments);
    return self();
  }
  Command& crates_provide_map(std::map<uint64_t, std::string> map) {
    settings_.crates_provide_map = std::move(map);
    return self();
  }
  // Also writes the file `name` (a relative path) under the output
  // directory: Rust that declares every generated module at the path its
  // code uses, so that one include! at the crate root brings them all in. It
  // is rewritten, and listed by check, only when its text changes, like a
  // module.
  Command& include_file(std::filesystem::path name) {
    settings_.include_file = std::move(name);
    return self();
  }
  // With `on`, puts the schema's doc comments into the generated Rust as
  // `///` comments (see README); off by default.
  Command& doc_comments(bool on) {
    settings_.doc_comments = on;
    return self();
  }
  // The most threads generation may use, counting the one that runs it; 0,
  // the default, means one per core (std::thread::hardware_concurrency, at
  // least 1). A run starts only those its request's size makes worth
  // starting, never more than the cores. The modules are the same whatever
  // the number.
  Command& jobs(unsigned n) {
    settings_.jobs = n;
    return self();
  }
  // Also stores the request as read in the file at `path`.
  Command& raw_code_generator_request_path(std::filesystem::path path) {
    settings_.raw_request_path = std::move(path);
    return self();
  }
  // After a run that succeeds, writes a dependency file at `path` in Make's
  // syntax, which Make's include, Ninja's `deps = gcc` and CMake's DEPFILE
  // read: every module and the include file as targets, every file the run
  // depended on as prerequisites. A run that fails, and check, write none.
  // It is replaced whole, and left alone when its text is the same. A path
  // neither Make nor Ninja could read back (a control character, a quote)
  // fails the run, naming it.
  Command& depfile(std::filesystem::path path) {
    settings_.depfile = std::move(path);
    return self();
  }
  // Every generation setting at once, as a front end that parsed them sets
  // them.
  Command& generation_settings(GenerationSettings settings) {
    settings_ = std::move(settings);
    return self();
  }

  const GenerationSettings& get_generation_settings() const { return settings_; }

 protected:
  GenerationSettings settings_;

 private:
  Command& self() { return static_cast<Command&>(*this); }
};

}  // namespace velmic
