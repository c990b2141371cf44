/*
 * Turns failed system calls into IoError values and moves bytes through descriptors that close
 * themselves. A function that takes an IoError fills it on failure and returns false or an invalid
 * Fd, so the caller can add the file's name; one without it raises, by way of convert_io_err.
 * read_up_to alone reports through errno, which must be read before another call changes it. The
 * read and write loops hide interrupted and partial transfers from callers.
 */
#include "generator/files/io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "generator/text/rust_text.h"
#include "generator/text/template.h"

namespace velmic {

IoError IoError::from_errno(int errnum) { return IoError{errnum, os_error_text(errnum)}; }

// The number 0 matches no case in convert_io_err, so such an error becomes Failed.
IoError IoError::invalid_input(std::string message) { return IoError{0, std::move(message)}; }

Error convert_io_err(const IoError& error) {
  ErrorKind kind = ErrorKind::Failed;
  switch (error.errnum) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case EPIPE:
      kind = ErrorKind::Disconnected;
      break;
    case ETIMEDOUT:
      kind = ErrorKind::Overloaded;
      break;
    default:
      break;
  }
  return Error{kind, error.message};
}

Error named_io_error(std::string_view operation, std::string_view path, const IoError& error) {
  Error converted = convert_io_err(error);
  converted.extra = fmt("{} {}: {}", {operation, rust_debug_string(path), converted.extra});
  return converted;
}

void check_regular_or_missing(std::string_view operation, const std::string& path) {
  struct stat info;
  // Any failure of stat passes, not just a missing file; opening the path later meets the same
  // obstacle.
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return;
  IoError error = S_ISDIR(info.st_mode) ? IoError::from_errno(EISDIR) : IoError::invalid_input("not a regular file");
  raise(named_io_error(operation, path, error));
}

void raise_errno() { raise(convert_io_err(IoError::from_errno(errno))); }

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test, a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 stored, a second reset or the destructor closes nothing; the old number may by then
  // belong to another open file.
  fd_ = -1;
}

bool check_no_nul(std::string_view path, IoError& error) {
  // c_str() ends at the first NUL for the system, so "a\0b" would silently name the file "a".
  if (path.find('\0') == std::string_view::npos) return true;
  error = IoError::invalid_input("file name contained an unexpected NUL byte");
  return false;
}

bool check_readable_file(const std::string& path, IoError& error) {
  if (!check_no_nul(path, error)) return false;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    error = IoError::from_errno(errno);
    return false;
  }
  // Opening a directory read-only succeeds, so the open below would not catch it.
  if (S_ISDIR(info.st_mode)) {
    error = IoError::from_errno(EISDIR);
    return false;
  }
  // Non-blocking, so that a FIFO without a writer does not wait.
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() >= 0) return true;
  error = IoError::from_errno(errno);
  return false;
}

Fd create_file(const std::string& path, IoError& error) {
  if (!check_no_nul(path, error)) return Fd();
  // The process's umask takes bits away from 0666; an existing file keeps its permissions.
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) error = IoError::from_errno(errno);
  return file;
}

void write_all(const Fd& file, std::string_view bytes) {
  IoError error;
  if (!write_all(file, bytes, error)) raise(convert_io_err(error));
}

bool write_all(const Fd& file, std::string_view bytes, IoError& error) {
  while (!bytes.empty()) {
    ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    // An interrupted call has written nothing, so the same bytes are offered again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = IoError::from_errno(errno);
      return false;
    }
    // Nothing written and no error: trying again could loop for ever.
    if (n == 0) {
      error = IoError::invalid_input("failed to write whole buffer");
      return false;
    }
    // A write may take only a part: of 10 bytes with n = 4, the last 6 go round again.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The Fd gives up its descriptor before the close, so on failure too its destructor does not close
// that number again.
bool close_file(Fd& file, IoError& error) {
  // Linux closes the descriptor even when close() is interrupted.
  if (::close(file.release()) == 0 || errno == EINTR) return true;
  error = IoError::from_errno(errno);
  return false;
}

// One read may return less than asked before the end, as from a pipe, so only a read of 0 ends the
// loop early. On -1, bytes read before the failure are already in the buffer and their count is
// lost.
ssize_t read_up_to(const Fd& file, void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(file.get(), out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool read_exact(const Fd& file, void* buffer, size_t size) {
  ssize_t got = read_up_to(file, buffer, size);
  // No call comes between the failed read and this one, so errno is still the read's.
  if (got < 0) raise_errno();
  return static_cast<size_t>(got) == size;
}

}  // namespace velmic
