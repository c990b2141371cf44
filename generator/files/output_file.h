// Where a generated module's text goes: the file at its output path, which
// is only written when its bytes differ from the text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "generator/files/io.h"
#include "generator/files/temporary_file.h"

namespace velmic {

// Receives a module's text piece by piece while it is generated and compares
// it with the file already at the path, reading no more of that file than
// the text is long (plus one byte). A file that holds exactly the text is
// never touched. From the first difference on, the text goes to a new
// temporary file beside the output, which replaces the output once the whole
// text is there; so a run stopped by an error or a signal leaves the file as
// it was, and no reader ever sees half a module. The new file gets the
// permission bits and the owner of the one it replaces.
//
// Where replacing the file would do something that truncating and rewriting
// it in place would not (the path is a symbolic link, a file with other
// links, one whose owner the process cannot give to a new file, or lies in a
// directory the process may not create files in), the text is collected in
// memory and written in place instead. Anything at the path that is neither
// a regular file nor a link to one is refused.
class OutputFile {
 public:
  enum class Mode { Write, CheckOnly };

  // When writing, a path that cannot take the text (its directory cannot be
  // opened, or it is not a regular file) raises at once, as finish() does
  // when it cannot open the file.
  OutputFile(std::string path, Mode mode);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void add(std::string_view piece);
  // Whether the text differs from the file. When writing, the file then holds
  // the text. A failure to create or replace the file writes "could not open
  // file {path:?} for writing: {error}" to standard error and raises the
  // error; a failure to write it, "could not write file {path:?}: {error}".
  bool finish();

 private:
  void refuse(const IoError& error);
  void diverge();
  void start_temporary_file();
  bool keep_owner_and_mode();
  void write_text(std::string_view bytes);
  void write_in_place();
  const char* name() const { return path_.c_str() + name_start_; }
  [[noreturn]] void could_not_open(const IoError& error) const;
  [[noreturn]] void could_not_write(const IoError& error) const;

  std::string path_;
  size_t name_start_ = 0;  // where the file's name begins in path_
  Mode mode_;
  Fd directory_;
  bool in_place_ = false;
  Fd existing_;
  // The owner and permission bits of the file a temporary file replaces.
  bool replaces_ = false;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  mode_t permissions_ = 0;
  bool differs_ = false;
  uint64_t matched_ = 0;     // bytes of the text found equal in the file so far
  TemporaryFile temporary_;  // after directory_: removed through it
  std::string held_;         // the text so far, when it is written in place
  std::string scratch_;      // bytes read back from the existing file
};

// A file written whole through OutputFile, such as the raw request or the
// depfile: any failure raises "{what} {path:?}: {error}". With
// `make_directories`, missing directories above it are created first.
void write_whole_file(const std::string& path, std::string_view text, std::string_view what, bool make_directories);

}  // namespace velmic
