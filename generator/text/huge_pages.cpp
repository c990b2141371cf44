#include "generator/text/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace velmic {

namespace {

// `bytes` rounded up to whole pages of `page_bytes`, a power of two.
size_t whole_pages(size_t bytes, size_t page_bytes) { return (bytes + page_bytes - 1) & ~(page_bytes - 1); }

// Whole huge pages: the last one is as much a huge page as the others.
size_t huge_page_length(size_t bytes) { return whole_pages(bytes, HUGE_PAGE_BYTES); }

// `bytes`, a whole number of pages, mapped at a start aligned to a huge page,
// with the advice `advice` on the use of huge pages.
void* map_aligned(size_t bytes, int advice) {
  // Map one huge page more than needed and trim to an aligned start.
  size_t length = bytes + HUGE_PAGE_BYTES;
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<uintptr_t>(mapping);
  uintptr_t aligned = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  if (aligned > start) ::munmap(mapping, aligned - start);
  uintptr_t tail = aligned + bytes;
  uintptr_t mapping_end = start + length;
  if (mapping_end > tail) ::munmap(reinterpret_cast<void*>(tail), mapping_end - tail);
  ::madvise(reinterpret_cast<void*>(aligned), bytes, advice);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* map_huge_pages(size_t bytes) { return map_aligned(huge_page_length(bytes), MADV_HUGEPAGE); }

void unmap_huge_pages(void* start, size_t bytes) { ::munmap(start, huge_page_length(bytes)); }

size_t ordinary_pages_length(size_t bytes) {
  static const auto page_bytes = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return whole_pages(bytes, page_bytes);
}

// Where the system puts huge pages into every mapping, the advice keeps
// them out of this one.
void* map_aligned_ordinary_pages(size_t bytes) { return map_aligned(ordinary_pages_length(bytes), MADV_NOHUGEPAGE); }

void unmap_aligned_ordinary_pages(void* start, size_t bytes) { ::munmap(start, ordinary_pages_length(bytes)); }

}  // namespace velmic
