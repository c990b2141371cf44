#include "generator/io.h"

#include <errno.h>
#include <unistd.h>

#include "generator/rust_text.h"

namespace velmic {

IoError IoError::from_errno(int errnum) { return IoError{errnum, os_error_text(errnum)}; }

IoError IoError::invalid_input(std::string message) { return IoError{0, std::move(message)}; }

Error convert_io_err(const IoError& error) {
  ErrorKind kind = ErrorKind::Failed;
  switch (error.errnum) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case EPIPE: kind = ErrorKind::Disconnected; break;
    case ETIMEDOUT: kind = ErrorKind::Overloaded; break;
    default: break;
  }
  return Error{kind, error.message};
}

void raise_errno() { raise(convert_io_err(IoError::from_errno(errno))); }

Fd& Fd::operator=(Fd&& other) noexcept {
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
  fd_ = -1;
}

}  // namespace velmic
