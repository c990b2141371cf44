/*
 * Builds the directory tree for an output file and takes down just the directories it made.
 */
#include "generator/files/parent_directory.h"

#include <unistd.h>

#include "generator/files/io.h"
#include "generator/files/rust_path.h"

namespace velmic {

ParentDirectory::ParentDirectory(std::string_view path, size_t length) {
  IoError error;
  auto directory = path.substr(0, length);
  if (!create_dir_all(directory, created_, error)) {
    // A constructor that raises gets no destructor call, so a partly made tree is removed here.
    remove();
    raise(named_io_error("could not create directory", directory, error));
  }
}

void ParentDirectory::remove() {
  // Innermost first, since rmdir refuses a directory that still has entries.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
  created_.clear();
}

}  // namespace velmic
