// Whether a run writes its files or only finds those that would change.
#pragma once

#include "generator/files/output_file.h"

namespace velmic {

// A check writes nothing: neither modules, directories, the raw request nor
// the depfile.
enum class RunMode { Write, Check };

inline OutputFile::Mode mode_of(RunMode mode) {
  return mode == RunMode::Check ? OutputFile::Mode::CheckOnly : OutputFile::Mode::Write;
}

}  // namespace velmic
