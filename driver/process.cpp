#include "driver/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "generator/text/rust_text.h"
#include "generator/text/template.h"

extern char** environ;

namespace velmic {

namespace {

// Owns the posix_spawn attribute and file-action objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // Each init is paired with one destroy, so a copy would destroy the same objects twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The current environment without the variables named in `removed`.
std::vector<std::string> child_environment(const std::vector<std::string>& removed) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // "PATH=/bin" gives the name "PATH", compared whole, so removing "PAT" leaves it; an entry
    // without "=" is all name.
    auto name = text.substr(0, text.find('='));
    bool drop = false;
    for (const auto& r : removed) drop = drop || name == r;
    if (!drop) env.emplace_back(text);
  }
  return env;
}

// The pointers lead into `texts`, which must outlive the result and stay unmodified while it is
// used. The closing null is the end marker that argv and envp need.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A pipe whose ends are close-on-exec and not among the standard streams, so
// that duplicating the write end onto the child's stream always takes effect.
// The largest pipe an unprivileged process may ask for by default.
constexpr int PIPE_BYTES = 1 << 20;

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  // A request is megabytes long: a larger pipe lets the child write it in
  // fewer turns. Where the system refuses, the default size serves.
  (void)fcntl(fds[0], F_SETPIPE_SZ, PIPE_BYTES);
  for (Fd* end : {&read_end, &write_end}) {
    // Ends numbered 0 to 2 turn up when this process runs with a standard stream closed. If the
    // write end were already 1, dup2 onto 1 would change nothing and close-on-exec could still
    // close it in the child.
    if (end->get() > 2) continue;
    int moved = fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    *end = Fd(moved);
  }
  return true;
}

// The file a program name without a "/" names on PATH, found as execvp
// would: the first regular file there that may be executed. Spawned by that
// path, the child is started in one exec instead of one for every directory
// of PATH before it. Empty when there is none, for posix_spawnp to report.
std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = std::min(dirs.find(':', start), dirs.size());
    std::string candidate(dirs.substr(start, end - start));
    candidate += candidate.empty() ? program : "/" + program;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

// A file without a name for held output: in memory, or where the system
// refuses that, an unnamed temporary file. Negative, with errno set, when
// neither can be made.
Fd held_output_file() {
  Fd file(::memfd_create("held-output", MFD_CLOEXEC));
  if (file.get() < 0) {
    const char* dir = std::getenv("TMPDIR");
    file = Fd(::open(dir != nullptr && *dir != '\0' ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  }
  return file;
}

}  // namespace

bool spawn(const SpawnOptions& options, Child& child, IoError& error) {
  if (options.argv.empty()) {
    error = IoError::invalid_input("no program to run");
    return false;
  }
  for (const auto& arg : options.argv) {
    if (has_nul(arg)) {
      error = IoError::invalid_input("nul byte found in provided data");
      return false;
    }
  }

  SpawnSetup setup;
  Fd read_end, write_end, held;
  const std::pair<int, Stdio> streams[] = {
      {STDIN_FILENO, options.stdin_mode}, {STDOUT_FILENO, options.stdout_mode}, {STDERR_FILENO, options.stderr_mode}};
  for (const auto& [fd, mode] : streams) {
    int rc = 0;
    if (mode == Stdio::Null) {
      rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                            0);
    } else if (mode == Stdio::Piped) {
      if (fd != STDOUT_FILENO) {
        error = IoError::invalid_input("only standard output can be piped");
        return false;
      }
      if (!make_pipe(read_end, write_end)) {
        error = IoError::from_errno(errno);
        return false;
      }
      rc = posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), fd);
    } else if (mode == Stdio::Held) {
      if (fd != STDERR_FILENO) {
        error = IoError::invalid_input("only standard error can be held");
        return false;
      }
      held = held_output_file();
      if (held.get() < 0) {
        error = IoError::from_errno(errno);
        return false;
      }
      rc = posix_spawn_file_actions_adddup2(&setup.actions, held.get(), fd);
    }
    if (rc != 0) {
      error = IoError::from_errno(rc);
      return false;
    }
  }

  // The child starts like one spawned by a Rust program: no blocked signals
  // and SIGPIPE at its default action.
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attr, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attr, &signals);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = child_environment(options.env_remove);
  auto argv = c_strings(args);
  auto envp = c_strings(env);
  std::string program = options.argv.front();
  if (program.find('/') == std::string::npos) program = find_on_path(program);
  pid_t pid = -1;
  int rc = program.empty()
               ? posix_spawnp(&pid, options.argv.front().c_str(), &setup.actions, &setup.attr, argv.data(), envp.data())
               : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) {
    error = IoError::from_errno(rc);
    return false;
  }
  child.pid = pid;
  child.stdout_pipe = std::move(read_end);
  child.stderr_held = HeldOutput(std::move(held));
  return true;
}

