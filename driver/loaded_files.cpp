#include "driver/loaded_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <compare>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmic {

namespace {

namespace fs = std::filesystem;

const fs::path STANDARD_IMPORT_DIRECTORIES[] = {"/usr/local/include", "/usr/include"};

// A file as the system knows it, whatever the path that leads to it.
struct Identity {
  dev_t device;
  ino_t inode;
  auto operator<=>(const Identity&) const = default;
};

// `path` without the trailing components `name`, when it ends in them: the
// directory that `name` is relative to.
std::optional<fs::path> strip_name(const fs::path& path, const fs::path& name) {
  std::vector<fs::path> parts(path.begin(), path.end());
  std::vector<fs::path> tail(name.begin(), name.end());
  if (tail.empty() || tail.size() > parts.size() || !std::equal(tail.begin(), tail.end(), parts.end() - tail.size())) {
    return {};
  }
  fs::path directory;
  for (auto part = parts.begin(); part != parts.end() - tail.size(); ++part) directory /= *part;
  return directory;
}

// Whether `path` is `directory` or lies below it, by their components.
bool lies_in(const fs::path& path, const fs::path& directory) {
  auto part = path.begin();
  for (const auto& segment : directory) {
    if (segment.empty()) break;  // the end of "dir/"
    if (part == path.end() || *part != segment) return false;
    ++part;
  }
  return true;
}

// The id a schema file declares before anything else but comments, as in
// "@0xdbb9ad1f14bf0b36;", if it does.
std::optional<uint64_t> declared_id(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char c;
  while (in.get(c)) {
    if (c == '#') {
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    } else if (c == '@') {
      std::string literal;
      while (in.get(c) && (std::isalnum(static_cast<unsigned char>(c)) != 0)) literal += c;
      bool hex = literal.size() > 2 && literal[0] == '0' && (literal[1] == 'x' || literal[1] == 'X');
      std::string_view digits = hex ? std::string_view(literal).substr(2) : std::string_view(literal);
      uint64_t id = 0;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id, hex ? 16 : 10);
      if (error != std::errc() || end != digits.data() + digits.size()) return {};
      return id;
    } else if (std::isspace(static_cast<unsigned char>(c)) == 0) {
      return {};
    }
  }
  return {};
}

// The strings a schema file names as `import "..."` and `embed "..."`,
// decoded, in order.
struct Mentions {
  std::vector<std::string> imports, embeds;
};

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The value of a digit in `base` (8 or 16), or -1.
int digit_value(char c, int base) {
  int value = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : base;
  return value < base ? value : -1;
}

// The string literal that opens at text[at] (a '"'), decoded with the
// compiler's escapes: \a \b \f \n \r \t \v \' \" \\ \?, \x and two hex digits,
// one to three octal digits. `at` moves past it. Nothing for one the compiler
// would not parse.
std::optional<std::string> string_literal(std::string_view text, size_t& at) {
  static constexpr std::string_view simple = "abfnrtv'\"\\?", meaning = "\a\b\f\n\r\t\v'\"\\?";
  std::string value;
  for (++at; at < text.size();) {
    char c = text[at++];
    if (c == '"') return value;
    if (c == '\n') return {};
    if (c != '\\') {
      value += c;
      continue;
    }
    if (at == text.size()) return {};
    char escape = text[at++];
    if (auto index = simple.find(escape); index != std::string_view::npos) {
      value += meaning[index];
    } else if (escape == 'x') {
      if (at + 2 > text.size() || digit_value(text[at], 16) < 0 || digit_value(text[at + 1], 16) < 0) return {};
      value += static_cast<char>(digit_value(text[at], 16) * 16 + digit_value(text[at + 1], 16));
      at += 2;
    } else if (digit_value(escape, 8) >= 0) {
      int code = digit_value(escape, 8);
      for (int more = 0; more < 2 && at < text.size() && digit_value(text[at], 8) >= 0; ++more) {
        code = code * 8 + digit_value(text[at++], 8);
      }
      value += static_cast<char>(code);
    } else {
      return {};
    }
  }
  return {};
}

