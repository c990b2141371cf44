// Modules written while things go wrong, through the real programs: files
// of other owners and modes, signals in the middle of a write, names at the
// file system's limits, paths that hold no regular file, writes that fail
// part way, and the cause each failure names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "generator/files/temporary_file.h"
#include "tests/shell.h"
#include "tests/support.h"

extern char** environ;

namespace velmic {
namespace {

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

// A schema whose module is about four and a half times `bytes` long: one
// Data constant of that many bytes.
std::string blob_schema(size_t bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes);
  uint32_t state = 1;
  for (size_t i = 0; i < bytes; ++i) {
    state = state * 1103515245 + 12345;
    hex += DIGITS[(state >> 16) & 15];
    hex += DIGITS[(state >> 24) & 15];
  }
  return "@0xb1c2d3e4f5061728;\nconst blob :Data = 0x\"" + hex + "\";\n";
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat status_of(const fs::path& path) {
  struct stat info = {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// `velmic --request REQUEST -o OUT`, after `prefix` (a wrapper such as
// setpriv, or shell settings) and before `options`.
testing::ShellResult velmic_on(const fs::path& request, const fs::path& out, const std::string& prefix = "",
                               const std::string& options = "") {
  return shell(prefix + quote(VELMIC_CLI_BIN) + options + " --request " + quote(request.string()) + " -o " +
               quote(out.string()));
}

// A stored request for `files` in `dir`, and the modules velmic makes of it
// in dir/expected.
struct Request {
  fs::path path;
  fs::path expected;
};

Request store_request(const TempDir& dir, const testing::SchemaFiles& files) {
  Request request{dir / "request.bin", dir / "expected"};
  write_file(request.path, testing::compile_request(files));
  auto result = velmic_on(request.path, request.expected);
  EXPECT_EQ(result.status, 0) << result.err;
  return request;
}

const testing::SchemaFiles SMALL_SCHEMA = {{"m.capnp", blob_schema(2000)}};

TEST(WriteFaults, ReplacingAModuleKeepsItsModeAndOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  bool setpriv = shell("command -v setpriv").status == 0;
  enum class Outcome { Replaced, InPlace, Refused };
  struct Case {
    const char* name;
    bool as_nobody;  // run velmic as nobody instead of root
    uid_t directory_owner;
    uid_t owner;
    gid_t group;
    mode_t mode;
    Outcome outcome;
  };
  const Case cases[] = {
      {"private file", false, 0, 0, 0, 0600, Outcome::Replaced},
      {"read-only file", false, 0, 0, 0, 0444, Outcome::Replaced},
      {"another user's file", false, 0, NOBODY, NOGROUP, 0640, Outcome::Replaced},
      {"another user's read-only file in root's group", false, 0, NOBODY, 0, 0444, Outcome::Replaced},
      {"own read-only file", true, NOBODY, NOBODY, NOGROUP, 0444, Outcome::Replaced},
      // A new file could not be given root as its owner.
      {"root's file that all may write", true, NOBODY, 0, 0, 0666, Outcome::InPlace},
      {"root's file", true, NOBODY, 0, 0, 0644, Outcome::Refused},
      {"own file in root's directory", true, 0, NOBODY, NOGROUP, 0644, Outcome::InPlace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_nobody && !setpriv) continue;
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    Request request = store_request(dir, SMALL_SCHEMA);
    fs::path out = dir / "out";
    fs::create_directory(out);
    ASSERT_EQ(::chown(out.c_str(), c.directory_owner, c.directory_owner == 0 ? 0 : NOGROUP), 0);
    fs::path module = out / "m_capnp.rs";
    write_file(module, "old\n");
    ASSERT_EQ(::chown(module.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(module.c_str(), c.mode), 0);
    ino_t old_inode = status_of(module).st_ino;

    auto result =
        velmic_on(request.path, out, c.as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- " : "");
    struct stat after = status_of(module);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(entries(out), std::vector<std::string>{"m_capnp.rs"});
    if (c.outcome == Outcome::Refused) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "could not open file \"" + module.string() +
                                "\" for writing: Permission denied (os error 13)\n"
                                "velmic: Failed: Permission denied (os error 13)\n");
      EXPECT_EQ(read_file(module), "old\n");
      continue;
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(module), read_file(request.expected / "m_capnp.rs"));
    EXPECT_EQ(after.st_ino == old_inode, c.outcome == Outcome::InPlace);
  }
}

// A program started with the cleanup signals at their default action (or
// one of them ignored), standard output discarded.
struct Program {
  std::vector<std::string> argv;
  fs::path directory;
  fs::path input = "/dev/null";
  std::vector<std::string> environment;  // added to the test's own
};

pid_t start(const Program& program, int ignored) {
  std::vector<char*> argv;
  for (const auto& arg : program.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable) envp.push_back(*variable);
  for (const auto& variable : program.environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int input = ::open(program.input.c_str(), O_RDONLY);
  int output = ::open("/dev/null", O_WRONLY);
  if (::chdir(program.directory.c_str()) != 0 || input < 0 || output < 0) ::_exit(126);
  ::dup2(input, 0);
  ::dup2(output, 1);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

struct Interrupted {
  bool sent = false;  // false: the program ended before it made a temporary file
  int status = 0;     // its wait status
};

// Runs `program` and sends it `signal` as soon as it has created a file in
// `out` other than the `modules` there.
Interrupted interrupt(const Program& program, const fs::path& out, const std::vector<std::string>& modules, int signal,
                      int ignored) {
  Interrupted result;
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  EXPECT_GE(watch, 0);
  EXPECT_GE(::inotify_add_watch(watch, out.c_str(), IN_CREATE), 0);
  pid_t pid = start(program, ignored);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::waitpid(pid, &result.status, result.sent ? 0 : WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program never ended";
      ::kill(pid, SIGKILL);
      result.sent = true;
      continue;
    }
    pollfd ready = {watch, POLLIN, 0};
    ::poll(&ready, 1, 10);
    alignas(inotify_event) char events[4096];
    ssize_t n = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n && !result.sent;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::find(modules.begin(), modules.end(), event->name) == modules.end()) {
        ::kill(pid, signal);
        result.sent = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  return result;
}

TEST(WriteFaults, ASignalDuringAWriteLeavesTheOldModulesAndNoTemporaryFile) {
  TempDir dir;
  const testing::SchemaFiles schemas = {{"application.capnp", blob_schema(3 << 20)},
                                        {"profile.capnp", "@0xc1b2c3d4e5f60719;\nstruct P { x @0 :Int32; }\n"}};
  Request request = store_request(dir, schemas);
  for (const auto& [name, text] : schemas) write_file(dir / "schemas" / name, text);
  fs::create_directories(dir / "crates/app");
  fs::path out = dir / "out";
  const std::vector<std::string> modules = {"application_capnp.rs", "profile_capnp.rs"};

  const Program cli = {
      {VELMIC_CLI_BIN, "--request", request.path.string(), "-o", out.string()}, dir.path(), "/dev/null", {}};
  const Program plugin = {{VELMIC_PLUGIN_BIN}, out, request.path, {}};
  const Program build = {{VELMIC_EXAMPLE_BUILD_BIN}, dir / "crates/app", "/dev/null", {"OUT_DIR=" + out.string()}};
  struct Case {
    const char* name;
    const Program& program;
    int signal;
    int ignored;  // a signal the program starts with ignored, or 0
  };
  const Case cases[] = {
      {"velmic, SIGINT", cli, SIGINT, 0},
      {"velmic, SIGTERM", cli, SIGTERM, 0},
      {"velmic, SIGHUP", cli, SIGHUP, 0},
      // As under nohup: the signal must not end the run.
      {"velmic, SIGHUP while ignored", cli, SIGHUP, SIGHUP},
      {"velmic, SIGKILL", cli, SIGKILL, 0},
      {"capnpc-velmic-rust, SIGTERM", plugin, SIGTERM, 0},
      {"velmic-example-build, SIGINT", build, SIGINT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    fs::create_directory(out);
    // The write may end before the signal arrives, or the module be replaced
    // before the signal is taken (more often on a loaded machine, where the
    // watcher is scheduled late); then try again.
    Interrupted run;
    for (int attempt = 0; attempt < 10; ++attempt) {
      for (const auto& module : modules) write_file(out / module, "old\n");
      run = interrupt(c.program, out, modules, c.signal, c.ignored);
      bool too_late = WIFSIGNALED(run.status) && read_file(out / modules[0]) != "old\n";
      if (run.sent && (c.ignored != 0 || !WIFEXITED(run.status)) && !too_late) break;
    }
    ASSERT_TRUE(run.sent) << "no write was caught in progress";
    if (c.ignored != 0) {
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
      EXPECT_EQ(entries(out), modules);
      EXPECT_EQ(read_file(out / modules[0]), read_file(request.expected / modules[0]));
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "wait status " << run.status;
    EXPECT_EQ(WTERMSIG(run.status), c.signal);
    for (const auto& module : modules) EXPECT_EQ(read_file(out / module), "old\n") << module;
    std::vector<std::string> left = entries(out);
    if (c.signal != SIGKILL) {
      EXPECT_EQ(left, modules);
      continue;
    }
    // Nothing removes the file of a killed run but the next run.
    ASSERT_EQ(left.size(), 3u);
    EXPECT_NE(temporary_file_owner(left[0]), 0) << left[0];
    pid_t next = start(c.program, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(entries(out), modules);
    EXPECT_EQ(read_file(out / modules[0]), read_file(request.expected / modules[0]));
  }
}

// `base` followed by directories of up to 200 bytes, `length` bytes in all.
fs::path path_of_length(const fs::path& base, size_t length) {
  std::string path = base.string();
  while (path.size() < length) {
    size_t part = std::min<size_t>(200, length - path.size() - 1);
    // A remainder of one byte would be an empty part.
    if (length - path.size() - 1 - part == 1) --part;
    path += "/" + std::string(part, 'd');
  }
  return path;
}

TEST(WriteFaults, TheLongestNamesTheFileSystemTakesAreWritten) {
  struct Case {
    const char* name;
    size_t stem_bytes;  // the module's name is 9 bytes more: "_capnp.rs"
    size_t path_bytes;  // of the module's whole path; 0 for a short one
  };
  const Case cases[] = {
      {"module name of 255 bytes", 246, 0},
      {"module path of 4095 bytes", 1, 4095},
      {"both", 246, 4095},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string stem(c.stem_bytes, 'n');
    Request request = store_request(dir, {{stem + ".capnp", blob_schema(100)}});
    std::string name = stem + "_capnp.rs";
    fs::path out = c.path_bytes == 0 ? dir / "out" : path_of_length(dir / "out", c.path_bytes - name.size() - 1);
    fs::create_directories(out);
    fs::path module = out / name;
    if (c.path_bytes != 0) {
      ASSERT_EQ(module.string().size(), c.path_bytes);
    }
    write_file(module, "old\n");

    auto result = velmic_on(request.path, out);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(module), read_file(request.expected / name));
    EXPECT_EQ(entries(out), std::vector<std::string>{name});
  }
}

TEST(WriteFaults, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& module);
    fs::file_type type;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& module) { ASSERT_EQ(::mkfifo(module.c_str(), 0644), 0); }, fs::file_type::fifo},
      {"link to a FIFO",
       [](const fs::path& module) {
         ASSERT_EQ(::mkfifo((module.parent_path() / "fifo").c_str(), 0644), 0);
         fs::create_symlink("fifo", module);
       },
       fs::file_type::symlink},
      {"link to a device", [](const fs::path& module) { fs::create_symlink("/dev/null", module); },
       fs::file_type::symlink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Request request = store_request(dir, SMALL_SCHEMA);
    fs::path out = dir / "out";
    fs::create_directory(out);
    fs::path module = out / "m_capnp.rs";
    c.make(module);

    auto result = velmic_on(request.path, out, "timeout 10 ");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "could not open file \"" + module.string() +
                              "\" for writing: not a regular file\nvelmic: Failed: not a regular file\n");
    EXPECT_EQ(fs::symlink_status(module).type(), c.type);
    // A check reads nothing from it either; it would change.
    result = velmic_on(request.path, out, "timeout 10 ", " --check");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, std::string(testing::CHECK_HEADING) + module.string() + "\n");
  }
}

// The old module stays, the temporary file goes, and the message names the
// module, as an open error does.
void expect_write_error(const fs::path& out, const testing::ShellResult& result, const std::string& error) {
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "could not write file \"" + (out / "m_capnp.rs").string() + "\": " + error +
                            "\nvelmic: Failed: " + error + "\n");
  EXPECT_EQ(read_file(out / "m_capnp.rs"), "old\n");
  EXPECT_EQ(entries(out), std::vector<std::string>{"m_capnp.rs"});
}

TEST(WriteFaults, AWriteErrorNamesTheModule) {
  TempDir dir;
  Request request = store_request(dir, SMALL_SCHEMA);
  fs::path out = dir / "out";
  fs::create_directory(out);
  write_file(out / "m_capnp.rs", "old\n");
  // A file may grow to one block; beyond it, writes fail instead of raising
  // SIGXFSZ.
  auto result = velmic_on(request.path, out, "trap '' XFSZ; ulimit -f 1; ");
  expect_write_error(out, result, "File too large (os error 27)");
}

// A small file system mounted for one test.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& at) : at_(at) {
    fs::create_directory(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(WriteFaults, AFullDiskKeepsTheOldModuleAndNamesIt) {
  TempDir dir;
  Request request = store_request(dir, {{"m.capnp", blob_schema(100000)}});
  SmallFileSystem out(dir / "out");
  if (!out.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(dir / "out/m_capnp.rs", "old\n");
  expect_write_error(dir / "out", velmic_on(request.path, dir / "out"), "No space left on device (os error 28)");
}

// Each failure names its object and the operating system's reason for the
// step that failed, as mkdir or cat says it. Root may write and read
// anything on a writable file system, so the cases of permissions run as
// nobody when the tests run as root; the others fail for anyone.
TEST(WriteFaults, AFailureNamesItsObjectAndTheCauseOfTheStepThatFailed) {
  bool root = ::geteuid() == 0;
  bool can_drop = !root || shell("command -v setpriv").status == 0;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string schema = "@0xd1d2d3d4d5d6d7d9;\nstruct A {}\n";
  write_file(dir / "a.capnp", schema);
  write_file(dir / "secret.capnp", schema);
  fs::permissions(dir / "secret.capnp", fs::perms::none);
  fs::create_directory(dir / "d.capnp");
  fs::create_directory(dir / "ro");
  fs::permissions(dir / "ro", fs::perms(0555));
  write_file(dir / "file", "");
  fs::create_symlink("loop", dir / "loop");
  fs::create_directories(dir / "held/a_capnp.rs");
  fs::create_directory(dir / "rofs");
  bool read_only_mount = root && ::mount("tmpfs", (dir / "rofs").c_str(), "tmpfs", MS_RDONLY, "size=16k") == 0;

  const std::string compile = "velmic: Failed: Error while trying to execute `capnp compile`: Failed: ";
  const std::string long_name(300, 'x');
  struct Case {
    const char* name;
    bool unprivileged;  // fails only for a user other than root
    bool runs;
    std::string args, err;
  };
  const Case cases[] = {
      {"an unwritable directory", true, true, "-o ro a.capnp",
       "could not open file \"ro/a_capnp.rs\" for writing: Permission denied (os error 13)\n" + compile +
           "Permission denied (os error 13).\n"},
      {"a directory in an unwritable one", true, true, "-o ro/sub a.capnp",
       compile + "could not create directory \"ro/sub\": Permission denied (os error 13).\n"},
      {"a directory on a read-only file system", false, read_only_mount, "-o rofs/sub a.capnp",
       compile + "could not create directory \"rofs/sub\": Read-only file system (os error 30).\n"},
      {"a directory under a file", false, true, "-o file/sub a.capnp",
       compile + "could not create directory \"file/sub\": Not a directory (os error 20).\n"},
      {"a directory through a loop of links", false, true, "-o loop/sub a.capnp",
       compile + "could not create directory \"loop/sub\": Too many levels of symbolic links (os error 40).\n"},
      {"a directory name too long", false, true, "-o " + long_name + "/sub a.capnp",
       compile + "could not create directory \"" + long_name + "/sub\": File name too long (os error 36).\n"},
      {"an unreadable schema", true, true, "-o out secret.capnp",
       "velmic: Failed: Unable to stat capnp input file `secret.capnp` in working directory `" + dir.path().string() +
           "`: Permission denied (os error 13).  Please check that the file exists and is accessible for read.\n"},
      {"a schema that is a directory", false, true, "-o out d.capnp",
       "velmic: Failed: Unable to stat capnp input file `d.capnp` in working directory `" + dir.path().string() +
           "`: Is a directory (os error 21).  Please check that the file exists and is accessible for read.\n"},
      {"a module path held by a directory", false, true, "-o held a.capnp",
       "could not open file \"held/a_capnp.rs\" for writing: Is a directory (os error 21)\n" + compile +
           "Is a directory (os error 21).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.runs || (c.unprivileged && !can_drop)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << (c.runs ? "no setpriv to run as nobody" : "no mount") << "\n";
      continue;
    }
    std::string user = c.unprivileged && root ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- " : "";
    auto result = shell("cd " + quote(dir.path().string()) + " && " + user + quote(VELMIC_CLI_BIN) + " " + c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
  if (read_only_mount) ::umount2((dir / "rofs").c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace velmic
