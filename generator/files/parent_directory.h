// The directories one output file needs, created on demand and removed
// again unless the file is written: a run that stops leaves no empty
// directories behind for the file it stopped at.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmic {

class ParentDirectory {
 public:
  // Creates the directory path[0, length) and any directory above it that
  // is missing; raises, naming the directory, when it cannot.
  ParentDirectory(std::string_view path, size_t length);
  ParentDirectory(const ParentDirectory&) = delete;
  ParentDirectory& operator=(const ParentDirectory&) = delete;
  // Removes the directories it created, unless kept.
  ~ParentDirectory() { remove(); }
  // The file is written: its directories stay.
  void keep() { created_.clear(); }

 private:
  void remove();
  std::vector<std::string> created_;
};

}  // namespace velmic
