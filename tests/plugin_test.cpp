#include <gtest/gtest.h>
#include <velmic/version.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

// `capnp compile` in `dir`, with the plugin's directory first on PATH and
// VELMIC_PLUGIN_OPTIONS set to `options` when they are given.
testing::ShellResult capnp_in(const fs::path& dir, const std::string& args,
                              const std::optional<std::string>& options = std::nullopt) {
  std::string plugin_dir = fs::path(VELMIC_PLUGIN_BIN).parent_path().string();
  std::string environment = options ? "VELMIC_PLUGIN_OPTIONS=" + quote(*options) + " " : "";
  return shell("cd " + quote(dir.string()) + " && PATH=" + quote(plugin_dir) + ":\"$PATH\" " + environment +
               "capnp compile " + args);
}

// The second schema lies in a subdirectory, has a dash in its name and imports the first by a
// relative path, so directory layout, renaming to b_c and cross-module references are all
// exercised.
void write_schemas(const TempDir& dir) {
  write_file(dir / "schemas/a.capnp", "@0xc1c2c3c4c5c6c7c8;\nstruct A { x @0 :Int32; }\n");
  write_file(dir / "schemas/sub/b-c.capnp",
             "@0xd1d2d3d4d5d6d7d8;\nusing A = import \"../a.capnp\";\nstruct B { a @0 :A.A; }\n");
}

// capnp finds the plugin on PATH; it writes what the command line writes,
// and warns as it does.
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
  EXPECT_TRUE(has_lines(b, {"// source: sub/b-c.capnp"}));

  // Without the file it imports, the same module and one warning.
  fs::remove_all(dir / "out");
  fs::create_directory(dir / "out");
  result = capnp_in(dir.path(), "-o velmic-rust:out --src-prefix=schemas schemas/sub/b-c.capnp");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err,
            "capnpc-velmic-rust: warning: \"sub/b-c.capnp\" refers to crate::a_capnp, the module of \"a.capnp\", which "
            "this run does not write and no crate provides: add \"a.capnp\" to the schema files, or name the crate "
            "that provides it (file id 0xc1c2c3c4c5c6c7c8)\n");
  EXPECT_EQ(read_file(dir / "out/sub/b_c_capnp.rs"), b);
  EXPECT_FALSE(fs::exists(dir / "out/a_capnp.rs"));
}

TEST(Plugin, FailureReachesCapnp) {
  TempDir dir;
  write_schemas(dir);
  // A directory where the module should go.
  fs::create_directories(dir / "out/a_capnp.rs");
  auto result = capnp_in(dir.path(), "-o velmic-rust:out --src-prefix=schemas schemas/a.capnp");
  EXPECT_NE(result.status, 0);
  // The text is searched for instead of compared whole, which leaves room for output of capnp's
  // own.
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
      "--doc-comments or --include-file NAME, separated by blanks; a value with blanks is\n"
      "quoted as in a shell: --include-file 'my mods.rs'.\n";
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

// The generation options of the command line, from the environment: the
// same modules as velmic writes with them.
TEST(Plugin, TakesTheCommandLinesGenerationOptionsFromTheEnvironment) {
  TempDir dir;
  write_file(dir / "schemas/a.capnp", "@0xc1c2c3c4c5c6c7c9;\n# The file.\n\nstruct A {\n  # Documented.\n}\n");
  fs::create_directory(dir / "out");
  auto result = capnp_in(dir.path(), "-o velmic-rust:out --src-prefix=schemas schemas/a.capnp",
                         " --doc-comments\t--include-file mods.rs\n--default-parent-module=gen -j 2 ");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(has_lines(read_file(dir / "out/a_capnp.rs"), {"/// Documented."}));

  result = shell("cd " + quote(dir.path().string()) + " && " + quote(VELMIC_CLI_BIN) +
                 " --doc-comments --include-file mods.rs --default-parent-module gen --src-prefix=schemas -o cli "
                 "schemas/a.capnp");
  ASSERT_EQ(result.status, 0) << result.err;
  for (std::string file : {"a_capnp.rs", "mods.rs"}) {
    EXPECT_EQ(read_file(dir / "out" / file), read_file(dir / "cli" / file)) << file;
  }
}

// Every bad option fails the compile, with the message the command line
// gives for it, and nothing is written.
TEST(Plugin, ABadOptionFailsTheCompileWithTheCommandLinesMessage) {
  struct Case {
    std::string options, message;
    bool command_line_too;  // whether velmic says the same of these words
  };
  const Case cases[] = {
      {"--bogus", "unknown option '--bogus'", true},
      {"-x", "unknown option '-x'", true},
      {"--jobs x", "invalid value 'x' for --jobs: expected a number of threads (0 for one per core)", true},
      {"--jobs", "option --jobs needs a value", true},
      {"--doc-comments=yes", "option --doc-comments takes no value", true},
      {"--include-file a.rs --include-file=b.rs", "option --include-file given twice", true},
      {"--default-parent-module a::", "invalid module path \"a::\" for --default-parent-module: a segment is empty",
       true},
      {"--crate-provides my-crate=0x1",
       "invalid crate name 'my-crate' for --crate-provides: expected an identifier "
       "(use _ for -)",
       true},
      // The options of the compiler and of the command line's own runs are
      // not generation options: each says what takes its place.
      {"--output dir", "--output is not a plugin option: capnp's `-o velmic-rust:DIR` names the directory", false},
      {"-o dir", "-o is not a plugin option: capnp's `-o velmic-rust:DIR` names the directory", false},
      {"--src-prefix=schemas",
       "--src-prefix is not a plugin option: give it to `capnp compile`, which reads the schemas", false},
      {"--check", "--check is not a plugin option: run `velmic --check` to list the modules that would change", false},
      {"dir", "unexpected argument 'dir' (a value with blanks is quoted as in a shell: --include-file 'my mods.rs')",
       false},
      {"--include-file my mods.rs",
       "unexpected argument 'mods.rs' (a value with blanks is quoted as in a shell: --include-file 'my mods.rs')",
       false},
      {"--include-file 'my mods.rs",
       "the ' at \"'my mods.rs\" opens a quote that is not closed: a value with blanks is quoted as in a shell, "
       "'my mods.rs', "
       "\"my mods.rs\" or my\\ mods.rs",
       false},
  };
  TempDir dir;
  write_schemas(dir);
  fs::create_directory(dir / "out");
  for (const auto& c : cases) {
    auto result = capnp_in(dir.path(), "-o velmic-rust:out --src-prefix=schemas schemas/a.capnp", c.options);
    EXPECT_NE(result.status, 0) << c.options;
    EXPECT_NE(result.err.find("capnpc-velmic-rust: VELMIC_PLUGIN_OPTIONS: " + c.message + "\n"), std::string::npos)
        << c.options << "\n"
        << result.err;
    if (c.command_line_too) {
      result =
          shell("cd " + quote(dir.path().string()) + " && " + quote(VELMIC_CLI_BIN) + " schemas/a.capnp " + c.options);
      EXPECT_EQ(result.err.substr(0, result.err.find('\n')), "velmic: " + c.message) << c.options;
    }
  }
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// Every option of `velmic --help` is one of the plugin's or is refused by
// name, with what to do instead.
TEST(Plugin, KnowsEveryOptionOfTheCommandLine) {
  std::string help = shell(quote(VELMIC_CLI_BIN) + " --help").out;
  size_t options = 0;
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    if (at > 0 && help[at - 1] != ' ') continue;
    std::string name = help.substr(at, help.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2) - at);
    if (name.size() <= 2) continue;
    ++options;
    auto result = shell("VELMIC_PLUGIN_OPTIONS=" + quote(name) + " " + quote(VELMIC_PLUGIN_BIN));
    EXPECT_EQ(result.err.find("unknown option"), std::string::npos) << name << ": " << result.err;
  }
  EXPECT_GT(options, 15u) << help;
}

