// A ring of bytes through which one thread hands text to another: one side
// puts bytes in at the stream position it has reached while the other takes
// them out from its own, and neither waits for the other while the ring is
// neither full nor empty. The ring keeps no positions and takes no locks:
// they are the caller's, who keeps the bytes put in but not yet taken out
// within TextRing::BYTES.
//
// A ring's pages come from a pool that the process keeps, so that the rings
// of one run, and of the next, reuse pages already mapped and faulted in
// instead of mapping fresh ones. The pool keeps at most two rings for each
// core; a ring given back to it is marked free for the system to take
// (MADV_FREE) whenever the system needs the memory, and one past that many
// is unmapped, so a process generating again and again holds no more than
// the rings of one run at its largest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace velmic {

class TextRing {
 public:
  static constexpr size_t BYTES = size_t{1} << 20;

  // Raises std::bad_alloc when the system has no memory to give.
  TextRing();
  ~TextRing();
  TextRing(const TextRing&) = delete;
  TextRing& operator=(const TextRing&) = delete;

  // Puts `text` in at stream position `at`.
  void put(uint64_t at, std::string_view text) noexcept;
  // The bytes at stream positions [from, to), in one piece or, where they
  // wrap around the ring's end, two.
  std::pair<std::string_view, std::string_view> get(uint64_t from, uint64_t to) const noexcept;

 private:
  char* data_;
};

}  // namespace velmic
