#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <velmic/compiler_command.h>
#include <velmic/version.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "generator/command.h"
#include "generator/text/rust_text.h"
#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

// Runs velmic with `args` (already quoted as needed) in `dir`.
testing::ShellResult velmic(const fs::path& dir, const std::string& args) {
  // The directory and the binary are quoted, but `args` is spliced in as it is, so the shell
  // splits it into words and a case must carry its own quotes. Relative paths in `args` resolve
  // against `dir`, and && keeps velmic from running elsewhere if cd fails.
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
       "invalid module path \"a::\" for --default-parent-module: a segment is empty"},
      {"--default-parent-module type a.capnp",
       "invalid module path \"type\" for --default-parent-module: \"type\" is a Rust keyword (write r#type)"},
      {"--default-parent-module a::b-c a.capnp",
       "invalid module path \"a::b-c\" for --default-parent-module: \"b-c\" is not a Rust identifier"},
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
      {"--cargo --check a.capnp", "--check only reports, so --cargo does not apply"},
      {"--check --depfile d.d a.capnp", "--check writes nothing, so --depfile does not apply"},
      {"-j -2 a.capnp", "invalid value '-2' for --jobs: expected a number of threads (0 for one per core)"},
      {"-j+2 a.capnp", "invalid value '+2' for --jobs: expected a number of threads (0 for one per core)"},
      {"--jobs=2x a.capnp", "invalid value '2x' for --jobs: expected a number of threads (0 for one per core)"},
      {"--jobs 4294967296 a.capnp",
       "invalid value '4294967296' for --jobs: expected a number of threads (0 for one per core)"},
      {"-j2 --jobs 2 a.capnp", "option --jobs given twice"},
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
  EXPECT_EQ(velmic(dir.path(), "--version").out, "velmic " VELMIC_VERSION "\n");
  // The last form names a schema that does not exist: -h wins over it and the run still succeeds.
  for (std::string args : {"--help", "-h", "-h a.capnp"}) {
    auto result = velmic(dir.path(), args);
    EXPECT_EQ(result.status, 0) << args;
    // rfind with position 0 can match only at the start of the text, so this is a "starts with"
    // test and leaves the rest of the help free to change.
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
  // Logs the arguments of each call as "[arg]" items, each line in one
  // write, then runs capnp.
  write_file(dir / "logged-capnp",
             "#!/bin/sh\ncall=$(printf '[%s]' \"$@\"); echo \"$call\" >> calls\nexec capnp \"$@\"\n");
  fs::permissions(dir / "logged-capnp", fs::perms::owner_all);

  auto result = velmic(dir.path(),
                       "--capnp ./logged-capnp --no-standard-import -I imports --src-prefix=schemas -o out "
                       "--default-parent-module a::b --crate-provides lib=0xF1F2F3F4F5F6F7F8 --raw-request raw.bin "
                       "schemas/main.capnp schemas/base.capnp");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(sorted_lines(read_file(dir / "calls")),
            sorted_lines("[--version]\n"
                         "[compile][-o][-][--no-standard-import][--import-path=imports][--src-prefix=schemas]"
                         "[schemas/main.capnp][schemas/base.capnp]\n"));
  std::string main = read_file(dir / "out/main_capnp.rs");
  EXPECT_NE(main.find("crate::a::b::base_capnp::Color"), std::string::npos);
  EXPECT_NE(main.find("::lib::lib_capnp::Kind"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "out/base_capnp.rs"));

  // The stored request gives the same modules, with the same settings.
  result = velmic(dir.path(),
                  "--check --request raw.bin -o out --default-parent-module a::b "
                  "--crate-provides lib=0xf1f2f3f4f5f6f7f8");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");

  // Raw and non-ASCII identifiers name modules as they do in the generator.
  result = velmic(dir.path(), "--request raw.bin -o raw-out --default-parent-module 'r#type::caf\xc3\xa9'");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(read_file(dir / "raw-out/main_capnp.rs").find("crate::r#type::caf\xc3\xa9::base_capnp::Color"),
            std::string::npos);
}

