/*
 * Recovers schema search settings from the command line of the parent process.
 * parent_compile_search reads that process's arguments and working directory from /proc, and
 * compile_search walks the arguments, using value_option to tell which of them carry values. The
 * result reaches the caller's SchemaSearch only when the whole command line was understood as a
 * compile.
 */
#include "driver/parent_compiler.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "generator/text/template.h"

namespace velmic {

namespace {

namespace fs = std::filesystem;

// capnp's options that take a value, as "-Xvalue", "-X value",
// "--name=value" or "--name value".
struct ValueOption {
  char short_name;
  std::string_view name;
};
// Zero means no short form. Values of the last two are not kept, but the options must be known: in
// "-o rust a.capnp", "rust" would otherwise be taken for a schema file.
constexpr ValueOption VALUE_OPTIONS[] = {{'I', "import-path"}, {'o', "output"}, {0, "src-prefix"}};

// The value option `arg` starts, or nullptr; `inline_value` is set when the
// value is part of `arg`.
const ValueOption* value_option(std::string_view arg, std::optional<std::string>& inline_value) {
  for (const auto& option : VALUE_OPTIONS) {
    std::string long_form = "--" + std::string(option.name);
    if (arg == long_form) return &option;
    if (arg.starts_with(long_form + "=")) {
      inline_value = std::string(arg.substr(long_form.size() + 1));
      return &option;
    }
    if (option.short_name != 0 && arg.size() >= 2 && arg[0] == '-' && arg[1] == option.short_name) {
      if (arg.size() > 2) inline_value = std::string(arg.substr(2));
      return &option;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<SchemaSearch> compile_search(const std::vector<std::string>& argv, const fs::path& directory) {
  if (argv.empty()) return {};
  // `capnpc` is `capnp compile` by another name.
  bool compiling = fs::path(argv[0]).filename() == "capnpc";
  bool standard_import = true;
  bool only_operands = false;
  SchemaSearch search{directory, {}, {}};
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string_view arg = argv[i];
    if (only_operands || arg.size() < 2 || arg[0] != '-') {
      if (compiling) {
        search.files.emplace_back(arg);
      } else if (arg == "compile") {
        compiling = true;
      } else {
        return {};  // another command
      }
      continue;
    }
    if (arg == "--") {
      only_operands = compiling;
      if (!compiling) return {};
      continue;
    }
    if (arg == "--no-standard-import") {
      standard_import = false;
      continue;
    }
    std::optional<std::string> value;
    const ValueOption* option = value_option(arg, value);
    if (option == nullptr) continue;  // a flag such as --verbose
    if (!value) {
      if (i + 1 == argv.size()) return {};
      value = argv[++i];
    }
    if (option->name == "import-path") search.import_path.emplace_back(*value);
  }
  if (!compiling) return {};
  // Appended after the loop, since --no-standard-import may come anywhere and these directories
  // must follow each -I directory.
  if (standard_import) {
    for (const auto& standard : standard_import_directories()) search.import_path.push_back(standard);
  }
  return search;
}

Status parent_compile_search(SchemaSearch& search) {
  std::string process = "/proc/" + std::to_string(::getppid());
  std::ifstream in(process + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code error;
  fs::path directory = fs::read_symlink(process + "/cwd", error);
  // Reading through stream buffer iterators sets no state on the stream, so !in reports a failed
  // open and the empty text covers a command line that gave nothing.
  if (!in || text.empty() || error) {
    return Error::failed(
        fmt("cannot read the command line and directory of the process that started the plugin ({})", {process}));
  }
  std::vector<std::string> argv;
  // Each argument in cmdline ends with a NUL: "capnp\0compile\0" gives two entries and the loop
  // stops at the end of the text. Empty arguments are kept, so an option's empty value stays in
  // place.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    argv.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::optional<SchemaSearch> found = compile_search(argv, directory);
  if (!found) {
    return Error::failed(
        "the plugin was not started by `capnp compile`, so it cannot tell which schema files to name in the depfile");
  }
  search = std::move(*found);
  return std::nullopt;
}

}  // namespace velmic
