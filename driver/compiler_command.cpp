#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <velmic/compiler_command.h>

#include <chrono>

#include "driver/environment.h"
#include "driver/jobserver.h"
#include "driver/loaded_files.h"
#include "driver/process.h"
#include "generator/command.h"
#include "generator/error.h"
#include "generator/files/io.h"
#include "generator/request/schema_file_names.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"

namespace velmic {

CompilerCommand& CompilerCommand::file(std::filesystem::path path) {
  files_.push_back(std::move(path));
  return *this;
}

CompilerCommand& CompilerCommand::src_prefix(std::filesystem::path prefix) {
  src_prefixes_.push_back(std::move(prefix));
  return *this;
}

CompilerCommand& CompilerCommand::import_path(std::filesystem::path dir) {
  import_paths_.push_back(std::move(dir));
  return *this;
}

CompilerCommand& CompilerCommand::no_standard_import() {
  no_standard_import_ = true;
  return *this;
}

CompilerCommand& CompilerCommand::capnp_executable(std::filesystem::path path) {
  executable_ = std::move(path);
  return *this;
}

CompilerCommand& CompilerCommand::output_path(std::filesystem::path dir) {
  output_path_ = std::move(dir);
  return *this;
}

namespace {

constexpr std::string_view INSTALL_ADDRESS = "https://capnproto.org/install.html";

// A path's display text, as Rust shows it: every maximal invalid UTF-8
// subsequence becomes one U+FFFD.
std::string display(const std::filesystem::path& path) {
  std::string_view bytes = path.native();
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    auto [length, c] = decode_utf8_lossy_at(bytes, i);
    append_utf8(out, c);
    i += length;
  }
  return out;
}

// The current directory as the stat message shows it.
std::string working_directory_text() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return fmt("`{}`", {display(buffer)});
    }
    if (errno != ERANGE) return "<unknown working directory>";
    buffer.resize(buffer.size() * 2);
  }
}

Error non_success_exit_status(int wait_status) {
  return Error::failed(fmt("Non-success exit status: {}", {exit_status_display(wait_status)}));
}

// How long a compiler whose output is no longer read has to end by itself.
constexpr std::chrono::milliseconds COMPILER_EXIT_GRACE{2000};

// The error of a run whose generation failed with `error`. A compiler that
// failed by itself (a schema it refused, a crash, a kill) writes no request
// or part of one, so that reading it fails; its exit status names the real
// cause, and its diagnostics are shown above. Generation has closed the pipe
// by now, so the compiler ends soon; one that lingers is killed. A compiler
// that exits successfully, dies of the closed pipe (SIGPIPE, or a shell's
// status 141 for it) or is killed here did nothing wrong, and generation's
// error stands.
Error compiler_or_generation_error(pid_t pid, Error error) {
  int wait_status = 0;
  if (!wait_child_or_kill(pid, COMPILER_EXIT_GRACE, wait_status) || exit_status_success(wait_status)) return error;
  bool closed_pipe = (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGPIPE) ||
                     (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 128 + SIGPIPE);
  return closed_pipe ? error : non_success_exit_status(wait_status);
}

// The version probe: it only has to succeed, and what it prints is ignored.
// It runs beside the compile, started right after it, and its outcome is
// awaited before anything of the compile is shown or used.
class VersionProbe {
 public:
  explicit VersionProbe(const std::string& program) : program_(program) {}
  VersionProbe(const VersionProbe&) = delete;
  VersionProbe& operator=(const VersionProbe&) = delete;
  ~VersionProbe() {
    if (started_) (void)outcome();
  }

  void start() {
    if (started_ || waited_) return;
    SpawnOptions probe;
    probe.argv = {program_, "--version"};
    probe.stdin_mode = probe.stdout_mode = probe.stderr_mode = Stdio::Null;
    started_ = spawn(probe, child_, error_);
  }

