#include "generator/model/scope_paths.h"

#include <algorithm>
#include <cstring>

#include "generator/error.h"

namespace velmic {

namespace {

constexpr size_t APPENDED_ROOM = 16;

}  // namespace

ScopePaths::Index ScopePaths::add(Index parent, std::string segment) {
  if (entries_.size() >= NONE) fail("a request with more than 4294967295 Rust paths");
  entries_.push_back({std::move(segment), parent});
  return static_cast<Index>(entries_.size() - 1);
}

void ScopePaths::replace(Index path, Index parent, std::string segment) {
  entries_[path] = {std::move(segment), parent};
}

void ScopePaths::drop_if_last(Index path) {
  if (path + size_t{1} == entries_.size()) entries_.pop_back();
}

ScopePaths::Index ScopePaths::root_of(Index path) const {
  while (entries_[path].parent != NONE) path = entries_[path].parent;
  return path;
}

std::vector<std::string_view> ScopePaths::segments(Index path) const {
  std::vector<std::string_view> out;
  for (Index at = path; at != NONE; at = entries_[at].parent) out.push_back(entries_[at].segment);
  std::reverse(out.begin(), out.end());
  return out;
}

std::string ScopePaths::joined(Index path) const {
  // Emitters ask for paths tens of thousands of times in a large request:
  // measured first, so that the text is allocated once, then filled from its
  // end while going up the parents.
  size_t size = entries_[path].segment.size();
  for (Index at = entries_[path].parent; at != NONE; at = entries_[at].parent) {
    size += 2 + entries_[at].segment.size();
  }
  std::string text;
  // Room for what most callers append: an item's name, a lifetime.
  text.reserve(size + APPENDED_ROOM);
  text.assign(size, ':');
  char* end = text.data() + size;
  for (Index at = path; at != NONE; at = entries_[at].parent) {
    const std::string& segment = entries_[at].segment;
    end -= segment.size();
    std::memcpy(end, segment.data(), segment.size());
    end -= 2;  // over the "::" already there
  }
  return text;
}

size_t ScopePaths::bytes_held() const {
  size_t bytes = entries_.capacity() * sizeof(Entry);
  for (const Entry& entry : entries_) {
    // A short segment lives inside its entry; a longer one in memory of its own.
    if (entry.segment.capacity() > std::string().capacity()) bytes += entry.segment.capacity() + 1;
  }
  return bytes;
}

}  // namespace velmic
