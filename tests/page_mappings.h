// What the system says of this process's memory mappings and of its
// transparent huge pages, for the tests of memory that asks for huge pages
// or refuses them. Header-only: the traced text tests use it without the
// rest of the test support.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace velmic::testing {

// When the system puts transparent huge pages into a mapping: "always",
// "madvise" (only where advised) or "never"; nothing when the kernel has
// none at all.
inline std::optional<std::string> transparent_huge_pages() {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string settings;
  if (!std::getline(file, settings)) return std::nullopt;
  auto open = settings.find('[');
  auto close = settings.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  return settings.substr(open + 1, close - open - 1);
}

// The mapping that holds an address, from /proc/self/smaps.
struct Mapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  size_t huge_page_kilobytes = 0;          // AnonHugePages
  std::optional<bool> huge_page_eligible;  // THPeligible, on kernels that say
  std::string flags;                       // VmFlags, each followed by a space
  // The advice of madvise: MADV_HUGEPAGE gives "hg", MADV_NOHUGEPAGE "nh".
  bool has_flag(const std::string& flag) const { return (" " + flags).find(" " + flag + " ") != std::string::npos; }
};

inline std::optional<Mapping> mapping_at(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  auto at = reinterpret_cast<uintptr_t>(address);
  std::optional<Mapping> found;
  for (std::string row; std::getline(smaps, row);) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    if (std::sscanf(row.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) == 2) {
      if (found) break;
      if (start <= at && at < end) {
        found.emplace();
        found->start = start;
        found->end = end;
      }
    } else if (!found) {
      continue;
    } else if (row.starts_with("AnonHugePages:")) {
      found->huge_page_kilobytes = std::stoul(row.substr(row.find(':') + 1));
    } else if (row.starts_with("THPeligible:")) {
      found->huge_page_eligible = std::stoi(row.substr(row.find(':') + 1)) != 0;
    } else if (row.starts_with("VmFlags:")) {
      std::istringstream words(row.substr(row.find(':') + 1));
      for (std::string flag; words >> flag;) found->flags += flag + " ";
    }
  }
  return found;
}

}  // namespace velmic::testing