TEST(Cli, CheckListsTheModulesThatWouldChangeAndWritesNothing) {
  TempDir dir;
  write_file(dir / "r.bin", testing::compile_request({{"one.capnp", "@0xa1a2a3a4a5a6a7a8;\nconst x :Int32 = 1;\n"},
                                                      {"two.capnp", "@0xb1b2b3b4b5b6b7b8;\nconst y :Int32 = 2;\n"}}));
  const std::string check = "--check --request r.bin -o out/sub";

  auto result = velmic(dir.path(), check);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, std::string(testing::CHECK_HEADING) + "out/sub/one_capnp.rs\nout/sub/two_capnp.rs\n");
  EXPECT_FALSE(fs::exists(dir / "out"));

  result = velmic(dir.path(), "--request r.bin -o out/sub");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(velmic(dir.path(), check).status, 0);

  std::string edited = read_file(dir / "out/sub/two_capnp.rs") + "// edited\n";
  write_file(dir / "out/sub/two_capnp.rs", edited);
  result = velmic(dir.path(), check);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, std::string(testing::CHECK_HEADING) + "out/sub/two_capnp.rs\n");
  EXPECT_EQ(read_file(dir / "out/sub/two_capnp.rs"), edited);
}

TEST(Cli, ErrorsEndWithStatusOne) {
  TempDir dir;
  struct Case {
    std::string args, err;
  };
  // The table is built after `dir` because the first message quotes the directory's path. Both
  // command lines are well formed, so these runs end with 1 and not 2, and no usage text follows
  // the message.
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

// The probe runs while the compile starts, but the compiler's diagnostics
// show only once the probe has passed, as if the compile had started after
// it: each exactly once, in order, however much there is (more than a pipe
// holds, which would make a compiler wait while they are held), also when
// the compile fails after its request. A probe that fails ends the compile,
// whose diagnostics and request are then dropped.
TEST(Cli, CompilerDiagnosticsShowOnlyOnceTheProbeHasPassed) {
  TempDir dir;
  write_file(dir / "a.capnp", "");
  write_file(dir / "request.bin", testing::compile_request({{"s.capnp", "@0xb1b2c3d4e5f60718;\n"}}));
  std::string diagnostics;
  for (int i = 1; i <= 100000; ++i) diagnostics += std::to_string(i) + "\n";
  const std::string verify =
      ". Please verify that version 0.5.2 or higher of the capnp executable is installed on your system. See "
      "https://capnproto.org/install.html\n";
  struct Case {
    std::string name, probe, compile;
    int status;
    std::string err;
    bool written;
  };
  // The compile's diagnostics (600 KB), then its request; "wrote" tells the
  // probe that the diagnostics it must hold back are there to be held. A
  // probe waits for it no longer than five seconds.
  const std::string diagnose = "seq 100000 >&2; touch wrote; cat request.bin";
  const std::string after_wrote = "for i in $(seq 500); do [ -e wrote ] && break; sleep 0.01; done; ";
  const Case cases[] = {
      {"probe passes late", after_wrote + "exit 0", diagnose, 0, diagnostics, true},
      {"compile fails after its request", "exit 0", diagnose + "; echo last words >&2; exit 1", 1,
       diagnostics + "last words\nvelmic: Failed: Error while trying to execute `capnp compile`: Failed: Non-success "
                     "exit status: exit status: 1.\n",
       true},
      {"probe fails", after_wrote + "exit 3",
       "echo $$ > pid; echo early >&2; touch wrote; cat request.bin; exec sleep 600", 1,
       "velmic: Failed: `capnp --version` returned an error: ExitStatus(unix_wait_status(768))" + verify, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "wrote");
    fs::remove_all(dir / "out");
    write_file(dir / "stand-in",
               "#!/bin/sh\nif [ \"$1\" = --version ]; then\n" + c.probe + "\nfi\n" + c.compile + "\n");
    fs::permissions(dir / "stand-in", fs::perms::owner_all);
    auto result = velmic(dir.path(), "--capnp ./stand-in -o out a.capnp");
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.err == c.err) << result.err.substr(0, 200);
    EXPECT_EQ(fs::exists(dir / "out/s_capnp.rs"), c.written);
  }
  // The compile the failed probe ended is gone, not left sleeping.
  pid_t pid = std::stoi(read_file(dir / "pid"));
  EXPECT_EQ(::kill(pid, 0), -1);

  // A process the compiler leaves behind holding its standard error does not
  // keep velmic waiting once the compiler has ended.
  write_file(dir / "stand-in",
             "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nsleep 600 >&2 &\necho $! > left\ncat request.bin\n");
  auto result = velmic(dir.path(), "--capnp ./stand-in -o out a.capnp");
  EXPECT_EQ(result.status, 0) << result.err;
  ::kill(std::stoi(read_file(dir / "left")), SIGKILL);
}

