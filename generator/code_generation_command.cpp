// The settings of CodeGenerationCommand; generator/command.cpp runs it.
#include <velmic/code_generation_command.h>

namespace velmic {

// Stores each setting in its member and returns the command itself, so that calls can be chained
// before a run. Paths, the segments and the map are taken by value and moved in; calling a setter
// again replaces the earlier value and merges nothing.
CodeGenerationCommand& CodeGenerationCommand::output_directory(std::filesystem::path dir) {
  output_directory_ = std::move(dir);
  return *this;
}

CodeGenerationCommand& CodeGenerationCommand::default_parent_module(std::vector<std::string> segments) {
  default_parent_module_ = std::move(segments);
  return *this;
}

CodeGenerationCommand& CodeGenerationCommand::raw_code_generator_request_path(std::filesystem::path path) {
  raw_request_path_ = std::move(path);
  return *this;
}

CodeGenerationCommand& CodeGenerationCommand::crates_provide_map(std::map<uint64_t, std::string> map) {
  crates_provide_map_ = std::move(map);
  return *this;
}

// The name is stored unchecked; a run checks it before it reads the request.
CodeGenerationCommand& CodeGenerationCommand::include_file(std::filesystem::path name) {
  include_file_ = std::move(name);
  return *this;
}

CodeGenerationCommand& CodeGenerationCommand::doc_comments(bool on) {
  doc_comments_ = on;
  return *this;
}

CodeGenerationCommand& CodeGenerationCommand::jobs(unsigned n) {
  jobs_ = n;
  return *this;
}

}  // namespace velmic
