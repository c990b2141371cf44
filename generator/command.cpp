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
#include "generator/error.h"
#include "generator/request/request_reader.h"
#include "generator/settings.h"
#include "generator/text/output_budget.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"
#include "generator/text/text.h"
#include "generator/text/text_arena.h"

namespace velmic {

namespace {

// Writes the include file at `output` declaring the planned modules, unless
// it is unchanged; whether it differs (in a check, whether it would be
// written).
bool write_include_file(const GeneratorContext& ctx, const std::string& output, const OutputPlan& plan, RunMode mode) {
  LastComponent last = last_component(output);
  std::string_view directory = std::string_view(output).substr(0, last.parent_length);
  std::optional<ParentDirectory> parent;
  if (mode == RunMode::Write) parent.emplace(output, last.parent_length);
  // include! resolves a relative path against the file it is written in,
  // so the include file works wherever the output directory is.
  std::vector<IncludedModule> modules;
  modules.reserve(plan.modules.size());
  for (const auto& planned : plan.modules) {
    std::filesystem::path relative = std::filesystem::path(planned.path).lexically_relative(directory);
    modules.push_back({planned.file_id, relative.empty() ? planned.path : relative.generic_string()});
  }
  OutputFile include(output, mode_of(mode));
  include.add(stringify(generate_include_file(ctx, modules)));
  bool differs = include.finish();
  if (parent) parent->keep();
  return differs;
}

// The paths of every module and the include file, written or not.
std::vector<std::filesystem::path> output_paths(const OutputPlan& plan) {
  std::vector<std::filesystem::path> paths;
  for (const auto& module : plan.modules) paths.emplace_back(module.path);
  if (plan.include_path) paths.emplace_back(*plan.include_path);
  return paths;
}

// The depfile's targets: the outputs, as its reader finds them.
std::vector<std::filesystem::path> depfile_targets(const RunOptions& options,
                                                   std::vector<std::filesystem::path> outputs) {
  if (options.depfile_outputs_under.empty()) return outputs;
  for (auto& output : outputs) output = (options.depfile_outputs_under / output).lexically_normal();
  return outputs;
}

bool writes_depfile(const CodeGenerationCommand& command, const RunOptions& options) {
  return options.mode == RunMode::Write && command.get_depfile().has_value();
}

// What the command and options ask for that no request could change.
void check_run(const CodeGenerationCommand& command, const RunOptions& options) {
  if (writes_depfile(command, options) && !options.inputs) {
    fail(
        fmt("cannot write the depfile {}: a request read from a file descriptor does not tell which files it was "
            "compiled from (run_file, or CompilerCommand, can tell)",
            {rust_debug_string(command.get_depfile()->native())}));
  }
  check_generation_settings(command.get_generation_settings());
  if (command.get_include_file()) check_include_file_name(*command.get_include_file());
}

// Whatever would stop the raw request or the depfile, written last, stops
// the run before anything is written. Inputs the depfile could not name
// are the depfile's own error, in `refused`; what else stops it is
// generation's.
void check_last_files(const CodeGenerationCommand& command, const RunOptions& options, const OutputPlan& plan,
                      const std::vector<std::filesystem::path>& inputs, Status& refused) {
  const auto& raw_request_path = command.get_raw_request_path();
  if (raw_request_path && options.mode == RunMode::Write) {
    std::vector<std::string> module_paths;
    for (const auto& module : plan.modules) module_paths.push_back(module.path);
    check_raw_request_file(*raw_request_path, module_paths);
  }
  if (!writes_depfile(command, options)) return;
  const std::filesystem::path& depfile = *command.get_depfile();
  check_depfile_file(depfile);
  check_depfile_paths(depfile_targets(options, output_paths(plan)), {}, depfile);
  refused = capture_errors([&] { check_depfile_paths({}, inputs, depfile); });
}

void store_raw_request(const CodeGenerationCommand& command, const RunOptions& options,
                       kj::ArrayPtr<const capnp::word> words) {
  const auto& raw_request_path = command.get_raw_request_path();
  if (!raw_request_path || options.mode != RunMode::Write) return;
  auto bytes = words.asBytes();
  write_raw_request(*raw_request_path, std::string_view(reinterpret_cast<const char*>(bytes.begin()), bytes.size()));
}

unsigned threads_for(const CodeGenerationCommand& command, size_t request_bytes) {
  unsigned threads = threads_that_help(threads_for_jobs(command.get_jobs()), request_bytes);
  if (command.get_thread_lender()) threads = std::clamp(command.get_thread_lender()(threads), 1u, threads);
  return threads;
}

// Generates every planned file, in a check only comparing them.
void generate_planned(const CodeGenerationCommand& command, const RunOptions& options, const GeneratorContext& ctx,
                      const OutputPlan& plan, kj::ArrayPtr<const capnp::word> words, TextChunks& text_chunks,
                      RunResult& result) {
  size_t request_bytes = words.size() * sizeof(capnp::word);
  ModuleWriting writing{
      .threads = threads_for(command, request_bytes), .words = words, .mode = options.mode, .text_chunks = &text_chunks};
  result.changed = write_modules(ctx, plan.modules, writing);
  if (plan.include_path && write_include_file(ctx, *plan.include_path, plan, options.mode)) {
    result.changed.emplace_back(*plan.include_path);
  }
  result.outputs = output_paths(plan);
}

// Reads the request and writes every file but the depfile. Inputs the
// depfile could not name stop it before anything is written, in `refused`.
void generate_and_write(const CodeGenerationCommand& command, const RunOptions& options, Fd& input,
                        kj::Array<capnp::word>& words, RunResult& result, Status& refused) {
  check_run(command, options);
  words = read_message(input, options.request);
  // Every module and the include file count against one budget. The text
  // made outside the parts of modules lives in the run's arena, and the
  // memory of every arena of the run is kept for reuse until it ends.
  OutputBudget budget(words.size() * sizeof(capnp::word));
  TextChunks text_chunks;
  TextArena run_text(&text_chunks);
  TextInArena in_run_text(run_text);
  capnp::FlatArrayMessageReader message(words, request_reader_options(words.size()));
  check_requested_file_names(message.getRoot<CodeGeneratorRequest>());
  GeneratorContext ctx = GeneratorContext::new_from_code_generation_command(command, message, options.request);

  check_declared_names(ctx);
  OutputPlan plan = plan_outputs(command, ctx);
  std::vector<std::string> warnings = dangling_import_warnings(command, ctx, plan, words.asPtr());
  // Found before anything is written: inputs that cannot be found fail the
  // run with nothing written, as any other fault of the request does.
  if (options.inputs) result.inputs = options.inputs(ctx.request);
  check_last_files(command, options, plan, result.inputs, refused);
  if (refused) return;

  generate_planned(command, options, ctx, plan, words.asPtr(), text_chunks, result);
  store_raw_request(command, options, words.asPtr());
  result.warnings = std::move(warnings);
}

// The one writer of the depfile: after everything else, once the run's
// verdict on generation (RunOptions::generation_ended) is success.
Status generate_all(const CodeGenerationCommand& command, int fd, const RunOptions& options, RunResult& result) {
  Fd input(fd);
  // The message's words outlive the reader and the context pointing into them.
  kj::Array<capnp::word> words;
  RunResult made;
  Status refused;
  Status generated =
      capture_errors(options.request, [&] { generate_and_write(command, options, input, words, made, refused); });
  if (options.generation_ended) generated = options.generation_ended(std::move(generated));
  if (generated) return generated;
  if (refused) return refused;
  if (writes_depfile(command, options)) {
    const auto& depfile = *command.get_depfile();
    if (Status error =
            capture_errors([&] { write_depfile(depfile, depfile_targets(options, made.outputs), made.inputs); }))
      return error;
  }
  result = std::move(made);
  return std::nullopt;
}

// A run of a public entry point: its warnings as it asks, and the paths
// that changed appended to `changed`, when it is set.
Status run_reporting(const CodeGenerationCommand& command, int fd, const RunOptions& options,
                     std::vector<std::filesystem::path>* changed, std::vector<std::string>* warnings) {
  RunResult result;
  if (Status error = generate_all(command, fd, options, result)) return error;
  if (changed != nullptr) changed->insert(changed->end(), result.changed.begin(), result.changed.end());
  report_warnings(std::move(result.warnings), warnings);
  return std::nullopt;
}

// The request file is the one input of a run from a stored request.
RunOptions stored_request_options(RunMode mode, const std::filesystem::path& request) {
  return {.mode = mode,
          .inputs = [request](CodeGeneratorRequest::Reader) { return std::vector<std::filesystem::path>{request}; },
          .request = RequestName(request.native())};
}

}  // namespace

Status generate_files(const CodeGenerationCommand& command, int fd, const RunOptions& options, RunResult& result) {
  return generate_all(command, fd, options, result);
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
  return run_reporting(*this, fd, {}, nullptr, warnings);
}

Status CodeGenerationCommand::check(int fd, std::vector<std::filesystem::path>& changed,
                                    std::vector<std::string>* warnings) const {
  return run_reporting(*this, fd, {.mode = RunMode::Check}, &changed, warnings);
}

Status CodeGenerationCommand::run_file(const std::filesystem::path& request, std::vector<std::string>* warnings) const {
  Status status;
  int fd = open_request(request, status);
  if (fd < 0) return status;
  return run_reporting(*this, fd, stored_request_options(RunMode::Write, request), nullptr, warnings);
}

Status CodeGenerationCommand::check_file(const std::filesystem::path& request,
                                         std::vector<std::filesystem::path>& changed,
                                         std::vector<std::string>* warnings) const {
  Status status;
  int fd = open_request(request, status);
  if (fd < 0) return status;
  return run_reporting(*this, fd, stored_request_options(RunMode::Check, request), &changed, warnings);
}

}  // namespace velmic