// A value with blanks is quoted as in a shell.
TEST(Plugin, AValueWithBlanksIsQuotedAsInAShell) {
  struct Case {
    std::string options, include_file;
  };
  const Case cases[] = {
      {"--include-file 'my mods.rs'", "my mods.rs"},
      {"--include-file=\"my \\\"best\\\" mods.rs\"", "my \"best\" mods.rs"},
      {"--include-file my\\ mods.rs --doc-comments", "my mods.rs"},
      {"--include-file \"it's\"' here.rs'", "it's here.rs"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_schemas(dir);
    fs::create_directory(dir / "out");
    auto result = capnp_in(dir.path(), "-o velmic-rust:out --src-prefix=schemas schemas/a.capnp", c.options);
    ASSERT_EQ(result.status, 0) << c.options << ": " << result.err;
    EXPECT_TRUE(fs::exists(dir / "out" / c.include_file)) << c.options;
  }
}

// The depfile names what the compiler read as the command line's does, by
// paths relative to the directory capnp runs in; a relative depfile path is
// relative to the output directory, as every path of the plugin's is.
TEST(Plugin, DepfileNamesWhatTheCompilerReadAsTheCommandLinesDoes) {
  TempDir dir;
  write_import_chain(dir.path());
  fs::create_directory(dir / "out");
  const std::string compile = "-I imports --src-prefix=schemas schemas/top.capnp";
  auto result = capnp_in(dir.path(), "-o velmic-rust:out " + compile, "--depfile ../plugin.d --include-file m.rs");
  ASSERT_EQ(result.status, 0) << result.err;
  result = shell("cd " + quote(dir.path().string()) + " && " + quote(VELMIC_CLI_BIN) +
                 " -o out --depfile cli.d --include-file m.rs " + compile);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "plugin.d"), read_file(dir / "cli.d"));
  EXPECT_EQ(read_file(dir / "cli.d"),
            "out/top_capnp.rs out/m.rs: \\\n  schemas/top.capnp \\\n  imports/blob\\#1.bin \\\n"
            "  imports/deep$$1.capnp \\\n  schemas/mid\\ part.capnp\n"
            "schemas/top.capnp:\nimports/blob\\#1.bin:\nimports/deep$$1.capnp:\nschemas/mid\\ part.capnp:\n");

  // Started by anything but capnp compile, it cannot tell what was read.
  result = shell("cd " + quote((dir / "out").string()) + " && capnp compile -o - " +
                 "-I ../imports --src-prefix=../schemas ../schemas/top.capnp | VELMIC_PLUGIN_OPTIONS='--depfile x.d' " +
                 quote(VELMIC_PLUGIN_BIN));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "capnpc-velmic-rust: Failed: the plugin was not started by `capnp compile`, so it cannot tell which "
            "schema files to name in the depfile\n");
  EXPECT_FALSE(fs::exists(dir / "out/x.d"));
}

}  // namespace
}  // namespace velmic
