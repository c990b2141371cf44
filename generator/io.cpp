/*
 * Wraps the system calls that create, write, read and close files, and maps memory aligned for
 * huge pages. File failures travel either as an IoError filled in for the caller, with false or an
 * empty Fd returned, or as a raised Error that convert_io_err builds from it. Reads and writes
 * carry on after signals and partial transfers, so callers see whole buffers, end of file or a
 * failure.
 */
#include "generator/io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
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

// Call this straight after the failed call, before anything else can overwrite errno.
void raise_errno() { raise(convert_io_err(IoError::from_errno(errno))); }

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check, self-assignment would close the descriptor and leave -1.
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

bool check_no_nul(std::string_view path, IoError& error) {
  // open() takes a C string and would stop at the NUL, creating a file under a shortened name.
  if (path.find('\0') == std::string_view::npos) return true;
  error = IoError::invalid_input("file name contained an unexpected NUL byte");
  return false;
}

Fd create_file(const std::string& path, IoError& error) {
  if (!check_no_nul(path, error)) return Fd();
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
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = IoError::from_errno(errno);
      return false;
    }
    // A write of zero bytes sets no errno, so the error carries 0 and converts to Failed.
    if (n == 0) {
      error = IoError::invalid_input("failed to write whole buffer");
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Releasing first leaves the destructor nothing to close: a second close could hit a reused
// descriptor number.
bool close_file(Fd& file, IoError& error) {
  // Linux closes the descriptor even when close() is interrupted.
  if (::close(file.release()) == 0 || errno == EINTR) return true;
  error = IoError::from_errno(errno);
  return false;
}

// Returns fewer than `size` bytes only at end of file; on failure returns -1 with errno still set,
// which read_exact relies on.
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
  if (got < 0) raise_errno();
  return static_cast<size_t>(got) == size;
}

namespace {

// Whole huge pages: the last one is as much a huge page as the others.
size_t huge_page_length(size_t bytes) { return (bytes + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1); }

}  // namespace

void* map_huge_pages(size_t bytes) {
  bytes = huge_page_length(bytes);
  // Map one huge page more than needed and trim to an aligned start.
  size_t length = bytes + HUGE_PAGE_BYTES;
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<uintptr_t>(mapping);
  // With H for the huge page size, a request of 3H mapped at 2.25H ends at 6.25H: the start rounds
  // up to 3H, the tail is 6H, and 0.75H and 0.25H are unmapped.
  uintptr_t aligned = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  if (aligned > start) ::munmap(mapping, aligned - start);
  uintptr_t tail = aligned + bytes;
  uintptr_t mapping_end = start + length;
  if (mapping_end > tail) ::munmap(reinterpret_cast<void*>(tail), mapping_end - tail);
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// Takes the same `bytes` as map_huge_pages, so both round to the same length.
void unmap_huge_pages(void* start, size_t bytes) { ::munmap(start, huge_page_length(bytes)); }

}  // namespace velmic
