// What a build script takes from its environment.
#pragma once

#include <velmic/error.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmic {

// The output directory from OUT_DIR, or the error that says why it is not
// there to use (unset, empty, or not UTF-8).
Status out_dir_from_environment(std::filesystem::path& dir);

// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
// The process's own environment.
std::optional<std::string> process_environment(const char* name);

}  // namespace velmic
