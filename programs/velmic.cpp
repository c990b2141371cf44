// velmic: the command line. Compiles schema files with capnp (or reads a
// stored request) and writes their Rust modules; --check only reports the
// modules that would change.
#include <signal.h>
#include <velmic/compiler_command.h>
#include <velmic/version.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/environment.h"
#include "driver/jobserver.h"
#include "generator/command.h"
#include "generator/error.h"
#include "generator/files/temporary_file.h"
#include "generator/model/names.h"
#include "generator/request/request_errors.h"
#include "generator/text/rust_text.h"
#include "generator/text/unicode.h"

namespace {

namespace fs = std::filesystem;

// Kept apart from HELP_BODY because a usage error prints only these lines and a hint, while --help
// prints both.
constexpr std::string_view SYNOPSIS =
    "usage: velmic [OPTIONS] FILE.capnp...\n"
    "       velmic [OPTIONS] --request FILE\n";

// Starts with a blank line because main appends it directly to SYNOPSIS. Nothing ties this text to
// the OPTIONS table, so a change to an option has to be made in both.
constexpr std::string_view HELP_BODY =
    "\n"
    "Compiles the schema files with `capnp compile` and writes one {stem}_capnp.rs\n"
    "module per file, leaving alone every module whose text did not change.\n"
    "\n"
    "Compiler options:\n"
    "  -I, --import-path DIR       search DIR for absolute imports (repeatable)\n"
    "      --no-standard-import    do not search capnp's standard import directories\n"
    "      --src-prefix PREFIX     strip PREFIX from schema file names (repeatable)\n"
    "      --capnp PROGRAM         run PROGRAM instead of capnp from PATH\n"
    "\n"
    "Generation options:\n"
    "  -o, --output DIR            write the modules under DIR (default: the current directory)\n"
    "      --default-parent-module PATH\n"
    "                              place the modules under crate::PATH, for example a::b\n"
    "      --crate-provides CRATE=0xID\n"
    "                              the imported schema file with id 0xID is generated in\n"
    "                              crate CRATE (repeatable)\n"
    "      --include-file NAME     also write NAME under the output directory: Rust that\n"
    "                              declares every module at its path, for one include!\n"
    "                              at the crate root\n"
    "      --doc-comments          put the schema's doc comments into the modules as ///\n"
    "                              comments, and a file's comment on its module in the\n"
    "                              include file\n"
    "  -j, --jobs N                generate on at most N threads (default: one per core);\n"
    "                              under make or Cargo, only as many as their jobserver\n"
    "                              lends, one without a jobserver under Cargo\n"
    "      --raw-request FILE      also store the compiled request in FILE\n"
    "      --request FILE          generate from a stored request instead of running capnp\n"
    "      --check                 write nothing; list the modules that would change\n"
    "\n"
    "Build script options:\n"
    "      --cargo                 run as a Cargo build script: write under $OUT_DIR unless\n"
    "                              -o is given, run $CAPNP unless --capnp is given, and\n"
    "                              print cargo:rerun-if-changed= for every schema file read\n"
    "                              and every file a schema embeds\n"
    "\n"
    "  -h, --help                  show this help\n"
    "      --version               show the version\n"
    "\n"
    "Exit status: 0 on success (with --check: nothing would change), 1 on an error or\n"
    "when --check finds modules that would change, 2 for bad usage.\n";

// What parse gathers and run reads. The vectors keep the order of the command line. An empty
// optional means "not given", which lets set_once refuse a second use and lets run pick the
// default; the plain flags may be repeated without effect.
struct Options {
  std::vector<std::string> files;
  std::vector<std::string> src_prefixes;
  std::vector<std::string> import_paths;
  bool no_standard_import = false;
  std::optional<std::string> capnp;
  std::optional<std::string> output;
  std::optional<std::vector<std::string>> parent_module;
  // Keyed by file id: one crate may provide many files, but a file has one crate.
  std::map<uint64_t, std::string> crates;
  std::optional<std::string> include_file;
  bool doc_comments = false;
  // Unset becomes 0 in run, which the commands take as one thread per core. An explicit 0 never
  // gets here, since parse_jobs refuses it.
  std::optional<unsigned> jobs;
  std::optional<std::string> raw_request;
  std::optional<std::string> request;
  bool check = false;
  bool cargo = false;
  bool help = false;
  bool version = false;
};

// A bad command line: the one-line reason shown before the usage.
struct UsageError {
  // Holds neither the program's name nor a line end; main adds both.
  std::string message;
};

// ASCII only, and compared by range so that the locale has no say. "my_crate" passes; "my-crate",
// "2d", "_" and the empty string do not.
bool is_identifier(std::string_view text) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty() || !letter(text[0]) || text == "_") return false;
  for (char c : text) {
    if (!letter(c) && !digit(c)) return false;
  }
  return true;
}

