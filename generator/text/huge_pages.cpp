#include "generator/text/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace velmic {

namespace {

// Whole huge pages: the last one is as much a huge page as the others.
size_t huge_page_length(size_t bytes) { return (bytes + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1); }

}  // namespace

void* map_aligned_pages(size_t bytes, size_t alignment) {
  // Map one alignment more than needed and trim to an aligned start.
  size_t length = bytes + alignment;
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<uintptr_t>(mapping);
  uintptr_t aligned = (start + alignment - 1) & ~(alignment - 1);
  if (aligned > start) ::munmap(mapping, aligned - start);
  uintptr_t tail = aligned + bytes;
  uintptr_t mapping_end = start + length;
  if (mapping_end > tail) ::munmap(reinterpret_cast<void*>(tail), mapping_end - tail);
  // Where the system puts huge pages into every mapping, the advice keeps
  // them out of this one: a huge page would hold the last few bytes of a
  // large buffer in 2 MiB.
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_NOHUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap_pages(void* start, size_t bytes) { ::munmap(start, bytes); }

void* map_huge_pages(size_t bytes) {
  bytes = huge_page_length(bytes);
  void* start = map_aligned_pages(bytes, HUGE_PAGE_BYTES);
  ::madvise(start, bytes, MADV_HUGEPAGE);
  return start;
}

void unmap_huge_pages(void* start, size_t bytes) { ::munmap(start, huge_page_length(bytes)); }

}  // namespace velmic