// A build script's run: where the modules go, which compiler runs, and what
// Cargo is told to watch, printed only when the run succeeds.
TEST(Cli, CargoModeWritesToOutDirAndNamesEveryInput) {
  TempDir dir;
  write_file(dir / "schemas/main.capnp",
             "@0xd1d2d3d4d5d6d7d1;\n"
             "using Base = import \"base.capnp\";\n"
             "using Lib = import \"/lib.capnp\";\n"
             "struct S { color @0 :Base.Color; kind @1 :Lib.Kind; }\n");
  write_file(dir / "schemas/base.capnp", "@0xe1e2e3e4e5e6e7e1;\nenum Color { red @0; }\n");
  write_file(dir / "imports/lib.capnp", "@0xf1f2f3f4f5f6f7f1;\nenum Kind { plain @0; }\n");
  write_file(dir / "logged-capnp", "#!/bin/sh\necho \"$@\" >> calls\nexec capnp \"$@\"\n");
  fs::permissions(dir / "logged-capnp", fs::perms::owner_all);
  write_file(dir / "r.bin", testing::compile_request({{"one.capnp", "@0xa1a2a3a4a5a6a7a1;\n"}}));

  // The imports' modules come from crates, so that a run warns of nothing.
  const std::string compile =
      "-I imports --src-prefix=schemas --crate-provides base=0xe1e2e3e4e5e6e7e1 "
      "--crate-provides lib=0xf1f2f3f4f5f6f7f1 schemas/main.capnp";
  const std::string watched =
      "cargo:rerun-if-changed=schemas/main.capnp\n"
      "cargo:rerun-if-changed=imports/lib.capnp\n"
      "cargo:rerun-if-changed=schemas/base.capnp\n";
  struct Case {
    std::string environment, args;
    int status;
    std::string out;
    bool logged;  // whether logged-capnp was the compiler
    std::string module;
  };
  const Case cases[] = {
      {"OUT_DIR=gen CAPNP=./logged-capnp", "--cargo " + compile, 0, watched + "cargo:rerun-if-env-changed=CAPNP\n",
       true, "gen/main_capnp.rs"},
      {"OUT_DIR=gen CAPNP=./missing", "--cargo --capnp ./logged-capnp -o out " + compile, 0, watched, true,
       "out/main_capnp.rs"},
      {"OUT_DIR=gen CAPNP=", "--cargo " + compile, 0, watched + "cargo:rerun-if-env-changed=CAPNP\n", false,
       "gen/main_capnp.rs"},
      // Without --cargo neither variable counts.
      {"OUT_DIR=gen CAPNP=./missing", compile, 0, "", false, "main_capnp.rs"},
      {"OUT_DIR=gen CAPNP=./missing", "--cargo --request r.bin", 0, "cargo:rerun-if-changed=r.bin\n", false,
       "gen/one_capnp.rs"},
      {"CAPNP=./logged-capnp", "--cargo " + compile, 1, "", true, ""},
      // An empty OUT_DIR would be the current directory, where the schemas are.
      {"OUT_DIR= CAPNP=./logged-capnp", "--cargo " + compile, 1, "", true, ""},
      {"OUT_DIR= CAPNP=./missing", "--cargo --request r.bin", 1, "", false, ""},
      {"OUT_DIR=gen CAPNP=./logged-capnp", "--cargo -I imports schemas/missing.capnp", 1, "", true, ""},
  };
  for (const auto& c : cases) {
    for (std::string made : {"gen", "out", "calls", "main_capnp.rs", "base_capnp.rs"}) fs::remove_all(dir / made);
    auto result = shell("cd " + quote(dir.path().string()) + " && env -u OUT_DIR -u CAPNP " + c.environment + " " +
                        quote(VELMIC_CLI_BIN) + " " + c.args);
    EXPECT_EQ(result.status, c.status) << c.args << "\n" << result.err;
    EXPECT_EQ(result.out, c.out) << c.args;
    EXPECT_EQ(fs::exists(dir / "calls"), c.logged) << c.args;
    if (!c.module.empty()) {
      EXPECT_TRUE(fs::exists(dir / c.module)) << c.args;
    }
  }
  for (auto [environment, reason] : {std::pair{"-u OUT_DIR", "environment variable not found"},
                                     std::pair{"OUT_DIR=", "environment variable was empty"}}) {
    auto result = shell("cd " + quote(dir.path().string()) + " && env " + environment + " " + quote(VELMIC_CLI_BIN) +
                        " --cargo " + compile);
    EXPECT_EQ(result.err, "velmic: Failed: Could not access `OUT_DIR` environment variable: " + std::string(reason) +
                              ". You might need to set it up or instead create your own output structure using "
                              "`CompilerCommand::output_path`\n");
  }
  EXPECT_FALSE(fs::exists(dir / "main_capnp.rs"));
}

