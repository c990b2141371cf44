// The settings of CodeGenerationCommand beyond the generation settings;
// generator/command.cpp runs it.
#include <velmic/code_generation_command.h>

namespace velmic {

// Stores each setting in its member and returns the command itself, so that calls can be chained
// before a run. Paths, the segments and the map are taken by value and moved in; calling a setter
// again replaces the earlier value and merges nothing.
CodeGenerationCommand& CodeGenerationCommand::output_directory(std::filesystem::path dir) {
  output_directory_ = std::move(dir);
  return *this;
}

CodeGenerationCommand& CodeGenerationCommand::thread_lender(std::function<unsigned(unsigned)> lender) {
  thread_lender_ = std::move(lender);
  return *this;
}

}  // namespace velmic
