#include <gtest/gtest.h>
#include <velmic/version.h>

#include <filesystem>
#include <string>

#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

// `capnp compile` in `dir`, with the plugin's directory first on PATH.
testing::ShellResult capnp_in(const fs::path& dir, const std::string& args) {
  std::string plugin_dir = fs::path(VELMIC_PLUGIN_BIN).parent_path().string();
  return shell("cd " + quote(dir.string()) + " && PATH=" + quote(plugin_dir) + ":\"$PATH\" capnp compile " + args);
}

void write_schemas(const TempDir& dir) {
  write_file(dir / "schemas/a.capnp", "@0xc1c2c3c4c5c6c7c8;\nstruct A { x @0 :Int32; }\n");
  write_file(dir / "schemas/sub/b-c.capnp",
             "@0xd1d2d3d4d5d6d7d8;\nusing A = import \"../a.capnp\";\nstruct B { a @0 :A.A; }\n");
}

TEST(Plugin, CapnpRunsItByNameAndItWritesUnderTheOutputDirectory) {
  TempDir dir;
  write_schemas(dir);
  fs::create_directory(dir / "out");
  auto result = capnp_in(dir.path(), "-o velmic-rust:out --src-prefix=schemas schemas/a.capnp schemas/sub/b-c.capnp");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  // The same modules as the command line writes from the same files.
  result = shell("cd " + quote(dir.path().string()) + " && " + quote(VELMIC_CLI_BIN) +
                 " --src-prefix=schemas -o cli schemas/a.capnp schemas/sub/b-c.capnp");
  ASSERT_EQ(result.status, 0) << result.err;
  for (std::string module : {"a_capnp.rs", "sub/b_c_capnp.rs"}) {
    EXPECT_EQ(read_file(dir / "out" / module), read_file(dir / "cli" / module)) << module;
  }
  std::string b = read_file(dir / "out/sub/b_c_capnp.rs");
  EXPECT_NE(b.find("\n// source: sub/b-c.capnp\n"), std::string::npos);
}

TEST(Plugin, FailureReachesCapnp) {
  TempDir dir;
  write_schemas(dir);
  // A directory where the module should go.
  fs::create_directories(dir / "out/a_capnp.rs");
  auto result = capnp_in(dir.path(), "-o velmic-rust:out --src-prefix=schemas schemas/a.capnp");
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("could not open file \"a_capnp.rs\" for writing: Is a directory (os error 21)\n"
                            "capnpc-velmic-rust: Failed: Is a directory (os error 21)\n"),
            std::string::npos)
      << result.err;
}

TEST(Plugin, RunDirectly) {
  struct Case {
    std::string args;
    int status;
    std::string out, err;
  };
  const std::string usage =
      "usage: capnp compile -o velmic-rust:OUTDIR FILE.capnp...\n"
      "capnpc-velmic-rust reads a CodeGeneratorRequest on standard input and writes one\n"
      "{stem}_capnp.rs module per requested file under the current directory.\n"
      "VELMIC_PLUGIN_OPTIONS may hold the generation options of `velmic --help`, such as\n"
      "--doc-comments or --include-file NAME, separated by blanks.\n";
  const Case cases[] = {
      {"", 1, "", "capnpc-velmic-rust: Failed: premature EOF\n"},
      {"--version", 0, "capnpc-velmic-rust " VELMIC_VERSION "\n", ""},
      {"--help", 0, usage, ""},
      {"out", 2, "", "capnpc-velmic-rust: unexpected argument 'out'\n" + usage},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto result = shell("cd " + quote(dir.path().string()) + " && " + quote(VELMIC_PLUGIN_BIN) + " " + c.args);
    EXPECT_EQ(result.status, c.status) << c.args;
    EXPECT_EQ(result.out, c.out) << c.args;
    EXPECT_EQ(result.err, c.err) << c.args;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace velmic
