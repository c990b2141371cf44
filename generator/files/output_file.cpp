#include "generator/files/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "generator/error.h"
#include "generator/files/parent_directory.h"
#include "generator/files/rust_path.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// The existing file is compared with the text, and copied into the new one,
// in pieces of this size: its buffer stays in the cache.
constexpr size_t COPY_BYTES = 256 * 1024;

std::string directory_of(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Whether the file's next bytes are `expected`. A read error counts as a
// difference, as if the file could not be read at all.
bool read_matches(const Fd& file, std::string& scratch, std::string_view expected) {
  scratch.resize(expected.size());
  return read_up_to(file, scratch.data(), expected.size()) == static_cast<ssize_t>(expected.size()) &&
         std::memcmp(scratch.data(), expected.data(), expected.size()) == 0;
}

// Why a module cannot go where something else than a regular file is. A
// directory gives the error that opening it for writing would; a FIFO or a
// device is never opened for writing, as that could wait for ever or reach
// hardware.
IoError not_a_regular_file(mode_t mode) {
  if (S_ISDIR(mode)) return IoError::from_errno(EISDIR);
  return IoError::invalid_input("not a regular file");
}

// Writes `message` to standard error and raises `error`.
[[noreturn]] void report(const std::string& message, const IoError& error) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  raise(convert_io_err(error));
}

}  // namespace

// All that is done in the directory goes through a descriptor of it, so a
// path near the system's length limit is no harder to replace than any
// other, and the temporary name adds nothing to it.
OutputFile::OutputFile(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {
  IoError error;
  if (!check_no_nul(path_, error)) {
    refuse(error);
    return;
  }
  name_start_ = path_.rfind('/') + 1;  // 0 when there is no slash
  std::string directory = directory_of(path_);
  directory_ = Fd(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (directory_.get() < 0) {
    refuse(IoError::from_errno(errno));
    return;
  }
  if (mode_ == Mode::Write) remove_abandoned_temporary_files(directory_.get(), directory);

  struct stat entry;
  if (::fstatat(directory_.get(), name(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    // No file yet; or one the process may not look at, which the open in
    // place then reports.
    in_place_ = errno != ENOENT;
    diverge();
    return;
  }
  if (S_ISLNK(entry.st_mode)) {
    in_place_ = true;
    // A link to nothing yet: writing through it creates its target.
    if (::fstatat(directory_.get(), name(), &entry, 0) != 0) {
      diverge();
      return;
    }
  }
  if (!S_ISREG(entry.st_mode)) {
    refuse(not_a_regular_file(entry.st_mode));
    return;
  }
  if (entry.st_nlink != 1) in_place_ = true;
  replaces_ = !in_place_;
  owner_ = entry.st_uid;
  group_ = entry.st_gid;
  permissions_ = entry.st_mode & 07777;
  // Should a FIFO take the file's place meanwhile, this open does not wait
  // for a writer.
  existing_ = Fd(::openat(directory_.get(), name(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (existing_.get() < 0) diverge();
}

void OutputFile::add(std::string_view piece) {
  while (!differs_ && !piece.empty()) {
    std::string_view compared = piece.substr(0, COPY_BYTES);
    if (!read_matches(existing_, scratch_, compared)) {
      diverge();
      break;
    }
    matched_ += compared.size();
    piece.remove_prefix(compared.size());
  }
  if (mode_ == Mode::CheckOnly || piece.empty()) return;
  write_text(piece);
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
    write_in_place();
    return true;
  }
  IoError error;
  if (!close_file(temporary_.file(), error)) could_not_write(error);
  if (!temporary_.rename_to(name())) could_not_open(IoError::from_errno(errno));
  return true;
}

// A path that cannot take the text: an error when writing; in a check, a
// module that would change.
void OutputFile::refuse(const IoError& error) {
  if (mode_ == Mode::Write) could_not_open(error);
  diverge();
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
    if (n < 0) {
      IoError error = IoError::from_errno(errno);
      report(fmt("could not read file {}: {}\n", {rust_debug_string(path_), error.message}), error);
    }
    if (n == 0) raise(convert_io_err(IoError::invalid_input("the existing file shrank while it was read")));
    write_text(std::string_view(scratch_.data(), static_cast<size_t>(n)));
    copied += static_cast<uint64_t>(n);
  }
}

// A new file in the output's directory, created with the permissions a new
// output file would get, or given those of the file it replaces.
void OutputFile::start_temporary_file() {
  if (!temporary_.create(directory_.get())) {
    int error = errno;
    // A directory the process may not create files in: the file itself may
    // still be writable.
    if (error != EACCES && error != EPERM) could_not_open(IoError::from_errno(error));
    in_place_ = true;
    return;
  }
  if (replaces_ && !keep_owner_and_mode()) {
    temporary_.remove();
    in_place_ = true;
  }
}

// Gives the temporary file the owner, group and permission bits of the file
// it replaces; false when the process may not.
bool OutputFile::keep_owner_and_mode() {
  int fd = temporary_.file().get();
  struct stat made;
  if (::fstat(fd, &made) != 0) return false;
  bool foreign = made.st_uid != owner_ || made.st_gid != group_;
  if (foreign && ::fchown(fd, owner_, group_) != 0) return false;
  // fchown may clear the set-user-ID and set-group-ID bits: the permissions
  // come after it.
  if (foreign || (made.st_mode & 07777) != permissions_) return ::fchmod(fd, permissions_) == 0;
  return true;
}

void OutputFile::write_text(std::string_view bytes) {
  if (in_place_) {
    held_.append(bytes);
    return;
  }
  IoError error;
  if (!write_all(temporary_.file(), bytes, error)) could_not_write(error);
}

void OutputFile::write_in_place() {
  Fd out(::openat(directory_.get(), name(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
  if (out.get() < 0) could_not_open(IoError::from_errno(errno));
  struct stat info;
  if (::fstat(out.get(), &info) == 0 && !S_ISREG(info.st_mode)) could_not_open(not_a_regular_file(info.st_mode));
  IoError error;
  if (!write_all(out, held_, error) || !close_file(out, error)) could_not_write(error);
}

void OutputFile::could_not_open(const IoError& error) const {
  report(fmt("could not open file {} for writing: {}\n", {rust_debug_string(path_), error.message}), error);
}

void OutputFile::could_not_write(const IoError& error) const {
  report(fmt("could not write file {}: {}\n", {rust_debug_string(path_), error.message}), error);
}

void write_whole_file(const std::string& path, std::string_view text, std::string_view what, bool make_directories) {
  try {
    std::optional<ParentDirectory> parent;
    if (LastComponent last = last_component(path); make_directories && has_parent(last)) {
      parent.emplace(path, last.parent_length);
    }
    OutputFile file(path, OutputFile::Mode::Write);
    file.add(text);
    file.finish();
    if (parent) parent->keep();
  } catch (const GenerationError& e) {
    Error error = e.error();
    error.extra = fmt("{} {}: {}", {what, rust_debug_string(path), error.extra});
    raise(error);
  }
}

}  // namespace velmic
