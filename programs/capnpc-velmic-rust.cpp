// capnpc-velmic-rust: the plugin that `capnp compile -o velmic-rust:DIR`
// runs. capnp starts it in DIR with the compiled request on standard input;
// it writes one module per requested file relative to DIR. The generation
// options of the velmic command line come from VELMIC_PLUGIN_OPTIONS.
#include <signal.h>
#include <unistd.h>
#include <velmic/version.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "driver/jobserver.h"
#include "driver/loaded_files.h"
#include "driver/options.h"
#include "driver/parent_compiler.h"
#include "generator/command.h"
#include "generator/error.h"
#include "generator/files/temporary_file.h"
#include "generator/request/schema_file_names.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view USAGE =
    "usage: capnp compile -o velmic-rust:OUTDIR FILE.capnp...\n"
    "capnpc-velmic-rust reads a CodeGeneratorRequest on standard input and writes one\n"
    "{stem}_capnp.rs module per requested file under the current directory.\n"
    "VELMIC_PLUGIN_OPTIONS may hold the generation options of `velmic --help`, such as\n"
    "--doc-comments or --include-file NAME, separated by blanks; a value with blanks is\n"
    "quoted as in a shell: --include-file 'my mods.rs'.\n";

constexpr std::string_view OPTIONS_VARIABLE = "VELMIC_PLUGIN_OPTIONS";

bool print(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

// The options of `velmic` that are not generation options, refused by name
// with what takes their place under capnp.
struct CommandLineOnly {
  std::string_view name;
  char short_name;
  std::string_view instead;
};

constexpr std::string_view TO_CAPNP = "give it to `capnp compile`, which reads the schemas";

constexpr CommandLineOnly COMMAND_LINE_ONLY[] = {
    {"output", 'o', "capnp's `-o velmic-rust:DIR` names the directory"},
    {"import-path", 'I', TO_CAPNP},
    {"no-standard-import", 0, TO_CAPNP},
    {"src-prefix", 0, TO_CAPNP},
    {"capnp", 0, "capnp is the compiler that runs the plugin"},
    {"request", 0, "run `velmic --request FILE` to generate from a stored request"},
    {"check", 0, "run `velmic --check` to list the modules that would change"},
    {"cargo", 0, "a build script runs `velmic --cargo`"},
    {"help", 'h', "run `capnpc-velmic-rust --help`"},
    {"version", 0, "run `capnpc-velmic-rust --version`"},
};

// The generation options, then the command line's others, refused.
std::vector<velmic::OptionDef> plugin_option_defs(velmic::GenerationSettings& settings) {
  std::vector<velmic::OptionDef> defs = velmic::generation_option_defs(settings);
  for (const auto& option : COMMAND_LINE_ONLY) {
    defs.push_back({option.name, option.short_name, "", false, "", nullptr,
                    "is not a plugin option: " + std::string(option.instead)});
  }
  return defs;
}

// The generation options in VELMIC_PLUGIN_OPTIONS, split into words as a
// shell splits them and parsed as the command line parses them; throws
// UsageError.
velmic::GenerationSettings settings_from_environment() {
  velmic::GenerationSettings settings;
  const char* text = std::getenv(OPTIONS_VARIABLE.data());
  if (text == nullptr) return settings;
  std::vector<std::string> words = velmic::split_words(text);
  velmic::parse_options(words, plugin_option_defs(settings), [](const std::string& word) {
    throw velmic::UsageError{"unexpected argument '" + word +
                             "' (a value with blanks is quoted as in a shell: --include-file 'my mods.rs')"};
  });
  return settings;
}

// Generates from standard input, with a depfile when one is set. The
// compiler's search is read first, so that a depfile that cannot be
// written fails the run before anything is generated. The depfile's paths
// are the compiler's: relative to the directory it runs in, where the build
// that runs it reads them, as the modules are not. `warnings` receives the
// run's warnings.
velmic::Status run(const velmic::GenerationSettings& settings, std::vector<std::string>& warnings) {
  velmic::SchemaSearch search;
  velmic::RunOptions options;
  if (settings.depfile) {
    if (velmic::Status error = velmic::parent_compile_search(search)) return error;
    std::error_code unknown;
    options.depfile_outputs_under = fs::current_path(unknown).lexically_relative(search.current_directory);
    if (options.depfile_outputs_under.empty()) options.depfile_outputs_under = fs::current_path(unknown);
    options.inputs = [&](velmic::CodeGeneratorRequest::Reader request) {
      return velmic::loaded_file_paths(search, velmic::schema_file_names(request), options.depfile_outputs_under);
    };
  }
  // Under make or Cargo, threads past the first come from their jobserver.
  velmic::JobTokens tokens = velmic::JobTokens::open(settings.jobs);
  velmic::CodeGenerationCommand command;
  command.generation_settings(settings).thread_lender([&](unsigned wanted) { return tokens.take(wanted); });
  velmic::RunResult result;
  if (velmic::Status error = velmic::generate_files(command, STDIN_FILENO, options, result)) return error;
  warnings = std::move(result.warnings);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe must show up as a write error, not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  velmic::remove_temporary_files_on_signals();

  std::string_view arg = argc > 1 ? argv[1] : "";
  if (argc == 2 && arg == "--version") return print(stdout, "capnpc-velmic-rust " VELMIC_VERSION "\n") ? 0 : 1;
  if (argc == 2 && (arg == "--help" || arg == "-h")) return print(stdout, USAGE) ? 0 : 1;
  if (argc > 1) {
    print(stderr, "capnpc-velmic-rust: unexpected argument '" + std::string(arg) + "'\n");
    print(stderr, USAGE);
    return 2;
  }

  velmic::GenerationSettings settings;
  try {
    settings = settings_from_environment();
  } catch (const velmic::UsageError& error) {
    print(stderr, "capnpc-velmic-rust: " + std::string(OPTIONS_VARIABLE) + ": " + error.message + "\n");
    return 2;
  }
  std::vector<std::string> warnings;
  if (velmic::Status error = run(settings, warnings)) {
    print(stderr, "capnpc-velmic-rust: " + error->display() + "\n");
    return 1;
  }
  for (const auto& warning : warnings) print(stderr, "capnpc-velmic-rust: warning: " + warning + "\n");
  return 0;
}