// Reads the file's tokens as far as it takes to find the literal that
// follows the word `import` or `embed`: words, string literals, `#` comments
// to the end of the line, and one-character symbols.
Mentions mentions(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Mentions found;
  std::string_view previous;  // the last token when it was a word
  for (size_t at = 0; at < text.size();) {
    char c = text[at];
    if (c == '#') {
      at = text.find('\n', at);
      if (at == std::string::npos) break;
    } else if (c == '"') {
      auto literal = string_literal(text, at);
      if (literal && previous == "import") found.imports.push_back(*literal);
      if (literal && previous == "embed") found.embeds.push_back(*literal);
      previous = {};
    } else if (is_word_char(c)) {
      size_t end = at;
      while (end < text.size() && is_word_char(text[end])) ++end;
      previous = std::string_view(text).substr(at, end - at);
      at = end;
    } else {
      if (std::isspace(static_cast<unsigned char>(c)) == 0) previous = {};
      ++at;
    }
  }
  return found;
}

// A schema file the compiler read: where it lies, and its name in the
// request, relative to the directory the compiler loaded it from.
struct Source {
  fs::path path;
  std::string name;
  bool requested = false;
};

class Resolver {
 public:
  Resolver(const SchemaSearch& search, const SchemaFileNames& names) : search_(search), names_(names) {
    for (const auto& file : names_.files) request_names_.insert(file.name);
  }

  std::vector<fs::path> resolve(const fs::path& output_directory) {
    std::vector<fs::path> given;
    size_t paired = std::min(search_.files.size(), names_.requested.size());
    // The compiler lists the requested files in the order it was given them.
    for (size_t i = 0; i < search_.files.size(); ++i) {
      const fs::path& file = search_.files[i];
      if (claim(identity(file))) given.push_back(file);
      if (i >= paired) continue;
      const std::string& name = names_.requested[i].file.name;
      visit({file.lexically_normal(), name, true});
      auto directory = loaded_from(file, name);
      if (directory && std::find(directories_.begin(), directories_.end(), *directory) == directories_.end()) {
        directories_.push_back(*directory);
      }
    }
    // Imports lead to the files they name, as the compiler finds them.
    read_pending();
    // Any other file the compiler loaded on its own, and is known by its
    // name alone, relative to the directory of a given file or to one of
    // the import path.
    directories_.insert(directories_.end(), search_.import_path.begin(), search_.import_path.end());
    for (const auto& file : names_.files) {
      if (reached_names_.count(file.name)) continue;
      find_by_name(file);
      read_pending();
    }

    std::sort(others_.begin(), others_.end());
    std::vector<fs::path> paths;
    fs::path output = (search_.current_directory / output_directory).lexically_normal();
    for (const auto* list : {&given, &others_}) {
      for (const auto& path : *list) {
        if (!lies_in((search_.current_directory / path).lexically_normal(), output)) paths.push_back(path);
      }
    }
    return paths;
  }

 private:
  // The directory the compiler loaded a given file from: the given path is
  // that directory, then the name the request gives the file. It is the
  // root for a file outside the current directory and every source prefix.
  std::optional<fs::path> loaded_from(const fs::path& file, const std::string& name) const {
    if (auto directory = strip_name(file.lexically_normal(), name)) return directory;
    return strip_name((search_.current_directory / file).lexically_normal(), name);
  }

