// Paths handled by Rust's rules for Unix paths, not std::filesystem's, so
// that module names and directories come out as the Rust build tools would
// make them: an optional root "/", a "." component kept only at the very
// start, then body components separated by "/" in which empty and "." parts
// vanish ("a/./b/" has the components a and b).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "generator/files/io.h"

namespace velmic {

enum class Component { None, RootDir, CurDir, ParentDir, Normal };

struct LastComponent {
  Component kind = Component::None;
  std::string_view name;
  // Length of the path that remains without the last component and the
  // separators and "." parts before it: the parent, for every kind but
  // RootDir and None.
  size_t parent_length = 0;
};

LastComponent last_component(std::string_view path);
// Whether the path has a parent to create: every kind but RootDir and None.
bool has_parent(const LastComponent& last);

// Appends `name` as Rust's PathBuf::push does: an absolute name replaces the
// path, otherwise a separator goes between them unless the path is empty or
// already ends in one.
std::string push_path(std::string_view base, std::string_view name);

// Creates `path` and its missing ancestors the way Rust's create_dir_all
// does: an empty path needs nothing, an existing directory is fine, and a
// parent is created only when the directory itself reports it missing. Each
// directory it creates is appended to `created`, outermost first.
bool create_dir_all(std::string_view path, std::vector<std::string>& created, IoError& error);

// The file stem by Rust's path rules: "a.b.capnp" -> "a.b", ".bashrc" ->
// ".bashrc"; a path without a file name ("", "..", "/") raises
// "file has no stem: {path:?}".
std::string path_to_stem_string(const std::filesystem::path& path);

}  // namespace velmic
