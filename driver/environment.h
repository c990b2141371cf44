// What a build script takes from its environment.
#pragma once

#include <velmic/error.h>

#include <filesystem>

namespace velmic {

// The output directory from OUT_DIR, or the error that says why it is not
// there to use.
Status out_dir_from_environment(std::filesystem::path& dir);

}  // namespace velmic
