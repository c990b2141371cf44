/*
 * Copies text through byte rings laid side by side in one mapping, turning stream positions into
 * offsets modulo BYTES. A new set first tries to take over the kept mapping; its destructor leaves
 * its own there or unmaps it. The mutex guards that exchange, not put or get.
 */
#include "generator/text/text_ring.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "generator/text/huge_pages.h"

namespace velmic {

namespace {

constexpr size_t PAGE_BYTES = 4096;

// The one mapping of rings that no set uses now, kept for the next set.
struct KeptRings {
  std::mutex mutex;
  char* data = nullptr;
  size_t count = 0;
};

KeptRings& kept() {
  static KeptRings* kept = new KeptRings;  // never destroyed: a set may outlive static objects
  return *kept;
}

}  // namespace

TextRings::TextRings(size_t count) : data_(nullptr), count_(count) {
  {
    KeptRings& pool = kept();
    std::lock_guard lock(pool.mutex);
    if (pool.data != nullptr && pool.count >= count) {
      data_ = std::exchange(pool.data, nullptr);
      // May exceed the count asked for; the destructor needs the mapping's full size.
      count_ = pool.count;
      return;
    }
  }
  data_ = static_cast<char*>(map_aligned_pages(count_ * BYTES, PAGE_BYTES));
}

TextRings::~TextRings() {
  KeptRings& pool = kept();
  std::lock_guard lock(pool.mutex);
  if (pool.data != nullptr && pool.count >= count_) {
    unmap_pages(data_, count_ * BYTES);
    return;
  }
  if (pool.data != nullptr) unmap_pages(pool.data, pool.count * BYTES);
  ::madvise(data_, count_ * BYTES, MADV_FREE);
  pool.data = data_;
  pool.count = count_;
}

void TextRings::put(size_t ring, uint64_t at, std::string_view text) noexcept {
  char* data = data_ + ring * BYTES;
  size_t start = at % BYTES;
  // At position 2097150, five bytes start at offset 1048574: two fit before the end, three wrap to
  // the ring's start.
  size_t first = std::min(text.size(), BYTES - start);
  std::memcpy(data + start, text.data(), first);
  std::memcpy(data, text.data() + first, text.size() - first);
}

std::pair<std::string_view, std::string_view> TextRings::get(size_t ring, uint64_t from, uint64_t to) const noexcept {
  const char* data = data_ + ring * BYTES;
  size_t start = from % BYTES;
  size_t size = to - from;
  size_t first = std::min(size, BYTES - start);
  // Views into the ring itself, good until a put overwrites those positions; the second is empty
  // without a wrap.
  return {{data + start, first}, {data, size - first}};
}

}  // namespace velmic