// Cargo obeys each line of a build script's output that starts "cargo:", so
// a path that would split a directive stops the run before any directive is
// printed. Cargo skips a line that is not UTF-8, so a path that is not gets a
// warning in its place.
TEST(Cli, CargoModePrintsOnlyTheDirectivesItMeans) {
  struct Case {
    std::string file, declaration;  // the file on disk, and the line of a.capnp that names it
    int status;
    std::string out, err;
  };
  // In a schema string \n, \r and \xff are escapes that capnp resolves, so the doubled backslashes
  // here name the file that is created with the real byte. Printed raw, the first path would put
  // "cargo:rustc-link-lib=evil" on a line of its own. The byte 0xFF never occurs in UTF-8, so the
  // last case only warns and the run goes on.
  const Case cases[] = {
      {"b\ncargo:rustc-link-lib=evil\nx.capnp", "using B = import \"b\\ncargo:rustc-link-lib=evil\\nx.capnp\";", 1, "",
       "velmic: Failed: cannot tell Cargo to watch \"b\\ncargo:rustc-link-lib=evil\\nx.capnp\": a directive cannot "
       "hold a control character\n"},
      {"blob\r.bin", "const blob :Data = embed \"blob\\r.bin\";", 1, "",
       "velmic: Failed: cannot tell Cargo to watch \"blob\\r.bin\": a directive cannot hold a control character\n"},
      {"blob\xFF.bin", "const blob :Data = embed \"blob\\xff.bin\";", 0,
       "cargo:rerun-if-changed=a.capnp\n"
       "cargo:warning=velmic: Cargo cannot watch \"blob\\xFF.bin\": its path is not UTF-8\n"
       "cargo:rerun-if-env-changed=CAPNP\n",
       ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The same content serves import and embed: an import needs a valid schema with an id, while
    // embed takes the bytes as they are.
    write_file(dir / c.file, "@0xd1d2d3d4d5d6d7d2;\n");
    write_file(dir / "a.capnp", "@0xd1d2d3d4d5d6d7d3;\n" + c.declaration + "\n");
    // With CAPNP unset the usual compiler runs, yet the successful case still prints the line that
    // watches CAPNP, since setting it later would change the result.
    auto result = shell("cd " + quote(dir.path().string()) + " && env -u CAPNP " + quote(VELMIC_CLI_BIN) +
                        " --cargo -o out a.capnp");
    EXPECT_EQ(result.status, c.status) << c.declaration;
    EXPECT_EQ(result.out, c.out) << c.declaration;
    EXPECT_EQ(result.err, c.err) << c.declaration;
  }
}

// A module that names the module of a file no module of the run is written
// for and no crate provides: one warning, on standard error or to Cargo,
// and the same module as when the import is requested.
TEST(Cli, ADanglingImportWarnsOnceAndLeavesTheModulesAsTheyAre) {
  TempDir dir;
  write_file(dir / "schemas/person.capnp",
             "@0xd1d2d3d4d5d6d7a1;\nusing Common = import \"common.capnp\";\n"
             "struct Person { color @0 :Common.Color; shade @1 :Common.Color; }\n");
  write_file(dir / "schemas/common.capnp", "@0xe1e2e3e4e5e6e7a1;\nenum Color { red @0; }\n");
  const std::string warning =
      "\"schemas/person.capnp\" refers to crate::common_capnp, the module of \"schemas/common.capnp\", which this run "
      "does not write and no crate provides: add \"schemas/common.capnp\" to the schema files, or name the crate that "
      "provides it (file id 0xe1e2e3e4e5e6e7a1)\n";
  struct Case {
    std::string args, out, err;
  };
  const Case cases[] = {
      {"-o warned schemas/person.capnp", "", "velmic: warning: " + warning},
      {"--check -o warned schemas/person.capnp", "", "velmic: warning: " + warning},
      {"--cargo -o cargo schemas/person.capnp",
       "cargo:warning=velmic: " + warning +
           "cargo:rerun-if-changed=schemas/person.capnp\ncargo:rerun-if-changed=schemas/common.capnp\n"
           "cargo:rerun-if-env-changed=CAPNP\n",
       ""},
      {"-o whole schemas/person.capnp schemas/common.capnp", "", ""},
      {"--crate-provides common=0xe1e2e3e4e5e6e7a1 -o provided schemas/person.capnp", "", ""},
  };
  for (const auto& c : cases) {
    auto result =
        shell("cd " + quote(dir.path().string()) + " && env -u CAPNP " + quote(VELMIC_CLI_BIN) + " " + c.args);
    EXPECT_EQ(result.status, 0) << c.args;
    EXPECT_EQ(result.out, c.out) << c.args;
    EXPECT_EQ(result.err, c.err) << c.args;
  }
  std::string module = read_file(dir / "whole/schemas/person_capnp.rs");
  EXPECT_NE(module.find("crate::common_capnp::Color"), std::string::npos);
  EXPECT_EQ(read_file(dir / "warned/schemas/person_capnp.rs"), module);
  EXPECT_EQ(read_file(dir / "cargo/schemas/person_capnp.rs"), module);
  // The README shows this run.
  EXPECT_NE(read_file(fs::path(VELMIC_SOURCE_DIR) / "README.md")
                .find("    velmic -o warned schemas/person.capnp\n    velmic: warning: " + warning),
            std::string::npos);
}

TEST(Cli, IncludeFileIsWrittenAndCheckedLikeAModule) {
  TempDir dir;
  write_file(dir / "one.capnp", "@0xa1a2a3a4a5a6a7b1;\n");
  write_file(dir / "two.capnp", "@0xa1a2a3a4a5a6a7b2;\n");
  write_file(dir / "r.bin", testing::compile_request({{"one.capnp", "@0xa1a2a3a4a5a6a7b1;\n"}}));
  const std::string run = "-o out --include-file modules.rs one.capnp two.capnp";

  ASSERT_EQ(velmic(dir.path(), run).status, 0);
  std::string text = read_file(dir / "out/modules.rs");
  EXPECT_TRUE(has_lines(text, {"pub mod two_capnp {", "    include!(\"two_capnp.rs\");", "}"}));
  auto result = velmic(dir.path(), "--check " + run);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");

  // A stored request of another set of files changes the include file too.
  result = velmic(dir.path(), "--check --request r.bin -o out --include-file modules.rs");
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, std::string(testing::CHECK_HEADING) + "out/modules.rs\n");
  EXPECT_EQ(read_file(dir / "out/modules.rs"), text);
}

