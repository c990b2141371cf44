// Operating-system I/O as velmic sees it: failures as error values in the
// words Rust tools use, and file descriptors that close themselves.
#pragma once

#include <string>

#include "generator/error.h"

namespace velmic {

// A failed operating-system call: its errno (0 when the failure did not come
// from the system) and the text Rust shows for it.
struct IoError {
  int errnum = 0;
  std::string message;

  // "No such file or directory (os error 2)".
  static IoError from_errno(int errnum);
  // A failure detected before any system call, such as a NUL byte in an
  // argument.
  static IoError invalid_input(std::string message);
};

// Connection failures and broken pipes become Disconnected, time-outs
// Overloaded, everything else Failed; the message is the error's text.
Error convert_io_err(const IoError& error);
// Raises convert_io_err of the current errno.
[[noreturn]] void raise_errno();

// A file descriptor closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

}  // namespace velmic
