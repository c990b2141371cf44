#include "driver/loaded_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <compare>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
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

class Resolver {
 public:
  Resolver(const SchemaSearch& search, const SchemaFileNames& names) : search_(search), names_(names) {}

  std::vector<fs::path> resolve(const fs::path& output_directory) {
    std::vector<fs::path> given;
    size_t paired = std::min(search_.files.size(), names_.requested.size());
    // The compiler lists the requested files in the order it was given them.
    for (size_t i = 0; i < search_.files.size(); ++i) {
      const fs::path& file = search_.files[i];
      if (claim(identity(file))) given.push_back(file);
      if (i >= paired) continue;
      found_.insert(names_.requested[i].file.id);
      auto directory = loaded_from(file, names_.requested[i].file.name);
      if (directory && std::find(directories_.begin(), directories_.end(), *directory) == directories_.end()) {
        directories_.push_back(*directory);
      }
    }
    // A requested file's imports are as written, so where each lies is known.
    for (size_t i = 0; i < paired; ++i) {
      for (const auto& import : names_.requested[i].imports) find_import(search_.files[i], import);
    }
    // Any other file is known by its name alone, relative to the directory
    // of a given file or to one of the import path.
    directories_.insert(directories_.end(), search_.import_path.begin(), search_.import_path.end());
    for (const auto& file : names_.files) {
      if (!found_.count(file.id)) find_by_name(file);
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

  void add(uint64_t id, const fs::path& path, Identity file) {
    found_.insert(id);
    if (claim(file)) others_.push_back(path);
  }

  // "/name" is searched on the import path; any other name is relative to
  // the importing file.
  void find_import(const fs::path& importer, const SchemaFileNames::File& import) {
    if (found_.count(import.id)) return;
    if (!import.name.starts_with('/')) {
      fs::path path = (importer.parent_path() / import.name).lexically_normal();
      if (auto file = identity(path)) add(import.id, path, *file);
      return;
    }
    for (const auto& directory : search_.import_path) {
      fs::path path = (directory / import.name.substr(1)).lexically_normal();
      if (auto file = identity(path)) {
        add(import.id, path, *file);
        return;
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
    add(named.id, chosen->first, chosen->second);
  }

  const SchemaSearch& search_;
  const SchemaFileNames& names_;
  // Where the requested files were loaded from, then the import path.
  std::vector<fs::path> directories_;
  std::unordered_set<uint64_t> found_;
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
