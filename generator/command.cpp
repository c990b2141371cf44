#include "generator/command.h"

#include <capnp/serialize.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/emit/include_file.h"
#include "generator/files/depfile.h"
#include "generator/files/io.h"
#include "generator/files/output_file.h"
#include "generator/files/parent_directory.h"
#include "generator/files/raw_request.h"
#include "generator/files/rust_path.h"
#include "generator/model/context.h"
#include "generator/model/dangling_imports.h"
#include "generator/model/output_plan.h"
#include "generator/model/request_names.h"
#include "generator/module_writer.h"
#include "generator/request/request_errors.h"
#include "generator/request/request_reader.h"
#include "generator/request/schema_file_names.h"
#include "generator/settings.h"
#include "generator/text/output_budget.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"
#include "generator/text/text.h"

namespace velmic {

namespace {

OutputFile::Mode mode_of(const std::vector<std::filesystem::path>* changed) {
  return changed != nullptr ? OutputFile::Mode::CheckOnly : OutputFile::Mode::Write;
}

// Writes the include file at `output` declaring the planned modules, unless
// it is unchanged; with `changed` set, writes nothing and records the path
// instead when it would be written.
void write_include_file(const GeneratorContext& ctx, const std::string& output, const OutputPlan& plan,
                        std::vector<std::filesystem::path>* changed) {
  LastComponent last = last_component(output);
  std::string_view directory = std::string_view(output).substr(0, last.parent_length);
  std::optional<ParentDirectory> parent;
  if (changed == nullptr) parent.emplace(output, last.parent_length);
  // include! resolves a relative path against the file it is written in,
  // so the include file works wherever the output directory is.
  std::vector<IncludedModule> modules;
  modules.reserve(plan.modules.size());
  for (const auto& planned : plan.modules) {
    std::filesystem::path relative = std::filesystem::path(planned.path).lexically_relative(directory);
    modules.push_back({planned.file_id, relative.empty() ? planned.path : relative.generic_string()});
  }
  OutputFile include(output, mode_of(changed));
  include.add(stringify(generate_include_file(ctx, modules)));
  if (include.finish() && changed != nullptr) changed->emplace_back(output);
  if (parent) parent->keep();
}

// The paths of every module and the include file, written or not: the
// targets of a depfile.
std::vector<std::filesystem::path> output_paths(const OutputPlan& plan) {
  std::vector<std::filesystem::path> paths;
  for (const auto& module : plan.modules) paths.emplace_back(module.path);
  if (plan.include_path) paths.emplace_back(*plan.include_path);
  return paths;
}

// Reads the request from `fd` and generates every file; with `changed` set,
// as a check that writes nothing.
Status generate_all(const CodeGenerationCommand& command, int fd, std::vector<std::filesystem::path>* changed,
                    SchemaFileNames* names, std::vector<std::filesystem::path>* outputs,
                    std::vector<std::string>* warnings, const RequestName& request = {}) {
  Fd input(fd);
  // The message's words outlive the reader and the context pointing into them.
  kj::Array<capnp::word> words;
  // However the run ends, the text memory this thread kept for it goes.
  struct TextMemoryRelease {
    ~TextMemoryRelease() { release_thread_text_memory(); }
  } release;
  return capture_errors(request, [&] {
    check_generation_settings(command.get_generation_settings());
    if (command.get_include_file()) check_include_file_name(*command.get_include_file());
    words = read_message(input, request);
    // Every module and the include file count against one budget.
    OutputBudget budget(words.size() * sizeof(capnp::word));
    capnp::FlatArrayMessageReader message(words, request_reader_options(words.size()));
    check_requested_file_names(message.getRoot<CodeGeneratorRequest>());
    GeneratorContext ctx = GeneratorContext::new_from_code_generation_command(command, message, request);

    check_declared_names(ctx);
    OutputPlan plan = plan_outputs(command, ctx);
    std::vector<std::string> found = dangling_import_warnings(command, ctx, plan, words.asPtr());
    // Read before anything is written: names that cannot be read fail the
    // run with nothing written, as any other fault of the request does.
    SchemaFileNames file_names;
    if (names != nullptr) file_names = schema_file_names(ctx.request);
    const auto& raw_request_path = command.get_raw_request_path();
    if (raw_request_path && changed == nullptr) {
      std::vector<std::string> module_paths;
      for (const auto& module : plan.modules) module_paths.push_back(module.path);
      check_raw_request_file(*raw_request_path, module_paths);
    }
    if (command.get_depfile() && changed == nullptr) {
      // The depfile is written last: whatever would stop it stops the run
      // before anything is written.
      check_depfile_file(*command.get_depfile());
      check_depfile_paths(output_paths(plan), {}, *command.get_depfile());
    }

    unsigned threads = threads_that_help(threads_for_jobs(command.get_jobs()), words.size() * sizeof(capnp::word));
    if (command.get_thread_lender()) threads = std::clamp(command.get_thread_lender()(threads), 1u, threads);
    write_modules(ctx, plan.modules, {.threads = threads, .words = words.asPtr(), .changed = changed});
    if (plan.include_path) write_include_file(ctx, *plan.include_path, plan, changed);
    if (names != nullptr) *names = std::move(file_names);
    if (outputs != nullptr) *outputs = output_paths(plan);
    if (raw_request_path && changed == nullptr) {
      auto bytes = words.asBytes();
      write_raw_request(*raw_request_path,
                        std::string_view(reinterpret_cast<const char*>(bytes.begin()), bytes.size()));
    }
    report_warnings(std::move(found), warnings);
  });
}

}  // namespace

Status generate_files(const CodeGenerationCommand& command, int fd, std::vector<std::filesystem::path>* changed,
                      SchemaFileNames* names, std::vector<std::filesystem::path>* outputs,
                      std::vector<std::string>* warnings) {
  return generate_all(command, fd, changed, names, outputs, warnings);
}

void report_warnings(std::vector<std::string> found, std::vector<std::string>* warnings) {
  if (warnings != nullptr) {
    warnings->insert(warnings->end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return;
  }
  for (const auto& warning : found) {
    std::string line = "velmic: warning: " + warning + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

Status CodeGenerationCommand::run(int fd, std::vector<std::string>* warnings) const {
  if (get_depfile()) {
    Fd taken(fd);
    return Error::failed(
        fmt("cannot write the depfile {}: a request read from a file descriptor does not tell which files it was "
            "compiled from (run_file, or CompilerCommand, can tell)",
            {rust_debug_string(get_depfile()->native())}));
  }
  return generate_all(*this, fd, nullptr, nullptr, nullptr, warnings);
}

Status CodeGenerationCommand::check(int fd, std::vector<std::filesystem::path>& changed,
                                    std::vector<std::string>* warnings) const {
  return generate_all(*this, fd, &changed, nullptr, nullptr, warnings);
}

// The request file is the one input of a run from a stored request.
Status CodeGenerationCommand::run_file(const std::filesystem::path& request, std::vector<std::string>* warnings) const {
  if (get_depfile()) {
    if (Status error = capture_errors([&] { check_depfile_paths({}, {request}, *get_depfile()); })) return error;
  }
  Status status;
  int fd = open_request(request, status);
  if (fd < 0) return status;
  std::vector<std::filesystem::path> outputs;
  if (Status error = generate_all(*this, fd, nullptr, nullptr, &outputs, warnings, RequestName(request.native()))) {
    return error;
  }
  if (!get_depfile()) return std::nullopt;
  return capture_errors([&] { write_depfile(*get_depfile(), outputs, {request}); });
}

Status CodeGenerationCommand::check_file(const std::filesystem::path& request,
                                         std::vector<std::filesystem::path>& changed,
                                         std::vector<std::string>* warnings) const {
  Status status;
  int fd = open_request(request, status);
  if (fd < 0) return status;
  return generate_all(*this, fd, &changed, nullptr, nullptr, warnings, RequestName(request.native()));
}

}  // namespace velmic
