// Rings of bytes through which threads hand text to one another: in each
// ring, one side puts bytes in at the stream position it has reached while
// the other takes them out from its own, and neither waits for the other
// while the ring is neither full nor empty. The rings keep no positions and
// take no locks: those are the caller's, who keeps the bytes put into a ring
// but not yet taken out within TextRings::BYTES.
//
// The rings of one set lie in one mapping, and the mapping stays for the
// next set: a process keeps one, so that a run, and the next, reuse pages
// already mapped and faulted in instead of mapping fresh ones. When a set
// is given back, the system is told it may take the pages whenever it needs
// the memory (MADV_FREE); a set needing more rings than the mapping kept
// holds replaces it. So a process generating again and again holds no more
// than the rings of one run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace velmic {

class TextRings {
 public:
  static constexpr size_t BYTES = size_t{1} << 20;  // of each ring

  // `count` rings. Raises std::bad_alloc when the system has no memory to
  // give.
  explicit TextRings(size_t count);
  ~TextRings();
  TextRings(const TextRings&) = delete;
  TextRings& operator=(const TextRings&) = delete;

  // Puts `text` into ring `ring` at stream position `at`.
  void put(size_t ring, uint64_t at, std::string_view text) noexcept;
  // The bytes of ring `ring` at stream positions [from, to), in one piece
  // or, where they wrap around the ring's end, two.
  std::pair<std::string_view, std::string_view> get(size_t ring, uint64_t from, uint64_t to) const noexcept;

 private:
  char* data_;
  size_t count_;
};

}  // namespace velmic
