/*
 * Checks early that the raw request can be stored, and later stores it through write_whole_file.
 * That write is told not to create directories, so the check works out from the module paths
 * whether the one it needs will exist by then.
 */
#include "generator/files/raw_request.h"

#include <errno.h>
#include <sys/stat.h>

#include <system_error>

#include "generator/files/io.h"
#include "generator/files/output_file.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"

namespace velmic {

void check_raw_request_file(const std::filesystem::path& path, const std::vector<std::string>& module_paths) {
  check_regular_or_missing("could not store the raw request in", path.native());
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 || errno != ENOENT) return;  // the write reports any other error, named
  std::error_code ignored;
  auto directory = std::filesystem::absolute(path, ignored).lexically_normal().parent_path();
  // A module's directory is created with every directory above it.
  bool made_by_modules = false;
  for (const auto& module : module_paths) {
    // For the directory /w/out, a module /w/out/a/m.rs gives "a" and /w/out/m.rs gives ".", so
    // both create it; /w/x/m.rs gives "../x" and does not.
    auto below = std::filesystem::absolute(module, ignored).lexically_normal().parent_path().lexically_relative(directory);
    if (!below.empty() && *below.begin() != "..") made_by_modules = true;
  }
  if (!made_by_modules && ::stat(directory.c_str(), &info) != 0) {
    raise(named_io_error("could not store the raw request in", path.native(), IoError::from_errno(errno)));
  }
}

void write_raw_request(const std::filesystem::path& path, std::string_view bytes) {
  write_whole_file(path.native(), bytes, "could not store the raw request in", false);
}

}  // namespace velmic
