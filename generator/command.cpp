#include "generator/command.h"

#include "generator/error.h"

namespace velmic {

CodeGenerationCommand& CodeGenerationCommand::output_directory(std::filesystem::path dir) { fail(ErrorKind::Unimplemented, "not yet generated"); }
CodeGenerationCommand& CodeGenerationCommand::default_parent_module(std::vector<std::string> segments) { fail(ErrorKind::Unimplemented, "not yet generated"); }
CodeGenerationCommand& CodeGenerationCommand::raw_code_generator_request_path(std::filesystem::path path) { fail(ErrorKind::Unimplemented, "not yet generated"); }
CodeGenerationCommand& CodeGenerationCommand::crates_provide_map(std::map<uint64_t, std::string> map) { fail(ErrorKind::Unimplemented, "not yet generated"); }
Status CodeGenerationCommand::run(int fd) const { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string path_to_stem_string(const std::filesystem::path& path) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