bool wait_child(pid_t pid, int& wait_status, IoError& error) {
  for (;;) {
    if (waitpid(pid, &wait_status, 0) >= 0) return true;
    // A signal handler can interrupt the wait while the child still runs; that is no failure, so
    // the wait starts again.
    if (errno != EINTR) {
      error = IoError::from_errno(errno);
      return false;
    }
  }
}

bool wait_child_or_kill(pid_t pid, std::chrono::milliseconds grace, int& wait_status) {
  // Polled: a child that is ending is seen at once, and the pauses grow to
  // a few milliseconds while one lingers.
  auto deadline = std::chrono::steady_clock::now() + grace;
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    // WNOHANG gives 0 while the child runs. Checking before the deadline test lets even a grace of
    // zero pick up a child that has already ended.
    pid_t ended = waitpid(pid, &wait_status, WNOHANG);
    if (ended == pid) return true;
    if (ended < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    // The pauses double from 100 to 6400 microseconds, then stay at 10000.
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
  ::kill(pid, SIGKILL);
  IoError ignored;
  // Reaps the child and fills wait_status; the result is false even if it ended by itself just
  // before the kill.
  wait_child(pid, wait_status, ignored);
  return false;
}

void HeldOutput::pass_on() noexcept {
  if (file_.get() < 0) return;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::pread(file_.get(), buffer, sizeof buffer, shown_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    shown_ += n;
    for (ssize_t at = 0; at < n;) {
      ssize_t written = ::write(STDERR_FILENO, buffer + at, static_cast<size_t>(n - at));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      at += written;
    }
  }
}

namespace {

// The name Rust shows after a signal number, with its leading space.
std::string_view signal_suffix(int signal) {
  switch (signal) {
    case SIGHUP:
      return " (SIGHUP)";
    case SIGINT:
      return " (SIGINT)";
    case SIGQUIT:
      return " (SIGQUIT)";
    case SIGILL:
      return " (SIGILL)";
    case SIGTRAP:
      return " (SIGTRAP)";
    case SIGABRT:
      return " (SIGABRT)";
    case SIGBUS:
      return " (SIGBUS)";
    case SIGFPE:
      return " (SIGFPE)";
    case SIGKILL:
      return " (SIGKILL)";
    case SIGUSR1:
      return " (SIGUSR1)";
    case SIGSEGV:
      return " (SIGSEGV)";
    case SIGUSR2:
      return " (SIGUSR2)";
    case SIGPIPE:
      return " (SIGPIPE)";
    case SIGALRM:
      return " (SIGALRM)";
    case SIGTERM:
      return " (SIGTERM)";
    case SIGCHLD:
      return " (SIGCHLD)";
    case SIGCONT:
      return " (SIGCONT)";
    case SIGSTOP:
      return " (SIGSTOP)";
    case SIGTSTP:
      return " (SIGTSTP)";
    case SIGTTIN:
      return " (SIGTTIN)";
    case SIGTTOU:
      return " (SIGTTOU)";
    case SIGURG:
      return " (SIGURG)";
    case SIGXCPU:
      return " (SIGXCPU)";
    case SIGXFSZ:
      return " (SIGXFSZ)";
    case SIGVTALRM:
      return " (SIGVTALRM)";
    case SIGPROF:
      return " (SIGPROF)";
    case SIGWINCH:
      return " (SIGWINCH)";
    case SIGIO:
      return " (SIGIO)";
    case SIGSYS:
      return " (SIGSYS)";
#ifdef SIGSTKFLT
    case SIGSTKFLT:
      return " (SIGSTKFLT)";
#endif
#ifdef SIGPWR
    case SIGPWR:
      return " (SIGPWR)";
#endif
    // Numbers without a case, such as real-time signals, are shown without a name.
    default:
      return "";
  }
}

}  // namespace

// On Linux, 256 (0x100) decodes to "exit status: 1", and 139 (0x8b) to signal 11 plus the core
// flag 0x80: "signal: 11 (SIGSEGV) (core dumped)".
std::string exit_status_display(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    int signal = WTERMSIG(wait_status);
    std::string out = "signal: " + std::to_string(signal) + std::string(signal_suffix(signal));
    if (WCOREDUMP(wait_status)) out += " (core dumped)";
    return out;
  }
  if (WIFSTOPPED(wait_status)) {
    int signal = WSTOPSIG(wait_status);
    return "stopped (not terminated) by signal: " + std::to_string(signal) + std::string(signal_suffix(signal));
  }
  if (WIFCONTINUED(wait_status)) return "continued (WIFCONTINUED)";
  return "unrecognised wait status: " + std::to_string(wait_status) + " 0x" +
         hex_text(static_cast<unsigned>(wait_status));
}

std::string exit_status_debug(int wait_status) {
  return "ExitStatus(unix_wait_status(" + std::to_string(wait_status) + "))";
}

}  // namespace velmic
