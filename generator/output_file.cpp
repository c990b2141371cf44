#include "generator/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "generator/error.h"
#include "generator/rust_text.h"
#include "generator/template.h"

namespace velmic {

namespace {

// The existing file is copied into the new one in pieces of this size.
constexpr size_t COPY_BYTES = 256 * 1024;

std::string_view directory_of(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether a new file may take the place of the one at `path` with nobody
// noticing but by its inode: there is no file yet, or a plain writable file
// with no other links, in a writable directory.
bool replaceable(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return false;
  std::string directory(directory_of(path));
  return ::access(path.c_str(), W_OK) == 0 && ::access(directory.c_str(), W_OK | X_OK) == 0;
}

// Whether the file's next bytes are `expected`. A read error counts as a
// difference, as if the file could not be read at all.
bool read_matches(const Fd& file, std::string& scratch, std::string_view expected) {
  scratch.resize(expected.size());
  return read_up_to(file, scratch.data(), expected.size()) == static_cast<ssize_t>(expected.size()) &&
         std::memcmp(scratch.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

OutputFile::OutputFile(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {
  IoError error;
  bool nameable = check_no_nul(path_, error);
  in_place_ = !nameable || !replaceable(path_);
  if (nameable) existing_ = Fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (existing_.get() < 0) diverge();
}

OutputFile::~OutputFile() {
  if (temporary_.get() < 0) return;
  temporary_.reset();
  ::unlink(temporary_path_.c_str());
}

void OutputFile::add(std::string_view piece) {
  if (!differs_) {
    if (read_matches(existing_, scratch_, piece)) {
      matched_ += piece.size();
      return;
    }
    diverge();
  }
  if (mode_ == Mode::CheckOnly) return;
  if (in_place_) {
    held_.append(piece);
  } else {
    write_all(temporary_, piece);
  }
}

bool OutputFile::finish() {
  if (!differs_) {
    char extra;
    if (read_up_to(existing_, &extra, 1) == 0) return false;
    // The file holds the text and more, or could not be read to its end.
    diverge();
  }
  if (mode_ == Mode::CheckOnly) return true;
  if (in_place_) {
    IoError error;
    Fd out = create_file(path_, error);
    if (out.get() < 0) could_not_open(error);
    write_all(out, held_);
    return true;
  }
  temporary_.reset();
  if (::rename(temporary_path_.c_str(), path_.c_str()) != 0) could_not_open(IoError::from_errno(errno));
  temporary_path_.clear();
  return true;
}

// From here on the text differs from the file: the part of it that matched
// is copied out of the file into wherever the text now goes.
void OutputFile::diverge() {
  differs_ = true;
  if (mode_ == Mode::CheckOnly) return;
  if (!in_place_) start_temporary_file();
  for (uint64_t copied = 0; copied < matched_;) {
    scratch_.resize(static_cast<size_t>(std::min<uint64_t>(COPY_BYTES, matched_ - copied)));
    ssize_t n = ::pread(existing_.get(), scratch_.data(), scratch_.size(), static_cast<off_t>(copied));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raise_errno();
    if (n == 0) raise(convert_io_err(IoError::invalid_input("the existing file shrank while it was read")));
    std::string_view bytes(scratch_.data(), static_cast<size_t>(n));
    if (in_place_) {
      held_.append(bytes);
    } else {
      write_all(temporary_, bytes);
    }
    copied += static_cast<uint64_t>(n);
  }
}

// A new file beside the output, named after it, created with the same
// permissions a new output file would get.
void OutputFile::start_temporary_file() {
  std::string_view directory = directory_of(path_);
  std::string_view name = std::string_view(path_).substr(path_.rfind('/') + 1);
  for (unsigned attempt = 0;; ++attempt) {
    temporary_path_ = fmt("{}/.{}.{}.{}.tmp", {directory, name, ::getpid(), attempt});
    temporary_ = Fd(::open(temporary_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (temporary_.get() >= 0) return;
    if (errno != EEXIST || attempt == 100) break;
  }
  IoError error = IoError::from_errno(errno);
  temporary_path_.clear();
  could_not_open(error);
}

void OutputFile::could_not_open(const IoError& error) const {
  std::string message = fmt("could not open file {} for writing: {}\n", {rust_debug_string(path_), error.message});
  std::fwrite(message.data(), 1, message.size(), stderr);
  raise(convert_io_err(error));
}

}  // namespace velmic
