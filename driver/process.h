// Child processes of the build driver, and exit statuses in the words Rust
// tools use.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "generator/error.h"
#include "generator/files/io.h"

namespace velmic {

// How a child's standard stream is set up. Piped: standard output only;
// Held: standard error only (see HeldOutput).
enum class Stdio { Inherit, Null, Piped, Held };

struct SpawnOptions {
  // argv[0] is the program: looked up on PATH unless it contains a "/".
  std::vector<std::string> argv;
  // Environment variables the child does not get.
  std::vector<std::string> env_remove;
  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
};

// What a child writes to a stream set to Stdio::Held: kept in a file in
// memory, so that the child never waits for it to be read, and passed on to
// this process's standard error when told. So a child's diagnostics can be
// held back until it is known that they are to be shown, without a thread
// or a process to read them meanwhile.
class HeldOutput {
 public:
  HeldOutput() = default;
  explicit HeldOutput(Fd file) : file_(std::move(file)) {}
  // Writes what the child has written since the last call, each byte once
  // and in order. A failed write to standard error drops the text.
  void pass_on() noexcept;

 private:
  Fd file_;
  off_t shown_ = 0;
};

struct Child {
  pid_t pid = -1;
  // The read end of the child's standard output when it is piped.
  Fd stdout_pipe;
  // What it writes to its standard error when that is held.
  HeldOutput stderr_held;
};

// Starts a child with the signal mask cleared and SIGPIPE at its default
// action. Returns false and sets `error` when it cannot be started.
bool spawn(const SpawnOptions& options, Child& child, IoError& error);
// Waits for the child to end; returns false and sets `error` on failure.
bool wait_child(pid_t pid, int& wait_status, IoError& error);
// Gives the child `grace` to end by itself and returns true with its status
// when it does. One still running then is killed (SIGKILL) and waited for,
// and false returned, as it is when the child cannot be waited for.
bool wait_child_or_kill(pid_t pid, std::chrono::milliseconds grace, int& wait_status);

// "exit status: 1", "signal: 9 (SIGKILL)", with " (core dumped)" when so.
std::string exit_status_display(int wait_status);
// "ExitStatus(unix_wait_status(256))".
std::string exit_status_debug(int wait_status);
inline bool exit_status_success(int wait_status) { return wait_status == 0; }

}  // namespace velmic