// The check of the library: the raw request is not stored either.
// velmic under a jobserver that holds five tokens. The compiler runs while
// generation holds its tokens, so a stand-in for it counts the tokens left
// (and puts them back); once velmic ends, whether it succeeded or not, the
// jobserver holds all five again.
TEST(Cli, ThreadsPastTheFirstAreTakenFromTheJobserverAndGivenBack) {
  TempDir dir;
  write_file(dir / "a.capnp", "@0xd1d2d3d4d5d6d7d8;\nstruct S {}\n");
  write_file(dir / "bad.capnp", "@0xd1d2d3d4d5d6d7d8;\nstruct {\n");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Only this test reads through its own end, and never waits.
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  std::string r = std::to_string(ends[0]), w = std::to_string(ends[1]);
  write_file(dir / "counting-capnp", "#!/bin/sh\nif [ \"$1\" != --version ]; then\n  left=$(dd if=/dev/fd/" + r +
                                         " iflag=nonblock bs=64 count=1 2>/dev/null)\n  printf %s \"$left\" >&" + w +
                                         "\n  echo ${#left} >> left\nfi\nexec capnp \"$@\"\n");
  fs::permissions(dir / "counting-capnp", fs::perms::owner_all);
  const std::string jobserver =
      "CARGO_MAKEFLAGS='-j --jobserver-fds=" + r + "," + w + " --jobserver-auth=" + r + "," + w + "' ";
  struct Case {
    std::string environment, args;
    int status;
    std::string left;
  };
  const Case cases[] = {
      // Tokens are taken only once the request shows how many threads help,
      // never while the compiler runs.
      {jobserver, "--capnp ./counting-capnp --jobs 3 --raw-request raw.bin a.capnp", 0, "5\n"},
      {jobserver, "--capnp ./counting-capnp -j9 bad.capnp", 1, "5\n"},
      {jobserver, "--capnp ./counting-capnp -j1 a.capnp", 0, "5\n"},
      // 0 is the default, as jobs(0) on the builders.
      {jobserver, "--capnp ./counting-capnp -j 0 a.capnp", 0, "5\n"},
      {"CARGO_MAKEFLAGS=-j ", "--capnp ./counting-capnp a.capnp", 0, "5\n"},
      {jobserver, "--request raw.bin -j 4", 0, ""},
      {jobserver, "--request bad.capnp", 1, ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::write(ends[1], "+++++", 5), 5);
    fs::remove(dir / "left");
    auto result = shell("cd " + quote(dir.path().string()) + " && " + c.environment + quote(VELMIC_CLI_BIN) +
                        " -o out " + c.args);
    EXPECT_EQ(result.status, c.status) << c.args << ": " << result.err;
    EXPECT_EQ(fs::exists(dir / "left") ? read_file(dir / "left") : "", c.left) << c.args;
    std::string tokens(6, '\0');
    EXPECT_EQ(::read(ends[0], tokens.data(), tokens.size()), 5) << c.args;
    EXPECT_EQ(tokens.substr(0, 5), "+++++") << c.args;
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

// The command line refuses --check together with --raw-request, but the library accepts both
// settings, and then checking wins: nothing is stored.
TEST(CodeGenerationCommand, CheckWritesNeitherModulesNorTheRawRequest) {
  TempDir dir;
  write_file(dir / "r.bin", testing::compile_request({{"one.capnp", "@0xa1a2a3a4a5a6a7a8;\n"}}));
  std::vector<fs::path> changed;
  auto status = CodeGenerationCommand()
                    .output_directory(dir / "out")
                    .raw_code_generator_request_path(dir / "raw.bin")
                    .check_file(dir / "r.bin", changed);
  // Modules that would change are not an error here: the status stays empty and the caller learns
  // of them from `changed`.
  EXPECT_EQ(status, std::nullopt);
  EXPECT_EQ(changed, std::vector<fs::path>{dir / "out/one_capnp.rs"});
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "raw.bin"));
}

