#include "driver/environment.h"

#include <cstdlib>
#include <string>

#include "generator/error.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"

namespace velmic {

Status out_dir_from_environment(std::filesystem::path& dir) {
  std::string reason;
  const char* value = std::getenv("OUT_DIR");
  if (value == nullptr) {
    reason = "environment variable not found";
  } else if (*value == '\0') {
    // An empty path would name the current directory: the modules would
    // land in the package root, and the schemas there would count as
    // outputs, dropping out of what Cargo is told to watch.
    reason = "environment variable was empty";
  } else if (!is_valid_utf8(value)) {
    reason = "environment variable was not valid unicode: " + rust_debug_string(value);
  } else {
    dir = value;
    return std::nullopt;
  }
  return Error::failed(
      fmt("Could not access `OUT_DIR` environment variable: {}. You might need to set it up or instead create your "
          "own output structure using `CompilerCommand::output_path`",
          {reason}));
}

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied because a later setenv or putenv may invalidate the pointer getenv returned.
  return std::string(value);
}

}  // namespace velmic
