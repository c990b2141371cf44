// Memory mapped straight from the system: in huge pages for the large
// buffers that fill once and go at once (the request's words), in ordinary
// ones, aligned, for the text tree's chunks.
#pragma once

#include <cstddef>

namespace velmic {

// At least `bytes` of zeroed memory mapped straight from the system, in
// whole huge pages (HUGE_PAGE_BYTES, aligned to their size) where the system
// has them: filling it then takes one page fault for every 2 MiB instead of
// one for every 4 KiB. Raises std::bad_alloc when the system has no memory to
// give. Untouched pages cost no memory.
constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;
void* map_huge_pages(size_t bytes);
// Returns memory from map_huge_pages; `bytes` as given to it.
void unmap_huge_pages(void* start, size_t bytes);

// `bytes` of zeroed memory aligned to `alignment` (a power of two and a
// multiple of the page size), in ordinary pages: only the pages touched
// cost memory. Raises std::bad_alloc when the system has none to give.
void* map_aligned_pages(size_t bytes, size_t alignment);
// Returns memory from map_aligned_pages; `bytes` as given to it.
void unmap_pages(void* start, size_t bytes);

}  // namespace velmic
