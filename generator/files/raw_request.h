// Storing the request as read (--raw-request), for replaying a run later.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmic {

// Raises, naming the file, when something at `path` is not a regular file,
// or when its directory is missing and none of the modules, to be written
// at `module_paths`, creates it. Runs before any module is written, so that
// a FIFO there cannot block the run half way, nor a missing directory fail
// it after the modules.
void check_raw_request_file(const std::filesystem::path& path, const std::vector<std::string>& module_paths);

// Stores `bytes` at `path` unless the file already holds them; raises
// "could not store the raw request in \"PATH\": ..." when it cannot.
void write_raw_request(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmic
