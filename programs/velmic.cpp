// velmic: the command line. Compiles schema files with capnp (or reads a
// stored request) and writes their Rust modules; --check only reports the
// modules that would change.
#include <signal.h>
#include <velmic/compiler_command.h>
#include <velmic/version.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/environment.h"
#include "driver/jobserver.h"
#include "driver/options.h"
#include "generator/command.h"
#include "generator/error.h"
#include "generator/files/temporary_file.h"
#include "generator/text/rust_text.h"
#include "generator/text/unicode.h"

namespace {

namespace fs = std::filesystem;

// Kept apart from HELP_BODY because a usage error prints only these lines and a hint, while --help
// prints both.
constexpr std::string_view SYNOPSIS =
    "usage: velmic [OPTIONS] FILE.capnp...\n"
    "       velmic [OPTIONS] --request FILE\n";

constexpr std::string_view HELP_INTRO =
    "\n"
    "Compiles the schema files with `capnp compile` and writes one {stem}_capnp.rs\n"
    "module per file, leaving alone every module whose text did not change.\n";

constexpr std::string_view HELP_END =
    "\n"
    "A module that names the module of a schema file that is neither among the files\n"
    "nor provided by a crate (--crate-provides) gets a warning on standard error, or\n"
    "a cargo:warning= line with --cargo; the run still succeeds.\n"
    "\n"
    "Exit status: 0 on success (with --check: nothing would change), 1 on an error or\n"
    "when --check finds modules that would change, 2 for bad usage.\n";

// The first line of what --check lists.
constexpr std::string_view CHECK_HEADING = "velmic --check: these files are missing or out of date:\n";

struct Options {
  std::vector<std::string> files;
  std::vector<std::string> src_prefixes;
  std::vector<std::string> import_paths;
  bool no_standard_import = false;
  std::optional<std::string> capnp;
  std::optional<std::string> output;
  velmic::GenerationSettings generation;
  std::optional<std::string> request;
  bool check = false;
  bool cargo = false;
  bool help = false;
  bool version = false;
};

using velmic::OptionDef;
using velmic::UsageError;

// The options in the help's sections, each setting its field of `options`.
struct OptionSections {
  std::vector<OptionDef> compiler, generation, build_script, general;
};

OptionSections option_sections(Options& options) {
  OptionSections sections;
  sections.compiler = {
      {"import-path", 'I', "DIR", true, "search DIR for absolute imports (repeatable)",
       [&](const std::string& value) { options.import_paths.push_back(value); }},
      {"no-standard-import", 0, "", false, "do not search capnp's standard import directories",
       [&](const std::string&) { options.no_standard_import = true; }},
      {"src-prefix", 0, "PREFIX", true, "strip PREFIX from schema file names (repeatable)",
       [&](const std::string& value) { options.src_prefixes.push_back(value); }},
      {"capnp", 0, "PROGRAM", false, "run PROGRAM instead of capnp from PATH",
       [&](const std::string& value) { options.capnp = value; }},
  };
  sections.generation = {{"output", 'o', "DIR", false, "write the modules under DIR (default: the current directory)",
                          [&](const std::string& value) { options.output = value; }}};
  for (auto& def : velmic::generation_option_defs(options.generation)) sections.generation.push_back(std::move(def));
  sections.generation.push_back({"request", 0, "FILE", false, "generate from a stored request instead of running capnp",
                                 [&](const std::string& value) { options.request = value; }});
  sections.generation.push_back({"check", 0, "", false, "write nothing; list the modules that would change",
                                 [&](const std::string&) { options.check = true; }});
  sections.build_script = {{"cargo", 0, "", false,
                            "run as a Cargo build script: write under $OUT_DIR unless\n"
                            "-o is given, run $CAPNP unless --capnp is given, and\n"
                            "print cargo:rerun-if-changed= for every schema file read\n"
                            "and every file a schema embeds",
                            [&](const std::string&) { options.cargo = true; }}};
  sections.general = {
      {"help", 'h', "", false, "show this help", [&](const std::string&) { options.help = true; }},
      {"version", 0, "", false, "show the version", [&](const std::string&) { options.version = true; }},
  };
  return sections;
}

std::string help_text() {
  Options unused;
  OptionSections sections = option_sections(unused);
  return std::string(SYNOPSIS) + std::string(HELP_INTRO) + "\nCompiler options:\n" +
         velmic::options_help(sections.compiler) + "\nGeneration options:\n" +
         velmic::options_help(sections.generation) + "\nBuild script options:\n" +
         velmic::options_help(sections.build_script) + "\n" + velmic::options_help(sections.general) +
         std::string(HELP_END);
}

// Long options as "--name VALUE" or "--name=VALUE", short ones as "-I DIR"
// or "-IDIR"; everything after "--" is a file.
Options parse(int argc, char** argv) {
  Options options;
  OptionSections sections = option_sections(options);
  std::vector<OptionDef> defs;
  for (auto* section : {&sections.compiler, &sections.generation, &sections.build_script, &sections.general}) {
    defs.insert(defs.end(), section->begin(), section->end());
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  velmic::parse_options(args, defs, [&](const std::string& file) { options.files.push_back(file); });

  if (options.help || options.version) return options;
  if (options.request) {
    if (!options.files.empty() || !options.src_prefixes.empty() || !options.import_paths.empty() ||
        options.no_standard_import || options.capnp) {
      throw UsageError{
          "--request reads a stored request: schema files, --import-path, --no-standard-import, --src-prefix and "
          "--capnp do not apply"};
    }
  } else if (options.files.empty()) {
    throw UsageError{"no schema files given"};
  }
  if (options.check && options.generation.raw_request_path) {
    throw UsageError{"--check writes nothing, so --raw-request does not apply"};
  }
  if (options.check && options.generation.depfile) {
    throw UsageError{"--check writes nothing, so --depfile does not apply"};
  }
  if (options.check && options.cargo) throw UsageError{"--check only reports, so --cargo does not apply"};
  return options;
}

// The flush is part of the test: fwrite may only fill the buffer, and a full disk or closed pipe
// would then go unnoticed until exit.
bool print(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

// A build script's compiler: $CAPNP when it names one.
std::optional<std::string> capnp_from_environment() {
  const char* program = std::getenv("CAPNP");
  // An empty CAPNP counts as unset, so the search path is used instead of a program with no name.
  if (program == nullptr || *program == '\0') return {};
  return program;
}

// Runs the command the options describe. `changed` receives what --check
// finds; `inputs`, in Cargo mode, the files read; `warnings`, the run's
// warnings.
velmic::Status run(const Options& options, std::vector<fs::path>& changed, std::vector<fs::path>& inputs,
                   std::vector<std::string>& warnings) {
  // A build script writes to $OUT_DIR unless told otherwise.
  std::optional<fs::path> output = options.output;
  if (!output && !options.cargo) output = fs::path();
  if (options.request) {
    fs::path directory;
    if (output) {
      directory = *output;
    } else if (velmic::Status error = velmic::out_dir_from_environment(directory)) {
      return error;
    }
    // Given back to the jobserver when this returns.
    velmic::JobTokens tokens = velmic::JobTokens::open(options.generation.jobs);
    velmic::CodeGenerationCommand command;
    command.generation_settings(options.generation).output_directory(directory);
    command.thread_lender([&](unsigned wanted) { return tokens.take(wanted); });
    if (options.cargo) inputs.emplace_back(*options.request);
    return options.check ? command.check_file(*options.request, changed, &warnings)
                         : command.run_file(*options.request, &warnings);
  }
  velmic::CompilerCommand command;
  command.generation_settings(options.generation);
  for (const auto& dir : options.import_paths) command.import_path(dir);
  for (const auto& prefix : options.src_prefixes) command.src_prefix(prefix);
  for (const auto& file : options.files) command.file(file);
  if (options.no_standard_import) command.no_standard_import();
  std::optional<std::string> capnp = options.cargo && !options.capnp ? capnp_from_environment() : options.capnp;
  if (capnp) command.capnp_executable(*capnp);
  if (output) command.output_path(*output);
  return options.check ? command.check(changed, &warnings) : command.run(options.cargo ? &inputs : nullptr, &warnings);
}

// Whether `text` holds a control character: C0, DEL, or C1 in UTF-8.
bool has_control_character(std::string_view text) {
  // Steps by whole characters because C1 controls cannot be told from single bytes: U+0085 is C2
  // 85 in UTF-8, but the byte 85 also ends C3 85, the letter U+00C5. The decoder's length moves i
  // on, so the loop has no increment.
  for (size_t i = 0; i < text.size();) {
    auto [length, c] = velmic::decode_utf8_lossy_at(text, i);
    if (velmic::is_control(c)) return true;
    i += length;
  }
  return false;
}

// A warning as Cargo shows it. A warning names its files escaped, so it
// holds no line break that would end the directive; should one hold a
// control character all the same, the whole text is shown escaped.
std::string cargo_warning(const std::string& warning) {
  return "cargo:warning=velmic: " + (has_control_character(warning) ? velmic::rust_debug_string(warning) : warning) +
         "\n";
}

// What Cargo is to be told after a successful run, in `directives`: the
// run's warnings, the files read and, unless --capnp fixes the compiler, the
// variable that picks it.
// Cargo reads a build script's output line by line and obeys each line that
// starts "cargo:", so a path with a line break would end one directive and
// give another: such a path, or one with any control character, fails the
// run before anything is printed. Cargo skips a line that is not UTF-8, so a
// path that is not gets a warning in place of the directive it would ignore.
velmic::Status cargo_directives(const Options& options, const std::vector<fs::path>& inputs,
                                const std::vector<std::string>& warnings, std::string& directives) {
  for (const auto& warning : warnings) directives += cargo_warning(warning);
  for (const auto& path : inputs) {
    const std::string& text = path.native();
    if (has_control_character(text)) {
      return velmic::Error::failed("cannot tell Cargo to watch " + velmic::rust_debug_string(text) +
                                   ": a directive cannot hold a control character");
    }
    if (velmic::is_valid_utf8(text)) {
      directives += "cargo:rerun-if-changed=" + text + "\n";
    } else {
      directives +=
          "cargo:warning=velmic: Cargo cannot watch " + velmic::rust_debug_string(text) + ": its path is not UTF-8\n";
    }
  }
  if (!options.request && !options.capnp) directives += "cargo:rerun-if-env-changed=CAPNP\n";
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe must show up as a write error, not end the program; the
  // compiler gets the default action back.
  ::signal(SIGPIPE, SIG_IGN);
  velmic::remove_temporary_files_on_signals();

  Options options;
  try {
    options = parse(argc, argv);
  } catch (const UsageError& error) {
    print(stderr, "velmic: " + error.message + "\n");
    print(stderr, std::string(SYNOPSIS) + "Try 'velmic --help' for more information.\n");
    return 2;
  }
  if (options.help) return print(stdout, help_text()) ? 0 : 1;
  if (options.version) return print(stdout, "velmic " VELMIC_VERSION "\n") ? 0 : 1;

  std::vector<fs::path> changed;
  std::vector<fs::path> inputs;
  std::vector<std::string> warnings;
  std::string report;
  velmic::Status error = run(options, changed, inputs, warnings);
  if (!error && options.cargo) error = cargo_directives(options, inputs, warnings, report);
  if (error) {
    print(stderr, "velmic: " + error->display() + "\n");
    return 1;
  }
  if (!options.cargo) {
    for (const auto& warning : warnings) print(stderr, "velmic: warning: " + warning + "\n");
  }
  if (!changed.empty()) report = std::string(CHECK_HEADING);
  for (const auto& path : changed) report += path.native() + "\n";
  if (!print(stdout, report)) {
    std::perror("velmic: failed printing to stdout");
    return 1;
  }
  return changed.empty() ? 0 : 1;
}