  // Runs the probe if it has not started, and waits for it, once: its
  // error, or nothing when it succeeded.
  const Status& outcome() {
    start();
    if (waited_) return outcome_;
    waited_ = true;
    int wait_status = 0;
    if (!started_ || !wait_child(child_.pid, wait_status, error_)) {
      outcome_ = Error::failed(
          fmt("Failed to execute `capnp --version`: {}. Please verify that version 0.5.2 or higher of the capnp "
              "executable is installed on your system. See {}",
              {error_.message, INSTALL_ADDRESS}));
    } else if (!exit_status_success(wait_status)) {
      outcome_ = Error::failed(
          fmt("`capnp --version` returned an error: {}. Please verify that version 0.5.2 or higher of the capnp "
              "executable is installed on your system. See {}",
              {exit_status_debug(wait_status), INSTALL_ADDRESS}));
    }
    return outcome_;
  }

 private:
  std::string program_;
  Child child_;
  IoError error_;
  bool started_ = false;
  bool waited_ = false;
  Status outcome_;
};

// The error of a check before the compile starts: the probe's own comes
// first, as the probe runs first where it ends before the compile starts.
Error probe_or(VersionProbe& probe, Error error) {
  if (const Status& failed = probe.outcome()) return *failed;
  return error;
}

// The verdict on a compiler whose request generation ended with
// `generated`: a compiler that failed is named as the cause
// (compiler_or_generation_error).
Status compiler_verdict(pid_t pid, Status generated) {
  if (generated) return compiler_or_generation_error(pid, std::move(*generated));
  int wait_status = 0;
  IoError error;
  if (!wait_child(pid, wait_status, error)) return convert_io_err(error);
  if (exit_status_success(wait_status)) return std::nullopt;
  return non_success_exit_status(wait_status);
}

Status compile_error(Status inner) {
  if (!inner) return inner;
  return Error::failed(fmt("Error while trying to execute `capnp compile`: {}.", {inner->display()}));
}

// Starts the compiler, then the probe beside it, and feeds the compiler's
// standard output to code generation (see generate_files). Generation reads
// the request while the probe runs; its thread lender (see execute) waits
// for the probe before anything is written, and shows the compiler's
// diagnostics, held in `diagnostics` until then, once the probe has passed.
// The verdict on generation, before its depfile: when the probe failed, the
// compiler is ended unread and the probe's error is the run's; otherwise
// the compiler's (compiler_verdict).
Status run_command(const SpawnOptions& spawned, VersionProbe& probe, HeldOutput& diagnostics,
                   const CodeGenerationCommand& generation, RunOptions options, RunResult& result) {
  Child child;
  IoError error;
  bool started = spawn(spawned, child, error);
  probe.start();
  Status probe_error;
  auto end_if_probe_failed = [&] {
    if (const Status& failed = probe.outcome()) {
      int ignored = 0;
      if (started) wait_child_or_kill(child.pid, std::chrono::milliseconds(0), ignored);
      probe_error = failed;
      return true;
    }
    return false;
  };
  if (!started) return end_if_probe_failed() ? probe_error : compile_error(convert_io_err(error));
  diagnostics = std::move(child.stderr_held);
  // What the compiler wrote after generation took its diagnostics, once it
  // has ended, unless the probe failed.
  struct PassOnAtEnd {
    HeldOutput& diagnostics;
    const Status& probe_error;
    ~PassOnAtEnd() {
      if (!probe_error) diagnostics.pass_on();
    }
  } at_end{diagnostics, probe_error};
  // Generation has waited for the probe unless it failed first or never
  // asked for threads: then it is waited for here.
  options.generation_ended = [&](Status generated) {
    if (end_if_probe_failed()) return probe_error;
    if (generated) diagnostics.pass_on();
    return compile_error(compiler_verdict(child.pid, std::move(generated)));
  };
  return generate_files(generation, child.stdout_pipe.release(), options, result);
}

// Where the compiler looked for the schema files it read.
SchemaSearch schema_search(const std::vector<std::filesystem::path>& files,
                           const std::vector<std::filesystem::path>& import_paths, bool standard_import) {
  std::error_code unknown_directory;
  SchemaSearch search{std::filesystem::current_path(unknown_directory), files, import_paths};
  if (standard_import) {
    auto standard = standard_import_directories();
    search.import_path.insert(search.import_path.end(), standard.begin(), standard.end());
  }
  return search;
}

}  // namespace