  // The file at `path`, when there is one.
  std::optional<Identity> identity(const fs::path& path) const {
    struct stat info;
    fs::path at = search_.current_directory / path;
    if (::stat(at.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
    return Identity{info.st_dev, info.st_ino};
  }

  // False when the file is listed already.
  bool claim(std::optional<Identity> file) { return !file || listed_.insert(*file).second; }

  // Lists a file found beyond the given ones.
  void add(const fs::path& path, Identity file) {
    if (claim(file)) others_.push_back(path);
  }

  // Queues a schema file to be read for what it names, once per name: the
  // same file loaded under another name resolves its imports elsewhere.
  void visit(const Source& source) {
    reached_names_.insert(source.name);
    auto file = identity(source.path);
    if (file && visited_.insert({*file, source.name}).second) pending_.push_back(source);
  }

  // The file a schema file names, found as the compiler finds it: "/name"
  // in the first directory of the import path that has it, any other name
  // beside the naming file, in the directory it was loaded from.
  std::optional<std::pair<Source, Identity>> locate(const Source& from, const std::string& written) const {
    if (written.empty() || written.find('\0') != std::string::npos) return {};
    if (written.starts_with('/')) {
      fs::path name = fs::path(written.substr(1)).lexically_normal();
      for (const auto& directory : search_.import_path) {
        fs::path path = (directory / name).lexically_normal();
        if (auto file = identity(path)) return std::pair{Source{path, name.string()}, *file};
      }
      return {};
    }
    fs::path path = (from.path.parent_path() / written).lexically_normal();
    auto file = identity(path);
    if (!file) return {};
    return std::pair{Source{path, (fs::path(from.name).parent_path() / written).lexically_normal().string()}, *file};
  }

  // Reads the queued files. The compiler reads every import of a requested
  // file, but of another file only those it needs, which the request names;
  // whether it needed an embedded file the request does not tell, so every
  // one a read file names is listed.
  void read_pending() {
    while (!pending_.empty()) {
      Source source = std::move(pending_.back());
      pending_.pop_back();
      Mentions named = mentions(search_.current_directory / source.path);
      for (const auto& written : named.imports) {
        auto found = locate(source, written);
        if (!found || (!source.requested && !request_names_.count(found->first.name))) continue;
        add(found->first.path, found->second);
        visit(found->first);
      }
      for (const auto& written : named.embeds) {
        if (auto found = locate(source, written)) add(found->first.path, found->second);
      }
    }
  }

  // The first file of that name in the directories, in the compiler's order;
  // when several that are not listed yet fit, the one that declares the id.
  void find_by_name(const SchemaFileNames::File& named) {
    std::vector<std::pair<fs::path, Identity>> candidates;
    for (const auto& directory : directories_) {
      fs::path path = (directory / named.name).lexically_normal();
      auto file = identity(path);
      if (!file || listed_.count(*file)) continue;
      bool seen = std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) { return c.second == *file; });
      if (!seen) candidates.emplace_back(path, *file);
    }
    if (candidates.empty()) return;
    auto chosen = candidates.begin();
    if (candidates.size() > 1) {
      auto declaring = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) {
        return declared_id(search_.current_directory / c.first) == named.id;
      });
      if (declaring != candidates.end()) chosen = declaring;
    }
    add(chosen->first, chosen->second);
    visit({chosen->first, named.name});
  }

  const SchemaSearch& search_;
  const SchemaFileNames& names_;
  // The names of the files the request has nodes of.
  std::set<std::string> request_names_;
  // Where the requested files were loaded from, then the import path.
  std::vector<fs::path> directories_;
  // The names of the files found, and each file with the names it was read
  // under.
  std::set<std::string> reached_names_;
  std::set<std::pair<Identity, std::string>> visited_;
  std::vector<Source> pending_;
  std::set<Identity> listed_;
  std::vector<fs::path> others_;
};

}  // namespace

std::span<const fs::path> standard_import_directories() { return STANDARD_IMPORT_DIRECTORIES; }

std::vector<fs::path> loaded_file_paths(const SchemaSearch& search, const SchemaFileNames& names,
                                        const fs::path& output_directory) {
  return Resolver(search, names).resolve(output_directory);
}

}  // namespace velmic
