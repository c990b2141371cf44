// The temporary files that new module texts are written to before they take
// a module's place: their names, their removal when a signal ends the
// program, and the removal of those a killed run left behind.
//
// A temporary file is named ".velmic-{pid}-{n}.tmp", {n} counting the
// process's temporary files: short whatever the module is called, so that
// any module name the file system takes can be written, and unmistakable, so
// that a later run can tell the files of a process that is gone from
// anything else in the directory.
#pragma once

#include <cstddef>
#include <string_view>

#include "generator/files/io.h"

namespace velmic {

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files being written
// and then end the program by the same signal, as it would have ended
// without the handler. A signal the program ignores stays ignored.
void remove_temporary_files_on_signals();

// Removes, in the directory `directory` (an open descriptor of it, opened
// by `path`), the temporary files of processes that no longer run. Reads
// each directory once per process: later calls for the same one do nothing.
void remove_abandoned_temporary_files(int directory, std::string_view path);

// The process id in a temporary file's name, or 0 when `name` is not the name
// of one.
int temporary_file_owner(std::string_view name);

// A new file in a directory, removed on destruction (and by the handler of
// remove_temporary_files_on_signals) unless it was given a final name first.
class TemporaryFile {
 public:
  static constexpr size_t NAME_BYTES = 48;

  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { remove(); }

  // Creates an empty file, open for writing, in the directory `directory`,
  // which must stay open while the file lives. False with errno set on
  // failure.
  bool create(int directory);
  Fd& file() { return file_; }
  // Gives the file the name `name` in its directory, replacing what has that
  // name. False with errno set on failure; the file then stays temporary.
  bool rename_to(const char* name);
  // Removes the file, if there is one.
  void remove();

 private:
  void release_slot();

  int directory_ = -1;
  int slot_ = -1;  // where the signal handler finds the file
  char name_[NAME_BYTES] = {};
  Fd file_;
};

}  // namespace velmic
