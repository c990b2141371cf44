/*
 * Runs the generator over the schemas installed with the Cap'n Proto library and checks the
 * modules as Rust source. The expected paths are derived from the schema names while the command
 * is assembled, then compared with what is found in the output directory.
 */
#include <gtest/gtest.h>
#include <velmic/compiler_command.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support.h"

namespace velmic {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Cap'n Proto's own schemas, as libcapnp-dev installs them: every one
// generates, and every module parses as Rust.
TEST(RealSchemas, InstalledCapnpSchemasGenerateAndParse) {
  const fs::path include = "/usr/include";
  CompilerCommand command;
  // The prefix is cut from each schema's path, so /usr/include/capnp/schema.capnp gives
  // capnp/schema_capnp.rs. The import path resolves imports that begin with a slash.
  command.src_prefix(include).import_path(include);
  std::set<fs::path> expected;
  // directory_iterator does not descend, so the subdirectory is named separately.
  for (const char* dir : {"capnp", "capnp/compat"}) {
    for (const auto& entry : fs::directory_iterator(include / dir)) {
      if (entry.path().extension() != ".capnp") continue;
      command.file(entry.path());
      // c++.capnp -> c++_capnp.rs, rpc-twoparty.capnp -> rpc_twoparty_capnp.rs
      std::string stem = entry.path().stem().string();
      std::replace(stem.begin(), stem.end(), '-', '_');
      expected.insert(fs::path(dir) / (stem + "_capnp.rs"));
    }
  }
  // Guards against an incomplete installation, where two nearly empty sets could agree and prove
  // little.
  ASSERT_TRUE(expected.count("capnp/schema_capnp.rs"));

  TempDir out;
  ASSERT_EQ(command.output_path(out.path()).run(), std::nullopt);
  std::set<fs::path> written;
  for (const auto& entry : fs::recursive_directory_iterator(out.path())) {
    if (entry.is_regular_file()) written.insert(fs::relative(entry.path(), out.path()));
  }
  // Comparing sets catches a missing module as well as an unexpected one.
  EXPECT_EQ(written, expected);
  for (const auto& module : written) {
    std::string diagnostics;
    EXPECT_TRUE(testing::rust_parses_2021_and_2024(testing::read_file(out / module.string()), &diagnostics))
        << module << "\n"
        << diagnostics;
  }
}

}  // namespace
}  // namespace velmic
