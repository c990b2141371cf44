#include "generator/files/raw_request.h"

#include <errno.h>
#include <sys/stat.h>

#include <system_error>

#include "generator/files/io.h"
#include "generator/files/output_file.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"

namespace velmic {

void check_raw_request_file(const std::filesystem::path& path, const std::filesystem::path& output_directory) {
  check_regular_or_missing("could not store the raw request in", path.native());
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 || errno != ENOENT) return;  // the write reports any other error, named
  std::error_code ignored;
  auto directory = std::filesystem::absolute(path, ignored).lexically_normal().parent_path();
  auto output = std::filesystem::absolute(output_directory, ignored).lexically_normal();
  auto inside = directory.lexically_relative(output);
  bool made_by_modules = !inside.empty() && *inside.begin() != "..";
  if (!made_by_modules && ::stat(directory.c_str(), &info) != 0) {
    raise(named_io_error("could not store the raw request in", path.native(), IoError::from_errno(errno)));
  }
}

void write_raw_request(const std::filesystem::path& path, std::string_view bytes) {
  write_whole_file(path.native(), bytes, "could not store the raw request in", false);
}

}  // namespace velmic