// The depfile of a run: written after a run that succeeds, rewritten only
// when its text changes, never after a failure, and refused, naming the path,
// when a path in it would not read back.
TEST(Cli, DepfileFollowsOnlyARunThatSucceeds) {
  TempDir dir;
  write_file(dir / "schemas/main.capnp",
             "@0xd1d2d3d4d5d6d7e1;\nusing Lib = import \"/lib.capnp\";\nstruct S { kind @0 :Lib.Kind; }\n");
  write_file(dir / "imports/lib.capnp", "@0xf1f2f3f4f5f6f7e1;\nenum Kind { plain @0; }\n");
  const std::string compile =
      "-I imports --src-prefix=schemas --crate-provides lib=0xf1f2f3f4f5f6f7e1 -o out schemas/main.capnp";
  const std::string text =
      "out/main_capnp.rs out/all.rs: \\\n  schemas/main.capnp \\\n  imports/lib.capnp\n"
      "schemas/main.capnp:\nimports/lib.capnp:\n";

  auto result = velmic(dir.path(), "--include-file all.rs --depfile deps/main.d " + compile);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "deps/main.d"), text);
  auto old_time = fs::last_write_time(dir / "deps/main.d") - std::chrono::hours(1);
  fs::last_write_time(dir / "deps/main.d", old_time);
  // Cargo mode prints the same files.
  result = velmic(dir.path(), "--cargo --include-file all.rs --depfile deps/main.d " + compile);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "cargo:rerun-if-changed=schemas/main.capnp\ncargo:rerun-if-changed=imports/lib.capnp\n"
            "cargo:rerun-if-env-changed=CAPNP\n");
  EXPECT_EQ(fs::last_write_time(dir / "deps/main.d"), old_time) << "the same text was written again";

  write_file(dir / "imports/lib.capnp", "@0xf1f2f3f4f5f6f7e1;\nenum Kind {\n");
  for (std::string depfile : {"deps/main.d", "deps/new.d"}) {
    result = velmic(dir.path(), "--include-file all.rs --depfile " + depfile + " " + compile);
    EXPECT_EQ(result.status, 1) << depfile;
  }
  EXPECT_EQ(read_file(dir / "deps/main.d"), text);
  EXPECT_FALSE(fs::exists(dir / "deps/new.d"));

  // A stored request is the one input of a run from it.
  write_file(dir / "r.bin", testing::compile_request({{"one.capnp", "@0xa1a2a3a4a5a6a7e1;\n"}}));
  result = velmic(dir.path(), "--request r.bin -o out --depfile r.d");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "r.d"), "out/one_capnp.rs: \\\n  r.bin\nr.bin:\n");
  // A module, or a stored request, the depfile could not name fails the run
  // before anything is written.
  write_file(dir / "r[1].bin", testing::compile_request({{"two.capnp", "@0xa1a2a3a4a5a6a7e2;\n"}}));
  write_file(dir / "w.bin", testing::compile_request({{"w[1].capnp", "@0xa1a2a3a4a5a6a7e3;\n"}}));
  for (const char* args : {"--request r[1].bin -o fresh --depfile w.d", "--request w.bin -o fresh --depfile w.d"}) {
    result = velmic(dir.path(), args);
    EXPECT_EQ(result.status, 1) << args;
    EXPECT_NE(result.err.find("Make reads \"[\" as a wildcard"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "fresh")) << args;
    EXPECT_FALSE(fs::exists(dir / "w.d")) << args;
  }

  write_file(dir / "it's.bin", "x");
  write_file(dir / "quoted.capnp", "@0xd1d2d3d4d5d6d7e2;\nconst blob :Data = embed \"it's.bin\";\n");
  result = velmic(dir.path(), "-o out --depfile q.d quoted.capnp");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "velmic: Failed: cannot name \"it's.bin\" in the depfile \"q.d\": Ninja ends a path at \"'\"\n");
  EXPECT_FALSE(fs::exists(dir / "q.d"));
}

