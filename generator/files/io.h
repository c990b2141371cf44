// Operating-system I/O as velmic sees it: failures as error values in the
// words Rust tools use, and file descriptors that close themselves.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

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

// The error of an operation on a file, naming it: "could not open request
// \"r.bin\": No such file or directory (os error 2)".
Error named_io_error(std::string_view operation, std::string_view path, const IoError& error);
// Raises named_io_error(operation, path, ...) when something at `path` is
// not a regular file (a directory, or a FIFO that would block the write):
// for files that are written after the modules, checked before them.
void check_regular_or_missing(std::string_view operation, const std::string& path);
// Raises convert_io_err of the current errno.
[[noreturn]] void raise_errno();

// A file descriptor closed on destruction. Not kj::AutoCloseFd: its
// destructor throws a kj::Exception when close() fails (EINTR included),
// which capture_errors would report as a malformed request; a close whose
// outcome matters goes through close_file.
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

// False, with `error` set, when `path` holds a NUL byte and so cannot name a
// file.
bool check_no_nul(std::string_view path, IoError& error);
// Whether the file at `path` (through symbolic links) can be opened for
// reading; false with `error` set when it cannot, as for a directory
// (EISDIR), a file the process may not read or one that is missing.
bool check_readable_file(const std::string& path, IoError& error);
// Creates or truncates the file; a negative descriptor with `error` set on
// failure.
Fd create_file(const std::string& path, IoError& error);
// Writes every byte; raises the error of a failed write.
void write_all(const Fd& file, std::string_view bytes);
// Writes every byte; false with `error` set when a write fails.
bool write_all(const Fd& file, std::string_view bytes, IoError& error);
// Closes the file; false with `error` set when the system reports that it
// could not store what was written (as a full disk may, on some file
// systems, only then).
bool close_file(Fd& file, IoError& error);
// Reads up to `size` bytes, fewer only at the end of the file: the count,
// or -1 with errno set when a read fails.
ssize_t read_up_to(const Fd& file, void* buffer, size_t size);
// Fills `size` bytes; false when the file ends first. Raises the error of a
// failed read.
bool read_exact(const Fd& file, void* buffer, size_t size);

}  // namespace velmic
