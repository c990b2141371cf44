/*
 * Takes paths apart from the end, without touching the file system, and builds directory creation
 * and module stems on that. last_component returns a view into the caller's path, which must
 * outlive it, and the length of the parent. create_dir_all calls itself on that parent, and
 * path_to_stem_string cuts the extension off the name.
 */
#include "generator/files/rust_path.h"

#include <errno.h>
#include <sys/stat.h>

#include "generator/error.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// Keeps a leading "/" or "." component out of the backward scan: "/a" and "./a" give 1, while
// "../a" and ".a" give 0.
size_t body_start(std::string_view path) {
  if (!path.empty() && path[0] == '/') return 1;
  if (!path.empty() && path[0] == '.' && (path.size() == 1 || path[1] == '/')) return 1;
  return 0;
}

// Splits the body part path[start, end) at its last separator: the text after
// it, and where that part begins including its separator.
std::string_view last_part(std::string_view path, size_t start, size_t end, size_t& part_begin) {
  auto body = path.substr(start, end - start);
  auto sep = body.rfind('/');
  if (sep == std::string_view::npos) {
    part_begin = start;
    return body;
  }
  part_begin = start + sep;
  return body.substr(sep + 1);
}

bool vanishes(std::string_view part) { return part.empty() || part == "."; }

// stat follows symbolic links, so a link to a directory counts as one.
bool is_dir(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

LastComponent last_component(std::string_view path) {
  size_t start = body_start(path);
  size_t end = path.size();
  // Each pass moves end back to the separator before the part. "a/./b/" first yields an empty part
  // with end 5, then "b" with end 3; the inner loop drops "/." and leaves parent_length 1, the
  // parent "a".
  while (end > start) {
    size_t begin = 0;
    auto part = last_part(path, start, end, begin);
    end = begin;
    if (vanishes(part)) continue;
    LastComponent last{part == ".." ? Component::ParentDir : Component::Normal, part, end};
    while (last.parent_length > start) {
      size_t parent_begin = 0;
      if (!vanishes(last_part(path, start, last.parent_length, parent_begin))) break;
      last.parent_length = parent_begin;
    }
    return last;
  }
  // Start is 0 here just for an empty path; otherwise path[0] exists and tells the root from ".".
  if (start == 0) return {};
  if (path[0] == '/') return {Component::RootDir, path.substr(0, 1), 0};
  return {Component::CurDir, path.substr(0, 1), 0};
}

bool has_parent(const LastComponent& last) { return last.kind != Component::None && last.kind != Component::RootDir; }

std::string push_path(std::string_view base, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string out(base);
  // An empty name still adds the separator: "a" and "" give "a/".
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// mkdir's own error is the cause: it is taken before the look at what is
// there, whose stat would set errno again.
bool create_dir_all(std::string_view path, std::vector<std::string>& created, IoError& error) {
  LastComponent last = last_component(path);
  if (last.kind == Component::None) return true;
  if (!check_no_nul(path, error)) return false;
  std::string text(path);
  if (::mkdir(text.c_str(), 0777) == 0) {
    created.push_back(std::move(text));
    return true;
  }
  int cause = errno;
  // Something may already be there, and only a directory will do. It is not added to `created`, so
  // a caller that cleans up leaves it alone.
  if (cause != ENOENT) {
    if (is_dir(text)) return true;
    error = IoError::from_errno(cause);
    return false;
  }
  if (!has_parent(last)) {
    error = IoError::invalid_input("failed to create whole tree");
    return false;
  }
  // For a single name such as "a" the parent is the empty path, which succeeds at once. On failure
  // `created` keeps the ancestors made so far, for the caller to remove.
  if (!create_dir_all(path.substr(0, last.parent_length), created, error)) return false;
  if (::mkdir(text.c_str(), 0777) == 0) {
    created.push_back(std::move(text));
    return true;
  }
  cause = errno;
  // Another process may have made the directory since the first attempt.
  if (is_dir(text)) return true;
  error = IoError::from_errno(cause);
  return false;
}

std::string path_to_stem_string(const std::filesystem::path& path) {
  std::string_view text = path.native();
  LastComponent last = last_component(text);
  if (last.kind != Component::Normal) fail(fmt("file has no stem: {}", {rust_debug_string(text)}));
  // The part before the last ".", unless that "." starts the name.
  std::string_view stem = last.name;
  auto dot = stem.rfind('.');
  if (dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
  // Only the stem has to be UTF-8; an extension with other bytes passes.
  if (!is_valid_utf8(stem)) fail(fmt("bad filename: {}", {rust_debug_string(stem)}));
  return std::string(stem);
}

}  // namespace velmic
