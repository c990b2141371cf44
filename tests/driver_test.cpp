#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <velmic/compiler_command.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "driver/process.h"
#include "generator/error.h"
#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

// Starts with the full stop that ends the cause, so it is appended directly to the text of a probe
// that could not start or that exited with an error.
const std::string VERIFY =
    ". Please verify that version 0.5.2 or higher of the capnp executable is installed on your system. See "
    "https://capnproto.org/install.html";

// Sets or removes an environment variable for one scope.
class EnvGuard {
 public:
  // The old value is copied before the variable is changed, because the pointer from getenv may
  // not survive setenv. A null `value` removes the variable, while "" sets it to an empty string.
  // `value` is used only during construction, so the c_str() of a temporary path is enough.
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores what this guard found, so guards on the same name must end in reverse order of
  // creation, as nested scopes do.
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty when the variable did not exist, which keeps that state apart from a variable set to ""
  // and makes the destructor remove it again.
  std::optional<std::string> old_;
};

// A probe that fails once the compile, started beside it, has been called:
// the compile is ended unread.
const std::string PROBE_FAILING_BESIDE_COMPILE =
    "for i in $(seq 1000); do grep -q compile \"$dir/calls\" && exit 3; sleep 0.01; done; exit 3";

// The installed compiler's version as "0.9.2".
std::string installed_capnp_version() {
  TempDir dir;
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and so work only in
  // void functions.
  EXPECT_EQ(std::system(("capnp --version > " + (dir / "v").string()).c_str()), 0);
  std::string text = read_file(dir / "v");
  // The version is the last word of the line. For "Cap'n Proto version 0.9.2\n" the last space is
  // at 19 and the newline at 25, so 25 - 19 - 1 = 5 characters are taken from position 20.
  auto space = text.rfind(' ');
  return text.substr(space + 1, text.find('\n') - space - 1);
}

