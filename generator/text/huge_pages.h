// Memory mapped straight from the system in huge pages, for the large
// buffers that fill once and go at once: the text tree's chunks and the
// request's words.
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

// The same alignment in ordinary pages, for a buffer that is not a whole
// number of huge pages: a huge page would hold its last few bytes in 2 MiB
// of memory. It holds ordinary_pages_length(bytes) once filled.
void* map_aligned_ordinary_pages(size_t bytes);
void unmap_aligned_ordinary_pages(void* start, size_t bytes);
size_t ordinary_pages_length(size_t bytes);

}  // namespace velmic
