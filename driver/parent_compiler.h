// The `capnp compile` that started this process as its plugin: where it runs
// and how its command line tells it to find schema files. A plugin learns
// only the files' names from the request; the depfile needs their paths.
#pragma once

#include <velmic/error.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/loaded_files.h"

namespace velmic {

// The search a capnp command line gives (`capnp [OPTIONS] compile [OPTIONS]
// FILE...`, or `capnpc [OPTIONS] FILE...`), relative to `directory`, where
// it runs: the files, the import path in order, then the standard import
// directories unless --no-standard-import is given. Nothing for a command
// line that does not compile.
std::optional<SchemaSearch> compile_search(const std::vector<std::string>& argv,
                                           const std::filesystem::path& directory);

// The search of the parent process, read from /proc: its command line and
// working directory. Fails, saying why, when the parent is not `capnp
// compile` or cannot be read.
Status parent_compile_search(SchemaSearch& search);

}  // namespace velmic