// A stand-in for capnp in `dir`: logs each call's arguments as one line of
// "[arg]" items to dir/calls, runs `probe` for "--version" and `compile`
// otherwise. The probe and the compile run at once, so each line is written
// whole, in one write.
fs::path stand_in(const TempDir& dir, std::string_view probe, std::string_view compile) {
  fs::path script = dir / "capnp";
  write_file(script,
             "#!/bin/sh\n"
             "dir=$(dirname \"$0\")\n"
             "call=$(printf '[%s]' \"$@\"); echo \"$call\" >> \"$dir/calls\"\n"
             "if [ \"$1\" = --version ]; then\n" +
                 std::string(probe) + "\nfi\n" + std::string(compile) + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(CompilerCommand, ArgumentsEnvironmentAndOutputDirectory) {
  TempDir dir;
  write_file(dir / "request.bin", testing::compile_request({{"s.capnp", "@0xb1b2c3d4e5f60718;\n"}}));
  write_file(dir / "a.capnp", "");
  write_file(dir / "b.capnp", "");
  fs::path script = stand_in(dir, "exit 0",
                             "tr '\\0' '\\n' < /proc/$$/environ > \"$dir/env\"\n"
                             "cat \"$dir/request.bin\"");
  EnvGuard pwd("PWD", "/somewhere");
  EnvGuard marker("VELMIC_MARKER", "kept");
  std::string a = (dir / "a.capnp").string(), b = (dir / "b.capnp").string();

  {
    // No options: exactly compile -o - and the files. OUT_DIR gives the
    // output directory.
    EnvGuard out_dir("OUT_DIR", (dir / "out1").c_str());
    ASSERT_EQ(CompilerCommand().capnp_executable(script).file(a).file(b).run(), std::nullopt);
  }
  EXPECT_EQ(read_file(dir / "out1/s_capnp.rs"), generated_header("s.capnp", installed_capnp_version()));
  std::string env = "\n" + read_file(dir / "env");
  EXPECT_EQ(env.find("\nPWD="), std::string::npos);
  EXPECT_NE(env.find("\nVELMIC_MARKER=kept\n"), std::string::npos);

  {
    // With an output path, OUT_DIR is never read.
    EnvGuard out_dir("OUT_DIR", nullptr);
    CompilerCommand command;
    command.capnp_executable(script)
        .src_prefix("p1")
        .import_path("i1")
        .file(a)
        // Shown as Rust displays paths: one U+FFFD per maximal invalid part.
        .import_path("i\xff\xe2\x82")
        .src_prefix("p2")
        .import_path("i2")
        .no_standard_import()
        .file(b)
        .output_path(dir / "out2")
        .raw_code_generator_request_path(dir / "raw.bin");
    ASSERT_EQ(command.run(), std::nullopt);
  }
  EXPECT_TRUE(fs::exists(dir / "out2/s_capnp.rs"));
  EXPECT_EQ(read_file(dir / "raw.bin"), read_file(dir / "request.bin"));
  EXPECT_EQ(sorted_lines(read_file(dir / "calls")),
            sorted_lines("[--version]\n"
                         "[compile][-o][-][" +
                         a + "][" + b +
                         "]\n"
                         "[--version]\n"
                         "[compile][-o][-][--no-standard-import][--import-path=i1]"
                         "[--import-path=i\xEF\xBF\xBD\xEF\xBF\xBD][--import-path=i2][--src-prefix=p1]"
                         "[--src-prefix=p2][" +
                         a + "][" + b + "]\n"));
}

// A stream table declaring one segment of 8 Mi + 1 words, one more than
// is read, and what reading says of it.
const std::string TOO_LARGE_REQUEST = "printf '\\000\\000\\000\\000\\001\\000\\200\\000'; ";
// The first four bytes hold the segment count less one, so 0 means one segment. The next four, 01
// 00 80 00 in little-endian order, are 0x800001 = 8388609. The limit of 8388608 words at 8 bytes
// each is 64 MiB.
const std::string TOO_LARGE = "the request is too large: it declares 8388609 words, more than 8388608 (64 MiB)";

TEST(CompilerCommand, FailureTable) {
  std::string request = testing::compile_request({{"s.capnp", "@0xb1b2c3d4e5f60718;\n"}});
  std::string cwd = fs::current_path().string();
  struct Case {
    std::string name, probe, compile;
    // Files to create before the run; the command always names a.capnp and
    // b.capnp, in that order.
    bool a_exists, b_exists;
    bool set_out_dir;
    std::string message;
    std::string calls;
    bool written;
  };
  const std::string compile_call = "[compile][-o][-][{a}][{b}]\n";
  const Case cases[] = {
      {"probe fails", PROBE_FAILING_BESIDE_COMPILE, "cat \"$dir/request.bin\"", true, true, true,
       "`capnp --version` returned an error: ExitStatus(unix_wait_status(768))" + VERIFY,
       "[--version]\n" + compile_call, false},
      // The probe's error comes before the compiler's, and before the
      // errors of the checks before the compile starts, which come after the
      // probe.
      {"probe and compiler fail", PROBE_FAILING_BESIDE_COMPILE, "echo 'error: bad schema' >&2; exit 1", true, true,
       true, "`capnp --version` returned an error: ExitStatus(unix_wait_status(768))" + VERIFY,
       "[--version]\n" + compile_call, false},
      {"probe fails and the first file is missing", "exit 3", "", false, false, true,
       "`capnp --version` returned an error: ExitStatus(unix_wait_status(768))" + VERIFY, "[--version]\n", false},
      {"probe fails and OUT_DIR is absent", "exit 3", "", true, true, false,
       "`capnp --version` returned an error: ExitStatus(unix_wait_status(768))" + VERIFY, "[--version]\n", false},
      {"probe output is ignored", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; exit 0",
       "cat \"$dir/request.bin\"", true, true, true, "", "[--version]\n" + compile_call, true},
      {"compiler exits with 1 after a valid request", "exit 0", "cat \"$dir/request.bin\"; exit 1", true, true, true,
       "Error while trying to execute `capnp compile`: Failed: Non-success exit status: exit status: 1.",
       "[--version]\n" + compile_call, true},
      {"compiler killed", "exit 0", "cat \"$dir/request.bin\"; kill -9 $$", true, true, true,
       "Error while trying to execute `capnp compile`: Failed: Non-success exit status: signal: 9 (SIGKILL).",
       "[--version]\n" + compile_call, true},
      {"compiler writes no request", "exit 0", "exit 0", true, true, true,
       "Error while trying to execute `capnp compile`: Failed: premature EOF.", "[--version]\n" + compile_call, false},
      // A compiler that fails leaves no request, or part of one: its exit
      // status is the cause, not what reading then made of its output.
      {"compiler exits with 1, writing nothing", "exit 0", "exit 1", true, true, true,
       "Error while trying to execute `capnp compile`: Failed: Non-success exit status: exit status: 1.",
       "[--version]\n" + compile_call, false},
      {"compiler killed before writing", "exit 0", "kill -9 $$", true, true, true,
       "Error while trying to execute `capnp compile`: Failed: Non-success exit status: signal: 9 (SIGKILL).",
       "[--version]\n" + compile_call, false},
      {"compiler fails part way through the request", "exit 0", "head -c 40 \"$dir/request.bin\"; exit 2", true, true,
       true, "Error while trying to execute `capnp compile`: Failed: Non-success exit status: exit status: 2.",
       "[--version]\n" + compile_call, false},
      {"compiler prints its error on standard output", "exit 0", "echo 'error: no such file'; exit 1", true, true, true,
       "Error while trying to execute `capnp compile`: Failed: Non-success exit status: exit status: 1.",
       "[--version]\n" + compile_call, false},
      {"compiler prints text and succeeds", "exit 0", "echo 'not a request'", true, true, true,
       "Error while trying to execute `capnp compile`: Failed: the request is not a valid Cap'n Proto message: it "
       "declares 544501615 segments, more than 511.",
       "[--version]\n" + compile_call, false},
      // A request too large is refused after its segment table, and the
      // compiler, still writing, dies of the closed pipe: reading's error
      // stands, also when a shell reports that death as status 141.
      {"compiler ended by the closed pipe", "exit 0", TOO_LARGE_REQUEST + "exec cat /dev/zero", true, true, true,
       "Error while trying to execute `capnp compile`: Failed: " + TOO_LARGE + ".", "[--version]\n" + compile_call,
       false},
      {"compiler's shell ended by the closed pipe", "exit 0", TOO_LARGE_REQUEST + "cat /dev/zero", true, true, true,
       "Error while trying to execute `capnp compile`: Failed: " + TOO_LARGE + ".", "[--version]\n" + compile_call,
       false},
      {"first file missing", "exit 0", "", false, false, true,
       "Unable to stat capnp input file `{a}` in working directory `" + cwd +
           "`: No such file or directory (os error 2).  Please check that the file exists and is accessible for read.",
       "[--version]\n", false},
      {"OUT_DIR absent", "exit 0", "", true, true, false,
       "Could not access `OUT_DIR` environment variable: environment variable not found. You might need to set it up "
       "or instead create your own output structure using `CompilerCommand::output_path`",
       "[--version]\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "request.bin", request);
    if (c.a_exists) write_file(dir / "a.capnp", "");
    if (c.b_exists) write_file(dir / "b.capnp", "");
    fs::path script = stand_in(dir, c.probe, c.compile);
    EnvGuard out_dir("OUT_DIR", c.set_out_dir ? (dir / "out").c_str() : nullptr);
    auto status = CompilerCommand().capnp_executable(script).file(dir / "a.capnp").file(dir / "b.capnp").run();

    auto expand = [&](std::string text) {
      for (auto [key, value] : {std::pair{"{a}", dir / "a.capnp"}, std::pair{"{b}", dir / "b.capnp"}}) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
          text.replace(at, 3, value.string());
        }
      }
      return text;
    };
    if (c.message.empty()) {
      EXPECT_EQ(status, std::nullopt);
    } else {
      EXPECT_EQ(status, Error::failed(expand(c.message)));
    }
    EXPECT_EQ(sorted_lines(read_file(dir / "calls")), sorted_lines(expand(c.calls)));
    EXPECT_EQ(fs::exists(dir / "out/s_capnp.rs"), c.written);
  }
}

// Closing standard output gives the reader an end of file at once while the process would live for
// 600 seconds. The run must end it rather than wait, and must report the premature EOF, not the
// signal that it caused itself.
TEST(CompilerCommand, ACompilerLingeringAfterClosingItsOutputIsEnded) {
  TempDir dir;
  write_file(dir / "a.capnp", "");
  // The shell becomes the sleep, so the recorded process is the one to end.
  fs::path script = stand_in(dir, "exit 0", "echo $$ > \"$dir/pid\"; exec >&-; exec sleep 600");
  auto status = CompilerCommand().capnp_executable(script).file(dir / "a.capnp").output_path(dir / "out").run();
  EXPECT_EQ(status, Error::failed("Error while trying to execute `capnp compile`: Failed: premature EOF."));
  pid_t pid = std::stoi(read_file(dir / "pid"));
  // Ended and waited for: no such process is left, not even a zombie.
  EXPECT_EQ(::kill(pid, 0), -1);
  // Signal 0 delivers nothing and just tests for existence. ESRCH means no such process, whereas
  // EPERM would mean that one exists but belongs to someone else.
  EXPECT_EQ(errno, ESRCH);
}

TEST(CompilerCommand, ProbeThatCannotStart) {
  TempDir dir;
  // Nothing is created at this path, so starting the process fails with ENOENT. The wording
  // differs from that of a probe that starts and then exits with an error.
  EXPECT_EQ(CompilerCommand().capnp_executable(dir / "missing").output_path(dir.path()).run(),
            Error::failed("Failed to execute `capnp --version`: No such file or directory (os error 2)" + VERIFY));
}

// A program named without a "/" is the first on PATH that can run: files
// that may not be executed and directories of its name are passed over, as
// an empty entry (the current directory) is when it has none.
TEST(Process, ProgramsAreFoundOnPathAsExecvpFindsThem) {
  TempDir dir;
  for (const char* sub : {"plain", "folder/stand-in", "runs"}) fs::create_directories(dir / sub);
  write_file(dir / "plain/stand-in", "#!/bin/sh\necho plain > \"$0.ran\"\n");
  write_file(dir / "runs/stand-in", "#!/bin/sh\necho \"$0\" > \"$(dirname \"$0\")/ran\"\n");
  fs::permissions(dir / "runs/stand-in", fs::perms::owner_all);
  EnvGuard path("PATH", ("::" + (dir / "plain").string() + ":" + (dir / "folder").string() + ":" +
                         (dir / "runs").string() + ":/usr/bin:/bin")
                            .c_str());
  SpawnOptions options;
  options.argv = {"stand-in"};
  Child child;
  IoError error;
  ASSERT_TRUE(spawn(options, child, error)) << error.message;
  int status = -1;
  ASSERT_TRUE(wait_child(child.pid, status, error));
  EXPECT_EQ(status, 0);
  // The one that may run ran, from its own directory of PATH.
  EXPECT_EQ(read_file(dir / "runs/ran"), (dir / "runs/stand-in").string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "plain/stand-in.ran"));

  options.argv = {"no-such-program-anywhere"};
  EXPECT_FALSE(spawn(options, child, error));
  EXPECT_EQ(error.message, "No such file or directory (os error 2)");
}