// "a::b" -> {"a", "b"}, checked by the generator's own rule, so that the
// command line refuses exactly the paths generation would.
std::vector<std::string> parse_module_path(std::string_view text) {
  std::vector<std::string> segments;
  // Has no condition because the last segment is found only when no separator is left. For "a::b",
  // the first turn finds the separator at 1, adds "a" and moves start to 3; the second finds none,
  // adds "b" and breaks. Empty segments are kept, so "a::" gives "a" and "", and check_module_path
  // gets to judge them.
  for (size_t start = 0;;) {
    size_t separator = text.find("::", start);
    segments.emplace_back(text.substr(start, separator == std::string_view::npos ? separator : separator - start));
    if (separator == std::string_view::npos) break;
    start = separator + 2;
  }
  auto check = [&] { velmic::check_module_path(segments, "for --default-parent-module"); };
  // Takes the message without the kind, so that the reason reads like the other usage errors, with
  // no "Failed: " before it.
  if (velmic::Status error = velmic::capture_errors(check)) throw UsageError{error->extra};
  return segments;
}

// "0x" and one to sixteen hexadecimal digits.
std::optional<uint64_t> parse_id(std::string_view text) {
  // The upper limit is 2 characters for the prefix and 16 for the digits. Sixteen digits of 4 bits
  // fill the 64-bit value exactly, so the shift below cannot push out a bit that was set.
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return {};
  uint64_t value = 0;
  for (char c : text.substr(2)) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return {};
    // Shifts first, then adds the digit: "0x1f" goes from 0 to 1, then to 16 | 15 = 31.
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

// A positive decimal number of threads.
unsigned parse_jobs(std::string_view text) {
  unsigned jobs = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  // from_chars stops at the first character it cannot use, so the end must be compared too: "4x"
  // parses as 4 but leaves the x. A number too large for unsigned sets the error. Zero is refused
  // because to the commands it means one thread per core, which a user asks for by leaving the
  // option out.
  if (text.empty() || text[0] == '+' || error != std::errc() || end != text.data() + text.size() || jobs == 0) {
    throw UsageError{"invalid value '" + std::string(text) + "' for --jobs: expected a positive integer"};
  }
  return jobs;
}

// Splits at the first "=", so "foo=0x1f" records crate foo for file id 31. The crate name is
// checked before the id, so when both are bad the message is about the name.
void add_crate(Options& options, std::string_view value) {
  auto equals = value.find('=');
  if (equals == std::string_view::npos) {
    throw UsageError{"--crate-provides needs CRATE=0xID, not '" + std::string(value) + "'"};
  }
  std::string crate(value.substr(0, equals));
  std::string_view id_text = value.substr(equals + 1);
  if (!is_identifier(crate)) {
    throw UsageError{"invalid crate name '" + crate + "' for --crate-provides: expected an identifier (use _ for -)"};
  }
  std::optional<uint64_t> id = parse_id(id_text);
  if (!id) {
    throw UsageError{"invalid file id '" + std::string(id_text) +
                     "' for --crate-provides: expected 0x and up to 16 hexadecimal digits"};
  }
  // emplace leaves an existing entry alone, so the same pair given twice is harmless and only a
  // different crate for the same id is an error. The key is the number, not its spelling: 0x1f and
  // 0x1F are one file.
  auto [entry, added] = options.crates.emplace(*id, crate);
  if (!added && entry->second != crate) {
    throw UsageError{"file id " + std::string(id_text) + " is given to two crates, " + entry->second + " and " + crate};
  }
}

// Names an option apart from its spelling. Each value needs a row in OPTIONS, so that parse can
// find it, and a case in apply, so that it has an effect.
enum class Option {
  ImportPath,
  NoStandardImport,
  SrcPrefix,
  Capnp,
  Output,
  ParentModule,
  CrateProvides,
  IncludeFile,
  DocComments,
  Jobs,
  RawRequest,
  Request,
  Check,
  Cargo,
  Help,
  Version
};

struct OptionDef {
  // Without the dashes. Messages about a missing value or a repeated option use this name even
  // when the short form was typed.
  std::string_view long_name;
  // 0 when there is no short form. It cannot match by accident, because the character parse
  // compares comes from inside a C string and so is never 0.
  char short_name;
  // Decides whether parse may take the next argument as the value, and whether an attached one is
  // an error.
  bool takes_value;
  Option option;
};

// Searched from start to end without stopping at a match, so names must stay unique: of two equal
// ones the later row would win. Names must match in full; "--out" does not stand for "--output".
constexpr OptionDef OPTIONS[] = {
    {"import-path", 'I', true, Option::ImportPath},
    {"no-standard-import", 0, false, Option::NoStandardImport},
    {"src-prefix", 0, true, Option::SrcPrefix},
    {"capnp", 0, true, Option::Capnp},
    {"output", 'o', true, Option::Output},
    {"default-parent-module", 0, true, Option::ParentModule},
    {"crate-provides", 0, true, Option::CrateProvides},
    {"include-file", 0, true, Option::IncludeFile},
    {"doc-comments", 0, false, Option::DocComments},
    {"jobs", 'j', true, Option::Jobs},
    {"raw-request", 0, true, Option::RawRequest},
    {"request", 0, true, Option::Request},
    {"check", 0, false, Option::Check},
    {"cargo", 0, false, Option::Cargo},
    {"help", 'h', false, Option::Help},
    {"version", 0, false, Option::Version},
};

// Sets an option that may be given once.
template <class T>
void set_once(std::optional<T>& slot, T value, std::string_view name) {
  // Refuses a second use even when both values are equal. The value has been parsed by then, so a
  // second --jobs with a malformed number is reported as an invalid value, not as a repetition.
  if (slot) throw UsageError{"option --" + std::string(name) + " given twice"};
  slot = std::move(value);
}

// Records one option, in command-line order. `value` is empty for an option that takes none. Bad
// values leave as a UsageError from the helpers, pass through parse and reach main. Rules that
// involve several options wait until parse has read them all.
void apply(Options& options, const OptionDef& def, const std::string& value) {
  switch (def.option) {
    case Option::ImportPath:
      options.import_paths.push_back(value);
      break;
    case Option::NoStandardImport:
      options.no_standard_import = true;
      break;
    case Option::SrcPrefix:
      options.src_prefixes.push_back(value);
      break;
    case Option::Capnp:
      set_once(options.capnp, value, def.long_name);
      break;
    case Option::Output:
      set_once(options.output, value, def.long_name);
      break;
    case Option::ParentModule:
      set_once(options.parent_module, parse_module_path(value), def.long_name);
      break;
    case Option::CrateProvides:
      add_crate(options, value);
      break;
    case Option::IncludeFile:
      set_once(options.include_file, value, def.long_name);
      break;
    case Option::DocComments:
      options.doc_comments = true;
      break;
    case Option::Jobs:
      set_once(options.jobs, parse_jobs(value), def.long_name);
      break;
    case Option::RawRequest:
      set_once(options.raw_request, value, def.long_name);
      break;
    case Option::Request:
      set_once(options.request, value, def.long_name);
      break;
    case Option::Check:
      options.check = true;
      break;
    case Option::Cargo:
      options.cargo = true;
      break;
    case Option::Help:
      options.help = true;
      break;
    case Option::Version:
      options.version = true;
      break;
  }
}

// Long options as "--name VALUE" or "--name=VALUE", short ones as "-I DIR"
// or "-IDIR"; everything after "--" is a file.
Options parse(int argc, char** argv) {
  Options options;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An empty argument and a lone "-" count as file names, since neither has room for an option
    // name.
    if (only_files || arg.size() < 2 || arg[0] != '-') {
      options.files.emplace_back(arg);
      continue;
    }
    // Only the first "--" is dropped; a later one is itself taken as a file name.
    if (arg == "--") {
      only_files = true;
      continue;
    }
    const OptionDef* def = nullptr;
    // Stays empty unless a value is attached to the option. That keeps "--output=", whose value is
    // the empty string, apart from "--output", which takes the next argument.
    std::optional<std::string> value;
    if (arg[1] == '-') {
      std::string_view name = arg.substr(2);
      // Cuts at the first "=" only, so "--crate-provides=foo=0x1f" keeps "foo=0x1f" as its value.
      if (auto equals = name.find('='); equals != std::string_view::npos) {
        value = std::string(name.substr(equals + 1));
        name = name.substr(0, equals);
      }
      for (const auto& candidate : OPTIONS) {
        if (candidate.long_name == name) def = &candidate;
      }
      if (def == nullptr) throw UsageError{"unknown option '--" + std::string(name) + "'"};
      if (value && !def->takes_value) throw UsageError{"option --" + std::string(name) + " takes no value"};
    } else {
      for (const auto& candidate : OPTIONS) {
        if (candidate.short_name == arg[1]) def = &candidate;
      }
      if (def == nullptr) throw UsageError{"unknown option '" + std::string(arg.substr(0, 2)) + "'"};
      // Everything after the letter is the value: "-j4" gives "4", while "-j=4" gives "=4", which
      // parse_jobs refuses. Short flags therefore cannot be joined in one argument.
      if (arg.size() > 2) {
        if (!def->takes_value) throw UsageError{"option -" + std::string(1, arg[1]) + " takes no value"};
        value = std::string(arg.substr(2));
      }
    }
    if (def->takes_value && !value) {
      // The next argument is taken whatever it looks like: in "-o --check", the output directory
      // is "--check". The increment of i keeps the loop from reading it again as an option or a
      // file.
      if (i + 1 == argc) throw UsageError{"option --" + std::string(def->long_name) + " needs a value"};
      value = argv[++i];
    }
    apply(options, *def, value.value_or(""));
  }

  // Returns before the rules below so that --help works without a schema file. A malformed option
  // anywhere on the line has already thrown by now.
  if (options.help || options.version) return options;
  // A stored request takes the place of the compiler's output, so whatever would steer the
  // compiler is refused, not silently ignored.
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
  // These two rules hold with or without --request. The second also means that run never fills
  // both `changed` and `inputs`, which main relies on when it builds one report from them.
  if (options.check && options.raw_request) throw UsageError{"--check writes nothing, so --raw-request does not apply"};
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
// finds; `inputs`, in Cargo mode, the files read.
velmic::Status run(const Options& options, std::vector<fs::path>& changed, std::vector<fs::path>& inputs) {
  // A build script writes to $OUT_DIR unless told otherwise.
  std::optional<fs::path> output = options.output;
  // The empty path is the current directory. `output` stays unset only with --cargo and no -o, and
  // both branches below take that to mean $OUT_DIR.
  if (!output && !options.cargo) output = fs::path();
  std::vector<std::string> parent_module = options.parent_module.value_or(std::vector<std::string>{});
  if (options.request) {
    fs::path directory;
    if (output) {
      directory = *output;
    } else if (velmic::Status error = velmic::out_dir_from_environment(directory)) {
      return error;
    }
    // Given back to the jobserver when this returns.
    velmic::JobTokens tokens = velmic::JobTokens::acquire(options.jobs.value_or(0));
    velmic::CodeGenerationCommand command;
    command.output_directory(directory).default_parent_module(parent_module).crates_provide_map(options.crates);
    // This command does not deal with the jobserver itself, so it gets the number of threads the
    // tokens allow, not the number asked for.
    command.doc_comments(options.doc_comments).jobs(tokens.threads());
    if (options.include_file) command.include_file(*options.include_file);
    if (options.raw_request) command.raw_code_generator_request_path(*options.raw_request);
    // The request is the file this mode reads, so Cargo must watch it. It is added before the run,
    // but main uses the list only after a success.
    if (options.cargo) inputs.emplace_back(*options.request);
    return options.check ? command.check_file(*options.request, changed) : command.run_file(*options.request);
  }
  velmic::CompilerCommand command;
  for (const auto& dir : options.import_paths) command.import_path(dir);
  for (const auto& prefix : options.src_prefixes) command.src_prefix(prefix);
  for (const auto& file : options.files) command.file(file);
  if (options.no_standard_import) command.no_standard_import();
  // --capnp comes first, then $CAPNP, which is looked at only with --cargo. When neither gives a
  // program, the command runs capnp from the search path.
  std::optional<std::string> capnp = options.cargo && !options.capnp ? capnp_from_environment() : options.capnp;
  if (capnp) command.capnp_executable(*capnp);
  // Left unset, the command writes to $OUT_DIR, so the environment need not be read here as it is
  // for a stored request.
  if (output) command.output_path(*output);
  command.default_parent_module(parent_module).crates_provide_map(options.crates).doc_comments(options.doc_comments);
  // Passes the limit as given: unlike the branch above, CompilerCommand asks the jobserver for its
  // threads itself.
  command.jobs(options.jobs.value_or(0));
  if (options.include_file) command.include_file(*options.include_file);
  if (options.raw_request) command.raw_code_generator_request_path(*options.raw_request);
  // The list of files read is asked for only with --cargo; a null pointer leaves it out.
  return options.check ? command.check(changed) : command.run(options.cargo ? &inputs : nullptr);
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

// What Cargo is to watch after a successful run, in `directives`: the files
// read and, unless --capnp fixes the compiler, the variable that picks it.
// Cargo reads a build script's output line by line and obeys each line that
// starts "cargo:", so a path with a line break would end one directive and
// give another: such a path, or one with any control character, fails the
// run before anything is printed. Cargo skips a line that is not UTF-8, so a
// path that is not gets a warning in place of the directive it would ignore.
velmic::Status cargo_directives(const Options& options, const std::vector<fs::path>& inputs, std::string& directives) {
  for (const auto& path : inputs) {
    const std::string& text = path.native();
    // Comes before the UTF-8 test, so that a path with both a line break and invalid bytes fails
    // the run and does not pass with a warning. Directives already added for earlier paths do no
    // harm, since main prints none of them after an error.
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
  // With --request no compiler runs, and with --capnp the variable is not read, so in both cases a
  // change to it could not alter the result.
  if (!options.request && !options.capnp) directives += "cargo:rerun-if-env-changed=CAPNP\n";
  return std::nullopt;
}

}  // namespace

// Parses, runs, then prints one report. Standard output gets only the help, the version or the
// finished report; errors go to standard error. The status is 2 when parse refuses the command
// line, and 1 for a failed run, a failed write or modules that --check would change.
int main(int argc, char** argv) {
  // A closed pipe must show up as a write error, not end the program; the
  // compiler gets the default action back.
  ::signal(SIGPIPE, SIG_IGN);
  velmic::remove_temporary_files_on_signals();

  Options options;
  // UsageError is thrown only beneath parse, so this is the one place that catches it; run reports
  // its failures through Status.
  try {
    options = parse(argc, argv);
  } catch (const UsageError& error) {
    print(stderr, "velmic: " + error.message + "\n");
    print(stderr, std::string(SYNOPSIS) + "Try 'velmic --help' for more information.\n");
    return 2;
  }
  // Help wins when --version is given too. A failed write gives status 1 here as well.
  if (options.help) return print(stdout, std::string(SYNOPSIS) + std::string(HELP_BODY)) ? 0 : 1;
  if (options.version) return print(stdout, "velmic " VELMIC_VERSION "\n") ? 0 : 1;

  std::vector<fs::path> changed;
  std::vector<fs::path> inputs;
  std::string report;
  velmic::Status error = run(options, changed, inputs);
  // Directives are made only after a successful run, when `inputs` is filled. An error here
  // replaces the success, although the modules are already written by then.
  if (!error && options.cargo) error = cargo_directives(options, inputs, report);
  if (error) {
    print(stderr, "velmic: " + error->display() + "\n");
    return 1;
  }
  // `changed` has entries only with --check, which excludes --cargo, so the report holds either
  // paths or directives, never a mix.
  for (const auto& path : changed) report += path.native() + "\n";
  // Also runs for an empty report: writing zero bytes counts as a success, and only the flush can
  // fail.
  if (!print(stdout, report)) {
    std::perror("velmic: failed printing to stdout");
    return 1;
  }
  // Lets a script test --check by status alone. An error gives 1 too, but with a message on
  // standard error and no list.
  return changed.empty() ? 0 : 1;
}
