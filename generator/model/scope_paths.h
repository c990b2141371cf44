// Rust paths that share their prefixes. A path is an entry holding its last
// segment and the entry of the path before it, so a node's path costs its own
// name however deep it lies, and the table grows with the number of entries
// and the length of their own segments. The text of a whole path is made only
// when asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmic {

class ScopePaths {
 public:
  using Index = uint32_t;
  // The parent of a path of one segment.
  static constexpr Index NONE = UINT32_MAX;

  // A new path: `parent`'s (or none) followed by `segment`.
  Index add(Index parent, std::string segment);
  // Makes `path` the path `parent` followed by `segment` instead. The paths
  // that extend `path` follow it.
  void replace(Index path, Index parent, std::string segment);
  // Takes back `path` when it is the last one added: a path made for a walk
  // that left nothing below it.
  void drop_if_last(Index path);

  // The path of one segment that `path` starts with.
  Index root_of(Index path) const;
  // The last segment of `path`.
  const std::string& last(Index path) const { return entries_[path].segment; }
  // The segments of `path`, outermost first.
  std::vector<std::string_view> segments(Index path) const;
  // The segments of `path` with "::" between each two.
  std::string joined(Index path) const;

  // The bytes the table holds: its entries and the segments' own memory.
  size_t bytes_held() const;

 private:
  struct Entry {
    std::string segment;
    Index parent;
  };
  std::vector<Entry> entries_;
};

}  // namespace velmic