TEST(Process, ExitStatusTexts) {
  struct Case {
    // Encoded as waitpid reports it on Linux: the exit code sits above the low byte, so 256 is
    // code 1. The low seven bits hold a signal and 0x80 marks a core dump, so 11 | 0x80 = 139.
    // Signal 100 has no name, so its number stands alone.
    int wait_status;
    std::string display, debug;
  };
  const Case cases[] = {
      {0, "exit status: 0", "ExitStatus(unix_wait_status(0))"},
      {256, "exit status: 1", "ExitStatus(unix_wait_status(256))"},
      {9, "signal: 9 (SIGKILL)", "ExitStatus(unix_wait_status(9))"},
      {11 | 0x80, "signal: 11 (SIGSEGV) (core dumped)", "ExitStatus(unix_wait_status(139))"},
      {100, "signal: 100", "ExitStatus(unix_wait_status(100))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exit_status_display(c.wait_status), c.display);
    EXPECT_EQ(exit_status_debug(c.wait_status), c.debug);
  }
  // A broken pipe and a timeout get kinds of their own; ENOENT becomes a plain failure carrying
  // the system's text and number.
  EXPECT_EQ(convert_io_err(IoError::from_errno(EPIPE)).kind, ErrorKind::Disconnected);
  EXPECT_EQ(convert_io_err(IoError::from_errno(ETIMEDOUT)).kind, ErrorKind::Overloaded);
  EXPECT_EQ(convert_io_err(IoError::from_errno(ENOENT)), Error::failed("No such file or directory (os error 2)"));
}

// Runs velmic-example-build in `crate` with OUT_DIR set to `out_dir` (removed when
// absent); returns the exit code and fills the two streams.
int run_build(const fs::path& crate, const char* out_dir, std::string& out, std::string& err) {
  // The streams are captured outside the crate, so the logs do not mix with what the build writes
  // there.
  TempDir logs;
  // An empty `out_dir` yields OUT_DIR='', which is set but empty and differs from the removal done
  // by -u. Values sit inside single quotes, so they must not contain one.
  std::string env = out_dir != nullptr ? "OUT_DIR='" + std::string(out_dir) + "'" : "-u OUT_DIR";
  std::string command = "cd '" + crate.string() + "' && env " + env + " '" VELMIC_EXAMPLE_BUILD_BIN "' >'" +
                        (logs / "out").string() + "' 2>'" + (logs / "err").string() + "'";
  int status = std::system(command.c_str());
  out = read_file(logs / "out");
  err = read_file(logs / "err");
  // std::system returns a wait status, not an exit code. -1 means that the shell did not exit
  // normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VelmicBuild, CompilesTheTwoSchemasOfTheCrate) {
  const std::string directives =
      "cargo:rerun-if-changed=../../schemas/application.capnp\n"
      "cargo:rerun-if-changed=../../schemas/profile.capnp\n";
  TempDir root;
  fs::create_directories(root / "crates/app");
  std::string out, err;

  // Before the schemas exist: the first file stops the run.
  EXPECT_EQ(run_build(root / "crates/app", "target/out", out, err), 1);
  EXPECT_EQ(out, directives);
  EXPECT_EQ(err,
            "compile application.capnp: Error { kind: Failed, extra: \"Unable to stat capnp input file "
            "`../../schemas/application.capnp` in working directory `" +
                (root / "crates/app").string() +
                "`: No such file or directory (os error 2).  Please check that the file exists and is accessible "
                "for read.\" }\n");

  write_file(root / "schemas/application.capnp", "@0xc1b2c3d4e5f60718;\n");
  write_file(root / "schemas/profile.capnp", "# No declarations.\n@0xc1b2c3d4e5f60719;\n");
  EXPECT_EQ(run_build(root / "crates/app", nullptr, out, err), 1);
  EXPECT_EQ(out, directives);
  EXPECT_EQ(err,
            "compile application.capnp: Error { kind: Failed, extra: \"Could not access `OUT_DIR` environment "
            "variable: environment variable not found. You might need to set it up or instead create your own output "
            "structure using `CompilerCommand::output_path`\" }\n");

  // OUT_DIR relative to the crate, created as needed.
  EXPECT_EQ(run_build(root / "crates/app", "target/out", out, err), 0);
  EXPECT_EQ(out, directives);
  EXPECT_EQ(err, "");
  std::string version = installed_capnp_version();
  EXPECT_EQ(read_file(root / "crates/app/target/out/application_capnp.rs"),
            generated_header("application.capnp", version));
  EXPECT_EQ(read_file(root / "crates/app/target/out/profile_capnp.rs"), generated_header("profile.capnp", version));

  // An empty OUT_DIR would be the current directory, the crate's own: it is
  // refused, and nothing is written there.
  EXPECT_EQ(run_build(root / "crates/app", "", out, err), 1);
  EXPECT_EQ(err,
            "compile application.capnp: Error { kind: Failed, extra: \"Could not access `OUT_DIR` environment "
            "variable: environment variable was empty. You might need to set it up or instead create your own output "
            "structure using `CompilerCommand::output_path`\" }\n");
  EXPECT_FALSE(fs::exists(root / "crates/app/application_capnp.rs"));
}

// A stored request that cannot be read is named, as one that cannot be
// opened is.
TEST(VelmicCli, StoredRequestsThatCannotBeReadAreNamed) {
  TempDir dir;
  std::string request = testing::compile_request({{"s.capnp", "@0xb1b2c3d4e5f60718;\n"}});
  // On Linux a directory can be opened for reading, and it is the read that fails with EISDIR, so
  // this row reaches the error after a successful open.
  fs::create_directories(dir / "dir.bin");
  // The first 40 bytes of a valid request, so input ends before the message is complete.
  write_file(dir / "cut.bin", request.substr(0, 40));
  write_file(dir / "empty.bin", "");
  struct Case {
    std::string args, err;
  };
  const Case cases[] = {
      {"--request dir.bin", "velmic: Failed: could not read request \"dir.bin\": Is a directory (os error 21)\n"},
      {"--request cut.bin", "velmic: Failed: could not read request \"cut.bin\": premature EOF\n"},
      {"--check --request empty.bin", "velmic: Failed: could not read request \"empty.bin\": premature EOF\n"},
  };
  for (const auto& c : cases) {
    // Running from inside the directory lets the rows use relative names, which the messages must
    // repeat as given.
    auto result = shell("cd " + quote(dir.path().string()) + " && " + quote(VELMIC_CLI_BIN) + " -o out " + c.args);
    EXPECT_EQ(result.status, 1) << c.args;
    EXPECT_EQ(result.err, c.err);
  }
  // None of the failed runs may leave even an empty output directory behind.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(VelmicBuild, StopMessagesNameTheCause) {
  TempDir root;
  fs::create_directories(root / "crates/app");
  write_file(root / "schemas/application.capnp", "@0xc1b2c3d4e5f60718;\n");
  write_file(root / "schemas/profile.capnp", "@0xc1b2c3d4e5f60719;\n");
  std::string out, err;
  // The failure of the compile step is wrapped inside the error of the whole command, hence the
  // two occurrences of "Failed". Each check adds its own cause and the closing quote and brace.
  const std::string stop =
      "compile application.capnp: Error { kind: Failed, extra: \"Error while trying to execute `capnp compile`: "
      "Failed: ";

  // OUT_DIR names a regular file: the directory is named as the open error
  // of a request names its file.
  write_file(root / "plain", "");
  EXPECT_EQ(run_build(root / "crates/app", (root / "plain").c_str(), out, err), 1);
  // The path is quoted within the message, and printing the error in its debug form escapes those
  // quotes, so a backslash precedes each in the output.
  EXPECT_EQ(err, stop + "could not create directory \\\"" + (root / "plain").string() +
                     "\\\": File exists (os error 17).\" }\n");

  // A typo in a schema: the compiler's diagnostic, then its exit status.
  write_file(root / "schemas/profile.capnp", "@0xc1b2c3d4e5f60719;\nstruct Broken {\n");
  // The broken schema is profile.capnp, yet the final line still names application.capnp, so the
  // path in the compiler's diagnostic is what points to the faulty file.
  EXPECT_EQ(run_build(root / "crates/app", (root / "out").c_str(), out, err), 1);
  // Just the path is matched, because the rest of the diagnostic is the installed compiler's own
  // wording. The closing line is checked in full.
  EXPECT_NE(err.find("../../schemas/profile.capnp:"), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("\n" + stop + "Non-success exit status: exit status: 1.\" }\n")) << err;
}

// A compiler that fails after a whole request fails the run, which then
// writes no depfile, whatever it generated.
TEST(CompilerCommand, NoDepfileAfterACompilerThatFailed) {
  TempDir dir;
  write_file(dir / "request.bin", testing::compile_request({{"s.capnp", "@0xb1b2c3d4e5f60718;\n"}}));
  write_file(dir / "a.capnp", "");
  fs::path script = stand_in(dir, "exit 0", "cat \"$dir/request.bin\"; exit 1");
  auto status = CompilerCommand()
                    .capnp_executable(script)
                    .file(dir / "a.capnp")
                    .output_path(dir / "out")
                    .depfile(dir / "a.d")
                    .run();
  EXPECT_EQ(status, Error::failed("Error while trying to execute `capnp compile`: Failed: Non-success exit status: "
                                  "exit status: 1."));
  EXPECT_FALSE(fs::exists(dir / "a.d"));
}

}  // namespace
}  // namespace velmic
