#include "fuzz/command_checks.h"

#include <capnp/serialize.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <velmic/code_generation_command.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "generator/command.h"
#include "generator/error.h"
#include "generator/module_writer.h"
#include "generator/request/schema.h"
#include "generator/request/schema_file_names.h"
#include "generator/settings.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"
#include "generator/text/text.h"
#include "generator/text/text_arena.h"
#include "generator/text/unicode.h"

namespace velmic::fuzz {

namespace fs = std::filesystem;

namespace {

// Fuzzed requests are small, and a run would start one thread for them
// whatever it is asked: the runs on four threads must start four.
const ThreadsAsAsked threads_as_asked;

// What a run left in its output directory: each file's text by its path
// relative to the directory, and each directory as its path and "/".
using Snapshot = std::map<std::string, std::string>;

struct Outcome {
  std::string result;  // "success", or the error
  Snapshot files;
};

bool succeeded(const Outcome& outcome) { return outcome.result == "success"; }
bool mentions(const Outcome& outcome, std::string_view text) { return outcome.result.find(text) != std::string::npos; }

// How the runs reach the command: CodeGenerationCommand::run of a
// descriptor; the call the build driver makes, which also reads the names
// of the request's schema files; or run_file of the request stored in a
// file, whose errors name that file. The check after a successful run goes
// through check_file, or the build driver's call.
enum class Entry { Descriptor, DriverCall, File };

// The settings every run of one input shares, chosen by the input's hash so
// that the include file's place, the parent module, the raw request and the
// crate map all vary while the runs stay comparable.
struct Settings {
  std::string include_file;
  std::vector<std::string> parent_module;
  // Where the raw request is stored, below the output directory; "" for not
  // at all.
  std::string raw_request;
  std::map<uint64_t, std::string> crates;
  Entry entry = Entry::Descriptor;
  // Where the depfile goes, below the output directory; "" for none.
  std::string depfile;
  // Whether the settings reach the command as option text through the
  // table the command line and the plugin parse, or through the builder's
  // setters.
  bool as_options = false;
  // What the run on four threads is lent, when not 0: a jobserver that
  // lends fewer threads than asked for.
  unsigned lent_threads = 0;
};

Settings settings_for(const uint8_t* data, size_t size, uint64_t hash) {
  Settings settings;
  // The fourth collides with the module of a file named "lib.capnp"; one
  // input in 64 names a place the include file may not go.
  const char* includes[] = {"all.rs", "all.rs", "nested/all.rs", "lib_capnp.rs"};
  settings.include_file = includes[hash % 4];
  const Entry entries[] = {Entry::Descriptor, Entry::DriverCall, Entry::File, Entry::DriverCall};
  settings.entry = entries[(hash >> 40) % 4];
  settings.as_options = (hash >> 44) % 2 == 1;
  if ((hash >> 45) % 2 == 1) settings.lent_threads = 1 + (hash >> 46) % 4;
  if ((hash >> 20) % 64 == 0) settings.include_file = (hash >> 26) % 2 ? "../all.rs" : "/all.rs";
  switch ((hash >> 2) % 4) {
    case 0:
      settings.parent_module = {"generated"};
      break;
    case 1:
      settings.parent_module = {"a", "b"};
      break;
    default:
      break;
  }
  // Beside the modules, where the include file or a module goes, or in a
  // directory nothing creates.
  if ((hash >> 4) % 8 == 0) {
    const char* places[] = {"request.bin", "request.bin",   "request.bin",
                            "all.rs",      "main_capnp.rs", "missing/request.bin"};
    settings.raw_request = places[(hash >> 30) % 6];
  }
  // A depfile, which a request from a descriptor can have only through the
  // build driver's call, which finds the inputs; now and then where another
  // output goes.
  if (settings.entry != Entry::Descriptor ? (hash >> 50) % 2 == 0 : (hash >> 50) % 16 == 0) {
    const std::string places[] = {"deps.d", "deps.d", "new/deps.d", settings.include_file,
                                  settings.raw_request.empty() ? "deps.d" : settings.raw_request};
    settings.depfile = places[(hash >> 52) % 5];
  }
  if ((hash >> 7) % 4 == 0) {
    // The files the request holds but does not ask for come from another
    // crate.
    auto words = to_words(data, size);
    try {
      capnp::ReaderOptions options;
      options.traversalLimitInWords = 64 * words.size() + 4096;
      capnp::FlatArrayMessageReader message(words, options);
      auto request = message.getRoot<CodeGeneratorRequest>();
      std::set<uint64_t> requested;
      for (auto file : request.getRequestedFiles()) requested.insert(file.getId());
      for (auto node : request.getNodes()) {
        if (node.isFile() && !requested.count(node.getId())) settings.crates[node.getId()] = "other_crate";
      }
    } catch (const kj::Exception&) {
    }
  }
  return settings;
}

[[noreturn]] void fail_check(const std::string& what) {
  std::fprintf(stderr, "\n==== velmic differential check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// In one read of the file's size: every file of every run is read back.
std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string text(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

Snapshot snapshot(const fs::path& output) {
  Snapshot files;
  std::error_code error;
  if (!fs::exists(output, error)) return files;
  for (auto it = fs::recursive_directory_iterator(output); it != fs::recursive_directory_iterator(); ++it) {
    // lexically: fs::relative would follow a symbolic link to its target
    std::string relative = it->path().lexically_relative(output).generic_string();
    if (it->is_directory() && !it->is_symlink()) {
      files[relative + "/"] = "";
    } else if (it->is_regular_file()) {
      files[relative] = read_whole(it->path());
    } else {
      files[relative] = "(not a regular file)";  // an obstacle: opening a FIFO would wait
    }
  }
  return files;
}

// The scratch directories, made once per process: one for the runs on one
// thread, one for those on four, and one holding the request as a file.
struct Scratch {
  OutputDirectory one_thread;
  OutputDirectory four_threads;
  OutputDirectory stored_request;
  fs::path request_file() const { return stored_request.root() / "request.bin"; }
};

const Scratch& scratch() {
  static const Scratch directories;
  return directories;
}

void store_request(const fs::path& file, const uint8_t* data, size_t size) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The settings as the command line and the plugin give them: option names
// and values, parsed through their table.
GenerationSettings parsed_settings(const Settings& settings, const OutputDirectory& directory, unsigned jobs,
                                   bool docs) {
  std::vector<std::pair<std::string_view, std::string>> given = {{"include-file", settings.include_file},
                                                                 {"jobs", std::to_string(jobs)}};
  if (!settings.parent_module.empty()) given.emplace_back("default-parent-module", join(settings.parent_module, "::"));
  for (const auto& [id, crate] : settings.crates) given.emplace_back("crate-provides", crate + "=0x" + hex_text(id));
  if (docs) given.emplace_back("doc-comments", "");
  if (!settings.raw_request.empty()) given.emplace_back("raw-request", directory.output() / settings.raw_request);
  if (!settings.depfile.empty()) given.emplace_back("depfile", directory.output() / settings.depfile);
  GenerationSettings parsed;
  const auto options = generation_options();
  for (const auto& option_value : given) {
    const std::string_view name = option_value.first;
    const std::string& value = option_value.second;
    auto option = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.name == name; });
    if (option == options.end()) fail_check("no option --" + std::string(name));
    if (Status refused = capture_errors([&] { option->set(parsed, value); })) {
      fail_check("--" + std::string(name) + " " + value + " was refused: " + refused->display());
    }
  }
  return parsed;
}

CodeGenerationCommand command_for(const Settings& settings, const OutputDirectory& directory, unsigned jobs,
                                  bool docs) {
  CodeGenerationCommand command;
  command.output_directory(directory.output());
  if (settings.as_options)
    return std::move(command.generation_settings(parsed_settings(settings, directory, jobs, docs)));
  command.jobs(jobs)
      .doc_comments(docs)
      .include_file(settings.include_file)
      .default_parent_module(settings.parent_module)
      .crates_provide_map(settings.crates);
  if (!settings.raw_request.empty()) command.raw_code_generator_request_path(directory.output() / settings.raw_request);
  if (!settings.depfile.empty()) command.depfile(directory.output() / settings.depfile);
  return command;
}

// A descriptor of the request file, read from its start.
// The build driver's call: it reads the names of the request's files to
// find them on disk, here finding none.
RunOptions driver_options(RunMode mode) {
  return {.mode = mode, .inputs = [](CodeGeneratorRequest::Reader request) {
            schema_file_names(request);
            return std::vector<fs::path>{};
          }};
}

int request_descriptor(int request) {
  if (::lseek(request, 0, SEEK_SET) != 0) std::abort();
  int fd = ::dup(request);
  if (fd < 0) std::abort();
  return fd;
}

void replace_all(std::string& text, const std::string& from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// What a run left in `directory`. The depfile names the modules by their
// paths, in this run's directory, which is left out.
Snapshot outputs_of(const OutputDirectory& directory, const Settings& settings) {
  Snapshot files = snapshot(directory.output());
  if (auto depfile = files.find(settings.depfile); !settings.depfile.empty() && depfile != files.end()) {
    replace_all(depfile->second, directory.output().string(), "OUT");
  }
  return files;
}

// Runs the command into `directory`: into an empty one, or with `over`
// into one holding what an earlier run wrote, whose files it replaces or
// finds unchanged.
Outcome run(int request, const fs::path& request_file, const Settings& settings, const OutputDirectory& directory,
            unsigned jobs, bool docs, bool over = false) {
  // A temporary file of a run that was killed: the first run of the process
  // to write there sweeps it away (each directory is swept once). Later
  // runs leave it, so it is taken out before the files are compared.
  const fs::path abandoned = directory.output() / ".velmic-2147483647-0.tmp";
  if (!over) {
    directory.empty();
    std::ofstream(abandoned) << "left by a killed run";
  }
  CodeGenerationCommand command = command_for(settings, directory, jobs, docs);
  if (jobs > 1 && settings.lent_threads != 0) {
    command.thread_lender([&](unsigned wanted) { return std::min(wanted, settings.lent_threads); });
  }
  // The command takes the descriptor over and closes it.
  Status status;
  std::vector<std::string> warnings;
  switch (settings.entry) {
    case Entry::DriverCall: {
      RunResult result;
      status = generate_files(command, request_descriptor(request), driver_options(RunMode::Write), result);
      warnings = std::move(result.warnings);
      break;
    }
    case Entry::File:
      status = command.run_file(request_file, &warnings);
      break;
    case Entry::Descriptor:
      status = command.run(request_descriptor(request), &warnings);
      break;
  }
  // A warning becomes a line of a build script's output: a line break, or
  // any control character, in it could give Cargo a directive.
  for (const auto& warning : warnings) {
    for (size_t i = 0; i < warning.size();) {
      auto [length, c] = decode_utf8_lossy_at(warning, i);
      if (is_control(c)) fail_check("a warning holds a control character: " + rust_debug_string(warning));
      i += length;
    }
  }
  if (status && status->display().empty()) fail_check("an error without a message");
  if (status && !status->debug().starts_with("Error { kind: ")) fail_check("an error's debug form: " + status->debug());
  // Errors name files by their path, which holds the scratch directory's
  // own name: it is left out, so that the runs' errors compare; the request
  // file's name, which only run_file's errors hold, too.
  std::error_code ignored;
  fs::remove(abandoned, ignored);
  std::string result = status ? status->display() : "success";
  replace_all(result, "the request " + rust_debug_string(request_file.native()) + " ", "the request ");
  replace_all(result, rust_debug_string(request_file.native()), "REQUEST");
  // Any output directory's, since a name in the request may hold one.
  replace_all(result, scratch().one_thread.output().string(), "OUT");
  replace_all(result, scratch().four_threads.output().string(), "OUT");
  Outcome outcome{result, outputs_of(directory, settings)};
  // Every text node of the run is gone, and every thread gave back what it
  // kept to make more from.
  if (size_t held = text_memory_held(); held != 0) {
    fail_check("a run left " + std::to_string(held) + " bytes of text memory held (" + result + ")");
  }
  std::string kind = std::to_string(jobs) + (jobs == 1 ? " thread" : " threads") + (docs ? ", doc comments" : "");
  // For looking at what an input does: VELMIC_FUZZ_SHOW=1 prints each run's end.
  static const bool show = std::getenv("VELMIC_FUZZ_SHOW") != nullptr;
  if (show) std::fprintf(stderr, "%s: %s, %zu files\n", kind.c_str(), outcome.result.c_str(), outcome.files.size());
  if (!directory.holds_only_output()) fail_check("a file appeared beside the output directory (" + kind + ")");
  for (const auto& [path, text] : outcome.files) {
    std::string_view name = std::string_view(path).substr(path.rfind('/', path.size() - 2) + 1);
    if (name.starts_with(".velmic-")) fail_check("a temporary file was left behind: " + path + " (" + kind + ")");
    if (path.back() == '/' && fs::is_empty(directory.output() / path)) {
      fail_check("an empty directory was left behind: " + path + " (" + kind + ")");
    }
  }
  if (!over && !succeeded(outcome) && outcome.files.count(settings.include_file)) {
    fail_check("the include file was written by a run that failed: " + outcome.result + " (" + kind + ")");
  }
  if (!over && !succeeded(outcome) && !settings.depfile.empty() && outcome.files.count(settings.depfile)) {
    fail_check("the depfile was written by a run that failed: " + outcome.result + " (" + kind + ")");
  }
  return outcome;
}

// The first path at which two snapshots differ, for the report.
std::string first_difference(const Snapshot& a, const Snapshot& b) {
  for (const auto& [path, text] : a) {
    auto other = b.find(path);
    if (other == b.end()) return path + " only in the first";
    if (other->second != text) return path + " differs";
  }
  for (const auto& [path, text] : b) {
    if (!a.count(path)) return path + " only in the second";
  }
  return "none";
}

void compare_threads(const Outcome& one, const Outcome& four) {
  if (one.result != four.result) {
    fail_check("one thread and four end differently: \"" + one.result + "\" and \"" + four.result + "\"");
  }
  if (one.files != four.files) {
    fail_check("one thread and four wrote different files (" + first_difference(one.files, four.files) +
               "), ending in \"" + one.result + "\"");
  }
}

// The limits a run may reach at a point that depends on its thread count
// and on how its text is held: the reading of the request, and the output
// budget, whose meter of text held in memory and meter of text written
// (without indentation) are reached in other places by threads holding
// text at once than by one thread, or with doc comments than without, or
// not before another part's error. Past them, runs may end differently.
bool reaches_a_limit(const Outcome& outcome) {
  return mentions(outcome, "generating it would read more than") || mentions(outcome, "would be more than 256 times");
}

// The text without its doc comment lines: those that start, after their
// indentation, with "///".
std::string without_doc_lines(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  while (!text.empty()) {
    size_t end = text.find('\n');
    size_t length = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(0, length);
    size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos || line.substr(start, 3) != "///") kept.append(line);
    text.remove_prefix(length);
  }
  return kept;
}

// Errors that only reading the comments can raise: the read limits, and a
// comment list the message reader refuses; or the output budget, which the
// comments' text counts against.
bool comments_may_fail(const Outcome& docs) {
  return mentions(docs, "the request is not a valid Cap'n Proto message") ||
         mentions(docs, "the request is too large") || mentions(docs, "the request is nested too deeply") ||
         mentions(docs, "would be more than 256 times");
}

void compare_doc_comments(const Outcome& plain, const Outcome& docs, const Settings& settings) {
  if (docs.result != plain.result) {
    if ((!succeeded(docs) && comments_may_fail(docs)) || reaches_a_limit(plain)) return;
    fail_check("doc comments on and off end differently: \"" + docs.result + "\" and \"" + plain.result + "\"");
  }
  Snapshot stripped;
  for (const auto& [path, text] : docs.files) {
    bool generated = path != settings.raw_request && path != settings.depfile;
    stripped[path] = generated && path.back() != '/' ? without_doc_lines(text) : text;
  }
  if (stripped != plain.files) {
    fail_check("without their doc lines, the files written with doc comments differ from those without (" +
               first_difference(stripped, plain.files) + "), ending in \"" + plain.result + "\"");
  }
}

// Reads the Rust string literal at text[at] (after its opening quote) as
// rust_debug_string writes it; npos in `at` when it is not one.
std::string read_string_literal(std::string_view text, size_t& at) {
  std::string value;
  while (at < text.size() && text[at] != '"') {
    char c = text[at++];
    if (c != '\\') {
      value += c;
      continue;
    }
    if (at >= text.size()) break;
    char escape = text[at++];
    switch (escape) {
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case '0':
        value += '\0';
        break;
      case 'x':
        value += static_cast<char>(std::stoi(std::string(text.substr(at, 2)), nullptr, 16));
        at += 2;
        break;
      case 'u': {
        size_t close = text.find('}', at);
        auto c32 = static_cast<char32_t>(std::stoul(std::string(text.substr(at + 1, close - at - 1)), nullptr, 16));
        at = close + 1;
        append_utf8(value, c32);
        break;
      }
      default:
        value += escape;
        break;
    }
  }
  if (at >= text.size()) at = std::string_view::npos;
  return value;
}

void check_include_file(const Outcome& outcome, const Settings& settings) {
  auto include = outcome.files.find(settings.include_file);
  if (include == outcome.files.end()) fail_check("a run that succeeded wrote no include file");
  std::multiset<std::string> included;
  const fs::path directory = fs::path(settings.include_file).parent_path();
  const std::string_view text = include->second;
  const std::string_view opening = "include!(\"";
  for (size_t at = text.find(opening); at != std::string_view::npos; at = text.find(opening, at)) {
    at += opening.size();
    std::string path = read_string_literal(text, at);
    if (at == std::string_view::npos) fail_check("the include file holds an unterminated path");
    included.insert((directory / path).lexically_normal().generic_string());
  }
  std::multiset<std::string> written;
  for (const auto& [path, contents] : outcome.files) {
    if (path.back() == '/' || path == settings.include_file || path == settings.raw_request ||
        path == settings.depfile) {
      continue;
    }
    written.insert(path);
  }
  if (included != written) {
    std::ostringstream report;
    report << "the include file names";
    for (const auto& path : included) report << " \"" << path << "\"";
    report << " but the modules written are";
    for (const auto& path : written) report << " \"" << path << "\"";
    fail_check(report.str());
  }
}

// What the user may have left where the run writes. A directory or a FIFO
// where a module goes, a file where a directory of the outputs goes, or a
// directory where the depfile or the raw request goes, must make the run
// fail and stay as it was; a second name for a module's file (a hard link),
// or a symbolic link to a file not there yet, gets the new text too.
enum class Obstacle { None, Directory, Fifo, HardLink, DanglingLink, FileForDirectory, SideDirectory };

constexpr const char* SECOND_NAME = "second-name.rs";

Obstacle obstacle_for(uint64_t hash) {
  if ((hash >> 10) % 8 != 0) return Obstacle::None;
  const Obstacle kinds[] = {Obstacle::Directory,        Obstacle::Fifo,
                            Obstacle::HardLink,         Obstacle::DanglingLink,
                            Obstacle::FileForDirectory, Obstacle::SideDirectory};
  return kinds[(hash >> 13) % 6];
}

// Whether the snapshot's `path` is a module: not the include file, the raw
// request or the depfile, which may be given a module's name.
bool is_module(const std::string& path, const Settings& settings) {
  return path.ends_with("_capnp.rs") && path != settings.include_file && path != settings.raw_request &&
         path != settings.depfile;
}

bool links_to_module(Obstacle obstacle) { return obstacle == Obstacle::HardLink || obstacle == Obstacle::DanglingLink; }

// A directory holding something, so that it is not an empty one a run left.
void make_kept_directory(const fs::path& path) {
  fs::remove_all(path);
  fs::create_directory(path);
  std::ofstream(path / "keep") << "kept";
}

// Puts the obstacle in the place of the first output of its kind that
// `written` holds, returning the path it took (the snapshot's key), or ""
// when there is none.
std::string place_obstacle(Obstacle obstacle, const Outcome& written, const Settings& settings,
                           const OutputDirectory& directory) {
  if (obstacle == Obstacle::SideDirectory) {
    const std::string& side = !settings.depfile.empty() ? settings.depfile : settings.raw_request;
    if (side.empty() || side == settings.include_file || !written.files.count(side)) return "";
    make_kept_directory(directory.output() / side);
    return side + "/";
  }
  if (obstacle == Obstacle::FileForDirectory) {
    for (const auto& [path, text] : written.files) {
      if (path.back() != '/' || path.find('/') != path.size() - 1) continue;  // a top directory
      fs::path place = directory.output() / path.substr(0, path.size() - 1);
      fs::remove_all(place);
      std::ofstream(place) << "kept";
      return path.substr(0, path.size() - 1);
    }
    return "";
  }
  for (const auto& [path, text] : written.files) {
    if (!is_module(path, settings)) continue;
    fs::path file = directory.output() / path;
    switch (obstacle) {
      case Obstacle::Directory:
        make_kept_directory(file);
        return path + "/";
      case Obstacle::Fifo:
        fs::remove(file);
        if (::mkfifo(file.c_str(), 0600) != 0) std::abort();
        return path;
      case Obstacle::HardLink:
        fs::create_hard_link(file, directory.output() / SECOND_NAME);
        return path;
      case Obstacle::DanglingLink:
        fs::remove(file);
        fs::create_symlink(fs::relative(directory.output() / SECOND_NAME, file.parent_path()), file);
        return path;
      default:
        return "";
    }
  }
  return "";
}

// Whether what `place_obstacle` put at `blocked` is still there.
bool obstacle_kept(Obstacle obstacle, const Outcome& after, const std::string& blocked) {
  auto found = after.files.find(blocked);
  if (found == after.files.end()) return false;
  switch (obstacle) {
    case Obstacle::Fifo:
      return found->second == "(not a regular file)";
    case Obstacle::FileForDirectory:
      return found->second == "kept";
    default:
      return after.files.count(blocked + "keep") == 1;  // a directory
  }
}

// After a run that succeeded, a check with the same settings finds every
// file as it would write it, and writes nothing: of the request stored in a
// file, or through the build driver's call.
void check_unchanged(int request, const fs::path& request_file, const Settings& settings,
                     const OutputDirectory& directory, const Outcome& written) {
  CodeGenerationCommand command = command_for(settings, directory, 1, true);
  std::vector<fs::path> changed;
  auto check = [&] {
    changed.clear();
    if (settings.entry != Entry::DriverCall) return command.check_file(request_file, changed);
    RunResult result;
    Status status = generate_files(command, request_descriptor(request), driver_options(RunMode::Check), result);
    changed = std::move(result.changed);
    return status;
  };
  Status status = check();
  if (status) fail_check("a check after a run that succeeded failed: " + status->display());
  if (!changed.empty()) {
    fail_check("a check right after a run finds " + changed.front().string() + " changed (and " +
               std::to_string(changed.size() - 1) + " more)");
  }
  if (outputs_of(directory, settings) != written.files) fail_check("a check changed the output directory");
  // A module that holds its text and more is found changed.
  for (const auto& [path, text] : written.files) {
    if (!is_module(path, settings)) continue;
    std::ofstream(directory.output() / path, std::ios::app) << "\n";
    status = check();
    if (status || changed.size() != 1 || changed.front() != directory.output() / path) {
      fail_check("a check does not find the module " + path + " changed when a newline is added to it: " +
                 (status            ? status->display()
                  : changed.empty() ? "nothing changed"
                                    : changed.front().string()));
    }
    break;
  }
}

// A request that cannot be opened, is a directory, or ends before the words
// it declares, ends in an error that names it, and nothing is written. Once
// a process: nothing of the input plays a part.
void check_unopenable_requests(const Scratch& scratch) {
  const fs::path truncated = scratch.stored_request.root() / "truncated.bin";
  const uint8_t sixteen_words_declared[] = {0, 0, 0, 0, 16, 0, 0, 0};
  store_request(truncated, sixteen_words_declared, sizeof sixteen_words_declared);
  for (const fs::path& request :
       {scratch.stored_request.root() / "missing.bin", scratch.stored_request.root(), truncated}) {
    scratch.one_thread.empty();
    Status status = CodeGenerationCommand().output_directory(scratch.one_thread.output()).run_file(request);
    if (!status || status->display().find(rust_debug_string(request.native())) == std::string::npos) {
      fail_check("a request that cannot be read: " + (status ? status->display() : "success"));
    }
    if (!snapshot(scratch.one_thread.output()).empty()) fail_check("a request that cannot be read wrote files");
  }
}

}  // namespace

void check_command_runs(const uint8_t* data, size_t size) {
  // Streams that break the framing are the stream target's.
  if (!frames_whole_message(data, size)) return;
  const Scratch& scratch = velmic::fuzz::scratch();
  static const bool unopenable_checked = (check_unopenable_requests(scratch), true);
  (void)unopenable_checked;
  // The input's hash chooses its settings, its obstacle and its extra checks.
  const uint64_t hash = input_hash(data, size);
  const Settings settings = settings_for(data, size, hash);
  // The runs read the request from this file, each through a descriptor of
  // its own.
  int request = memory_file(data, size);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{request};
  const fs::path request_file = scratch.request_file();
  store_request(request_file, data, size);
  Outcome one = run(request, request_file, settings, scratch.one_thread, 1, false);
  // On one input in sixteen, the text layer's ways of rendering compared.
  if (hash % 16 == 5) generate_in_memory(data, size, true);
  if (succeeded(one)) check_include_file(one, settings);
  Outcome four = run(request, request_file, settings, scratch.four_threads, 4, false);
  if (!reaches_a_limit(one) && !reaches_a_limit(four)) compare_threads(one, four);
  Obstacle obstacle = succeeded(one) ? obstacle_for(hash) : Obstacle::None;
  std::string blocked = place_obstacle(obstacle, one, settings, scratch.one_thread);
  if (links_to_module(obstacle) && !blocked.empty()) one.files[SECOND_NAME] = one.files[blocked];
  // Over the files of the run without comments: modules that gain comments
  // are replaced, the others found unchanged.
  Outcome docs = run(request, request_file, settings, scratch.one_thread, 1, true, true);
  if (blocked.empty() || links_to_module(obstacle)) {
    compare_doc_comments(one, docs, settings);
  } else {
    // The message naming the file goes to the standard error, the status
    // says what is wrong with it.
    if (succeeded(docs) || !obstacle_kept(obstacle, docs, blocked)) {
      fail_check("a run over an obstacle (" + std::to_string(static_cast<int>(obstacle)) + ") at " + blocked +
                 " did not fail and leave it: " + docs.result);
    }
    return;
  }
  if (succeeded(docs)) check_unchanged(request, scratch.request_file(), settings, scratch.one_thread, docs);
}

}  // namespace velmic::fuzz