Status CompilerCommand::run(std::vector<std::filesystem::path>* inputs, std::vector<std::string>* warnings) const {
  return execute(nullptr, inputs, warnings);
}

Status CompilerCommand::check(std::vector<std::filesystem::path>& changed, std::vector<std::string>* warnings) const {
  return execute(&changed, nullptr, warnings);
}

Status CompilerCommand::execute(std::vector<std::filesystem::path>* changed, std::vector<std::filesystem::path>* inputs,
                                std::vector<std::string>* warnings) const {
  std::string program = executable_ ? executable_->native() : std::string("capnp");

  VersionProbe probe(program);

  SpawnOptions compile;
  compile.env_remove = {"PWD"};
  compile.argv = {program, "compile", "-o", "-"};
  if (no_standard_import_) compile.argv.push_back("--no-standard-import");
  for (const auto& dir : import_paths_) compile.argv.push_back(fmt("--import-path={}", {display(dir)}));
  for (const auto& prefix : src_prefixes_) compile.argv.push_back(fmt("--src-prefix={}", {display(prefix)}));
  for (const auto& file : files_) {
    // Follows symbolic links, as the input files are read through them. A
    // file the compiler could not read (a directory, one it may not open)
    // fails here with its cause, before the compiler runs.
    IoError error;
    if (!check_readable_file(file.native(), error)) {
      return probe_or(
          probe,
          Error::failed(fmt(
              "Unable to stat capnp input file `{}` in working directory {}: {}.  Please check that the file exists "
              "and is accessible for read.",
              {display(file), working_directory_text(), error.message})));
    }
    compile.argv.push_back(file.native());
  }

  std::filesystem::path output_directory;
  if (output_path_) {
    output_directory = *output_path_;
  } else if (Status status = out_dir_from_environment(output_directory)) {
    return probe_or(probe, std::move(*status));
  }

  compile.stdout_mode = Stdio::Piped;
  compile.stderr_mode = Stdio::Held;
  compile.stdin_mode = Stdio::Inherit;

  // Opened before the compiler's pipe is made, which could otherwise reuse
  // the numbers of jobserver descriptors this process never got; the tokens
  // are taken once the request shows how many threads would help, and
  // given back when the run ends, however it ends.
  JobTokens tokens = JobTokens::open(settings_.jobs);
  // Generation asks for threads once it has read and checked the request,
  // before it writes anything: the probe must have passed by then, and the
  // compiler's diagnostics so far are shown, before anything generation
  // reports. A failed probe stops generation; run_command returns its error.
  HeldOutput diagnostics;
  CodeGenerationCommand generation;
  generation.generation_settings(settings_).output_directory(output_directory);
  generation.thread_lender([&](unsigned wanted) {
    if (const Status& failed = probe.outcome()) raise(*failed);
    diagnostics.pass_on();
    return tokens.take(wanted);
  });

  // A depfile needs the files read, as the inputs do; a check writes none.
  RunOptions options{.mode = changed != nullptr ? RunMode::Check : RunMode::Write};
  if (inputs != nullptr || (options.mode == RunMode::Write && settings_.depfile)) {
    options.inputs = [&](CodeGeneratorRequest::Reader request) {
      SchemaSearch search = schema_search(files_, import_paths_, !no_standard_import_);
      return loaded_file_paths(search, schema_file_names(request), output_directory);
    };
  }
  RunResult result;
  if (Status error = run_command(compile, probe, diagnostics, generation, std::move(options), result)) return error;
  // A run that fails warns of nothing.
  if (changed != nullptr) changed->insert(changed->end(), result.changed.begin(), result.changed.end());
  if (inputs != nullptr) *inputs = std::move(result.inputs);
  report_warnings(std::move(result.warnings), warnings);
  return std::nullopt;
}

}  // namespace velmic
