#include "generator/text/text_arena.h"

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstring>

#include "generator/text/huge_pages.h"
#include "generator/text/output_budget.h"

namespace velmic {

namespace {

constexpr size_t PAGE_BYTES = 4096;
// A node larger than this gets a mapping of its own rather than wasting
// the rest of a chunk.
constexpr size_t LARGE_NODE_BYTES = TextChunks::CHUNK_BYTES / 4;

#if defined(__SANITIZE_ADDRESS__)
#define VELMIC_POISONS_TEXT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMIC_POISONS_TEXT 1
#endif
#endif
// The poisoned gap after each node, where AddressSanitizer can see it.
#ifdef VELMIC_POISONS_TEXT
constexpr size_t GAP_BYTES = 16;
#else
constexpr size_t GAP_BYTES = 0;
#endif

std::atomic<size_t> bytes_mapped{0};

size_t whole_pages(size_t bytes) { return (bytes + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1); }

void* map_text_pages(size_t bytes) {
  void* start = map_aligned_pages(bytes, PAGE_BYTES);
  bytes_mapped += bytes;
  ASAN_POISON_MEMORY_REGION(start, bytes);
  return start;
}

void unmap_text_pages(void* start, size_t bytes) noexcept {
  ASAN_UNPOISON_MEMORY_REGION(start, bytes);
  unmap_pages(start, bytes);
  bytes_mapped -= bytes;
}

// Per thread: the arena of the work the thread does now; line() and seq()
// take no context to name it.
thread_local TextArena* in_force = nullptr;

}  // namespace

TextChunks::~TextChunks() {
  for (void* chunk : kept_) unmap_text_pages(chunk, CHUNK_BYTES);
}

void* TextChunks::take() {
  {
    std::lock_guard lock(mutex_);
    if (!kept_.empty()) {
      void* chunk = kept_.back();
      kept_.pop_back();
      return chunk;
    }
  }
  return map_text_pages(CHUNK_BYTES);
}

void TextChunks::give_back(void* chunk) noexcept {
  ASAN_POISON_MEMORY_REGION(chunk, CHUNK_BYTES);
  try {
    std::lock_guard lock(mutex_);
    kept_.push_back(chunk);
    return;
  } catch (...) {
  }
  unmap_text_pages(chunk, CHUNK_BYTES);  // no room to keep it
}

TextArena::TextArena(TextChunks* chunks) : TextArena(chunks, current_output_budget()) {}

TextArena::TextArena(TextChunks* chunks, OutputBudget* budget) : source_(chunks), budget_(budget) {}

TextArena::~TextArena() {
  Chunk* chunk = chunks_;
  while (chunk != nullptr) {
    Chunk* next = chunk->next;
    const size_t bytes = chunk->bytes;
    if (budget_ != nullptr) budget_->release_memory(bytes);
    if (bytes == TextChunks::CHUNK_BYTES && source_ != nullptr) {
      source_->give_back(chunk);
    } else {
      unmap_text_pages(chunk, bytes);
    }
    chunk = next;
  }
}

size_t TextArena::room_for(size_t bytes) { return ((bytes + 7) & ~size_t{7}) + GAP_BYTES; }

void* TextArena::hand_out(size_t bytes) {
  void* node = next_;
  next_ += bytes;
  ASAN_UNPOISON_MEMORY_REGION(node, bytes - GAP_BYTES);
  return node;
}

void* TextArena::allocate_zeroed(size_t bytes) {
  // A large node's mapping is fresh, so zeroed already.
  if (room_for(bytes) > LARGE_NODE_BYTES) return allocate_large(room_for(bytes));
  return std::memset(allocate(bytes), 0, bytes);
}

// The whole chunk counts against the budget, as it is held whole.
void TextArena::add(Chunk* chunk, size_t bytes) {
  ASAN_UNPOISON_MEMORY_REGION(chunk, sizeof(Chunk));
  chunk->next = chunks_;
  chunk->bytes = bytes;
  chunks_ = chunk;
}

void* TextArena::allocate_large(size_t bytes) {
  const size_t mapped = whole_pages(sizeof(Chunk) + bytes);
  if (budget_ != nullptr) budget_->spend_memory(mapped);
  Chunk* own;
  try {
    own = static_cast<Chunk*>(map_text_pages(mapped));
  } catch (...) {
    if (budget_ != nullptr) budget_->release_memory(mapped);
    throw;
  }
  // The newest whole chunk's room stays in use: the list's order does not matter.
  add(own, mapped);
  ASAN_UNPOISON_MEMORY_REGION(own + 1, bytes - GAP_BYTES);
  return own + 1;
}

void* TextArena::allocate_slow(size_t bytes) {
  if (bytes > LARGE_NODE_BYTES) return allocate_large(bytes);
  constexpr size_t CHUNK = TextChunks::CHUNK_BYTES;
  if (budget_ != nullptr) budget_->spend_memory(CHUNK);
  void* chunk;
  try {
    chunk = source_ != nullptr ? source_->take() : map_text_pages(CHUNK);
  } catch (...) {
    if (budget_ != nullptr) budget_->release_memory(CHUNK);
    throw;
  }
  add(static_cast<Chunk*>(chunk), CHUNK);
  next_ = static_cast<char*>(chunk) + sizeof(Chunk);
  end_ = static_cast<char*>(chunk) + CHUNK;
  return hand_out(bytes);
}

TextInArena::TextInArena(TextArena& arena) : outer_(in_force) { in_force = &arena; }

TextInArena::~TextInArena() { in_force = outer_; }

TextArena& text_arena() {
  if (TextArena* arena = in_force) return *arena;
  // Per thread: text made outside any run (tests, tools) lives as long as
  // its thread, counted against no budget, since it outlives them all.
  thread_local TextArena own(nullptr, nullptr);
  return own;
}

size_t text_memory_held() noexcept { return bytes_mapped.load(); }

}  // namespace velmic
