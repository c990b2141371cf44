#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "generator/command.h"
#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

// Runs velmic with `args` (already quoted as needed) in `dir`.
testing::ShellResult velmic(const fs::path& dir, const std::string& args) {
  return shell("cd " + quote(dir.string()) + " && " + quote(VELMIC_CLI_BIN) + " " + args);
}

TEST(Cli, BadUsageGivesOneLineAndTheUsage) {
  struct Case {
    std::string args, message;
  };
  const Case cases[] = {
      {"", "no schema files given"},
      {"--bogus a.capnp", "unknown option '--bogus'"},
      {"-x a.capnp", "unknown option '-x'"},
      {"a.capnp --output", "option --output needs a value"},
      {"--check=yes a.capnp", "option --check takes no value"},
      {"-o a --output=b a.capnp", "option --output given twice"},
      {"--default-parent-module a:: a.capnp",
       "invalid module path 'a::' for --default-parent-module: expected identifiers joined by ::"},
      {"--crate-provides base a.capnp", "--crate-provides needs CRATE=0xID, not 'base'"},
      {"--crate-provides my-crate=0x1 a.capnp",
       "invalid crate name 'my-crate' for --crate-provides: expected an identifier (use _ for -)"},
      {"--crate-provides base=123 a.capnp",
       "invalid file id '123' for --crate-provides: expected 0x and up to 16 hexadecimal digits"},
      {"--crate-provides base=0x10000000000000000 a.capnp",
       "invalid file id '0x10000000000000000' for --crate-provides: expected 0x and up to 16 hexadecimal digits"},
      {"--crate-provides a=0xa --crate-provides b=0x0A a.capnp", "file id 0x0A is given to two crates, a and b"},
      {"--request r.bin a.capnp",
       "--request reads a stored request: schema files, --import-path, --no-standard-import, --src-prefix and "
       "--capnp do not apply"},
      {"--request r.bin -I dir",
       "--request reads a stored request: schema files, --import-path, --no-standard-import, --src-prefix and "
       "--capnp do not apply"},
      {"--check --raw-request r.bin a.capnp", "--check writes nothing, so --raw-request does not apply"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto result = velmic(dir.path(), c.args);
    EXPECT_EQ(result.status, 2) << c.args;
    EXPECT_EQ(result.out, "") << c.args;
    EXPECT_EQ(result.err, "velmic: " + c.message +
                              "\n"
                              "usage: velmic [OPTIONS] FILE.capnp...\n"
                              "       velmic [OPTIONS] --request FILE\n"
                              "Try 'velmic --help' for more information.\n")
        << c.args;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Cli, HelpAndVersion) {
  TempDir dir;
  EXPECT_EQ(velmic(dir.path(), "--version").out, "velmic 0.26.0\n");
  for (std::string args : {"--help", "-h", "-h a.capnp"}) {
    auto result = velmic(dir.path(), args);
    EXPECT_EQ(result.status, 0) << args;
    EXPECT_EQ(result.out.rfind("usage: velmic [OPTIONS] FILE.capnp...\n", 0), 0u) << args;
    EXPECT_EQ(result.err, "") << args;
  }
}

TEST(Cli, EveryOptionReachesTheCompilerAndTheGenerator) {
  TempDir dir;
  write_file(dir / "schemas/main.capnp",
             "@0xd1d2d3d4d5d6d7d8;\n"
             "using Base = import \"base.capnp\";\n"
             "using Lib = import \"/lib.capnp\";\n"
             "struct S {\n"
             "  color @0 :Base.Color;\n"
             "  kind @1 :Lib.Kind;\n"
             "}\n");
  write_file(dir / "schemas/base.capnp", "@0xe1e2e3e4e5e6e7e8;\nenum Color { red @0; }\n");
  write_file(dir / "imports/lib.capnp", "@0xf1f2f3f4f5f6f7f8;\nenum Kind { plain @0; }\n");
  // Logs the arguments of each call as "[arg]" items, then runs capnp.
  write_file(dir / "logged-capnp", "#!/bin/sh\nprintf '[%s]' \"$@\" >> calls; echo >> calls\nexec capnp \"$@\"\n");
  fs::permissions(dir / "logged-capnp", fs::perms::owner_all);

  auto result = velmic(dir.path(),
                       "--capnp ./logged-capnp --no-standard-import -I imports --src-prefix=schemas -o out "
                       "--default-parent-module a::b --crate-provides lib=0xF1F2F3F4F5F6F7F8 --raw-request raw.bin "
                       "schemas/main.capnp schemas/base.capnp");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_file(dir / "calls"),
            "[--version]\n"
            "[compile][-o][-][--no-standard-import][--import-path=imports][--src-prefix=schemas]"
            "[schemas/main.capnp][schemas/base.capnp]\n");
  std::string main = read_file(dir / "out/main_capnp.rs");
  EXPECT_NE(main.find("crate::a::b::base_capnp::Color"), std::string::npos);
  EXPECT_NE(main.find("::lib::lib_capnp::Kind"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "out/base_capnp.rs"));

  // The stored request gives the same modules, with the same settings.
  result = velmic(dir.path(), "--check --request raw.bin -o out --default-parent-module a::b "
                              "--crate-provides lib=0xf1f2f3f4f5f6f7f8");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
}

TEST(Cli, CheckListsTheModulesThatWouldChangeAndWritesNothing) {
  TempDir dir;
  write_file(dir / "r.bin", testing::compile_request({{"one.capnp", "@0xa1a2a3a4a5a6a7a8;\nconst x :Int32 = 1;\n"},
                                                       {"two.capnp", "@0xb1b2b3b4b5b6b7b8;\nconst y :Int32 = 2;\n"}}));
  const std::string check = "--check --request r.bin -o out/sub";

  auto result = velmic(dir.path(), check);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "out/sub/one_capnp.rs\nout/sub/two_capnp.rs\n");
  EXPECT_FALSE(fs::exists(dir / "out"));

  result = velmic(dir.path(), "--request r.bin -o out/sub");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(velmic(dir.path(), check).status, 0);

  std::string edited = read_file(dir / "out/sub/two_capnp.rs") + "// edited\n";
  write_file(dir / "out/sub/two_capnp.rs", edited);
  result = velmic(dir.path(), check);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "out/sub/two_capnp.rs\n");
  EXPECT_EQ(read_file(dir / "out/sub/two_capnp.rs"), edited);
}

