#include "generator/text/text_ring.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "generator/text/huge_pages.h"

namespace velmic {

namespace {

constexpr size_t PAGE_BYTES = 4096;

// The rings' pages that no ring uses now, kept for the next ring.
class RingPool {
 public:
  char* take() {
    {
      std::lock_guard lock(mutex_);
      if (!kept_.empty()) {
        char* data = kept_.back();
        kept_.pop_back();
        return data;
      }
    }
    return static_cast<char*>(map_aligned_pages(TextRing::BYTES, PAGE_BYTES));
  }

  void give_back(char* data) noexcept {
    std::lock_guard lock(mutex_);
    if (kept_.size() < most()) {
      try {
        kept_.push_back(data);
        ::madvise(data, TextRing::BYTES, MADV_FREE);
        return;
      } catch (...) {
      }
    }
    unmap_pages(data, TextRing::BYTES);
  }

 private:
  static size_t most() { return 2 * size_t{std::max(1u, std::thread::hardware_concurrency())} + 1; }

  std::mutex mutex_;
  std::vector<char*> kept_;
};

RingPool& pool() {
  static RingPool* pool = new RingPool;  // never destroyed: rings may outlive static objects
  return *pool;
}

}  // namespace

TextRing::TextRing() : data_(pool().take()) {}

TextRing::~TextRing() { pool().give_back(data_); }

void TextRing::put(uint64_t at, std::string_view text) noexcept {
  size_t start = at % BYTES;
  size_t first = std::min(text.size(), BYTES - start);
  std::memcpy(data_ + start, text.data(), first);
  std::memcpy(data_, text.data() + first, text.size() - first);
}

std::pair<std::string_view, std::string_view> TextRing::get(uint64_t from, uint64_t to) const noexcept {
  size_t start = from % BYTES;
  size_t size = to - from;
  size_t first = std::min(size, BYTES - start);
  return {{data_ + start, first}, {data_, size - first}};
}

}  // namespace velmic