// CodeGenerationCommand writes a depfile only for a stored request, whose
// file it names.
TEST(CodeGenerationCommand, DepfileNeedsTheRequestsFile) {
  TempDir dir;
  write_file(dir / "r.bin", testing::compile_request({{"one.capnp", "@0xa1a2a3a4a5a6a7e3;\n"}}));
  int fd = ::open((dir / "r.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto command = CodeGenerationCommand().output_directory(dir / "out").depfile(dir / "r.d");
  EXPECT_EQ(command.run(fd),
            Error::failed("cannot write the depfile " + rust_debug_string((dir / "r.d").native()) +
                          ": a request read from a file descriptor does not tell which files it was compiled from "
                          "(run_file, or CompilerCommand, can tell)"));
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_EQ(command.run_file(dir / "r.bin"), std::nullopt);
  EXPECT_EQ(read_file(dir / "r.d"), (dir / "out/one_capnp.rs").native() + ": \\\n  " + (dir / "r.bin").native() + "\n" +
                                        (dir / "r.bin").native() + ":\n");
}

TEST(CompilerCommand, DepfileNamesTheFilesTheCompilerRead) {
  TempDir dir;
  write_file(dir / "a.capnp", "@0xa1a2a3a4a5a6a7e4;\n");
  auto status = CompilerCommand()
                    .src_prefix(dir.path())
                    .file(dir / "a.capnp")
                    .output_path(dir / "out")
                    .depfile(dir / "a.d")
                    .run();
  EXPECT_EQ(status, std::nullopt);
  EXPECT_EQ(read_file(dir / "a.d"), (dir / "out/a_capnp.rs").native() + ": \\\n  " + (dir / "a.capnp").native() + "\n" +
                                        (dir / "a.capnp").native() + ":\n");
}

// A builder's crate name passes the command line's check: it starts a path
// in the generated code.
TEST(CodeGenerationCommand, CrateNamesAreChecked) {
  TempDir dir;
  write_file(dir / "r.bin", testing::compile_request({{"one.capnp", "@0xa1a2a3a4a5a6a7e5;\n"}}));
  auto status = CodeGenerationCommand()
                    .output_directory(dir / "out")
                    .crates_provide_map({{0xabc, "my-crate"}})
                    .run_file(dir / "r.bin");
  ASSERT_TRUE(status);
  EXPECT_NE(status->extra.find("invalid crate name 'my-crate' for file 0xabc in the crates provide map: expected an "
                               "identifier (use _ for -)"),
            std::string::npos)
      << status->extra;
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace velmic
