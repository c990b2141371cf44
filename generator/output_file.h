// Where a generated module's text goes: the file at its output path, which
// is only written when its bytes differ from the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "generator/io.h"

namespace velmic {

// Receives a module's text piece by piece while it is generated and compares
// it with the file already at the path, reading no more of that file than
// the text is long (plus one byte). A file that holds exactly the text is
// never touched. From the first difference on, the text goes to a new
// temporary file beside the output, which replaces the output once the whole
// text is there; so a run stopped by an error leaves the file as it was, and
// no reader ever sees half a module.
//
// Where replacing the file would do something that truncating and rewriting
// it in place would not (the path is a symbolic link, a file with other
// links, one that is not writable, or lies in a directory that is not), the
// text is collected in memory and written in place instead.
class OutputFile {
 public:
  enum class Mode { Write, CheckOnly };

  OutputFile(std::string path, Mode mode);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file of a text that was never finished.
  ~OutputFile();

  void add(std::string_view piece);
  // Whether the text differs from the file. When writing, the file then holds
  // the text. A failure to create or replace the file writes "could not open
  // file {path:?} for writing: {error}" to standard error and raises the error.
  bool finish();

 private:
  void diverge();
  void start_temporary_file();
  [[noreturn]] void could_not_open(const IoError& error) const;

  std::string path_;
  Mode mode_;
  bool in_place_ = false;
  Fd existing_;
  bool differs_ = false;
  uint64_t matched_ = 0;  // bytes of the text found equal in the file so far
  std::string temporary_path_;
  Fd temporary_;
  std::string held_;     // the text so far, when it is written in place
  std::string scratch_;  // bytes read back from the existing file
};

}  // namespace velmic