TEST(Cli, ErrorsEndWithStatusOne) {
  TempDir dir;
  struct Case {
    std::string args, err;
  };
  const Case cases[] = {
      {"missing.capnp",
       "velmic: Failed: Unable to stat capnp input file `missing.capnp` in working directory `" + dir.path().string() +
           "`: No such file or directory (os error 2).  Please check that the file exists and is accessible for "
           "read.\n"},
      {"--request missing.bin",
       "velmic: Failed: could not open request \"missing.bin\": No such file or directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    auto result = velmic(dir.path(), c.args);
    EXPECT_EQ(result.status, 1) << c.args;
    EXPECT_EQ(result.err, c.err);
  }
}

// The check of the library: the raw request is not stored either.
TEST(CodeGenerationCommand, CheckWritesNeitherModulesNorTheRawRequest) {
  TempDir dir;
  write_file(dir / "r.bin", testing::compile_request({{"one.capnp", "@0xa1a2a3a4a5a6a7a8;\n"}}));
  std::vector<fs::path> changed;
  auto status = CodeGenerationCommand()
                    .output_directory(dir / "out")
                    .raw_code_generator_request_path(dir / "raw.bin")
                    .check_file(dir / "r.bin", changed);
  EXPECT_EQ(status, std::nullopt);
  EXPECT_EQ(changed, std::vector<fs::path>{dir / "out/one_capnp.rs"});
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "raw.bin"));
}

}  // namespace
}  // namespace velmic
