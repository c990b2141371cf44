// Storing the request as read (--raw-request), for replaying a run later.
#pragma once

#include <filesystem>
#include <string_view>

namespace velmic {

// Raises, naming the file, when something at `path` is not a regular file,
// or when its directory is missing and no module under `output_directory`
// creates it. Runs before any module is written, so that a FIFO there
// cannot block the run half way.
void check_raw_request_file(const std::filesystem::path& path, const std::filesystem::path& output_directory);

// Stores `bytes` at `path` unless the file already holds them; raises
// "could not store the raw request in \"PATH\": ..." when it cannot.
void write_raw_request(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmic
