// Where text nodes live. A TextArena carves them from chunks and gives every
// chunk back at once when it goes, so a tree needs no counts and no frees of
// its own: its nodes last exactly as long as the arena of the work it was
// made for (a part of a module, a run).
//
// Chunks come from a TextChunks of the run, which keeps those given back for
// the next arena, so that the parts of a run do not map and unmap memory
// each; without one, an arena maps its chunks itself. Under AddressSanitizer
// the memory an arena has not handed out, and all of it once the arena is
// gone, is poisoned, with a poisoned gap after every node: a tree used after
// its arena, or read past a node's end, is reported where it happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace velmic {

class OutputBudget;

// Chunks kept for reuse by the arenas of one run, on any of its threads.
class TextChunks {
 public:
  static constexpr size_t CHUNK_BYTES = size_t{256} << 10;

  TextChunks() = default;
  // Unmaps the chunks it keeps; every arena drawing on it is gone by then.
  ~TextChunks();
  TextChunks(const TextChunks&) = delete;
  TextChunks& operator=(const TextChunks&) = delete;

  // A chunk of CHUNK_BYTES, poisoned; one given back earlier if there is one.
  void* take();
  void give_back(void* chunk) noexcept;

 private:
  std::mutex mutex_;
  std::vector<void*> kept_;
};

class TextArena {
 public:
  // Draws its chunks from `chunks`, or maps them itself. The memory it
  // holds counts against the output budget in force where it is made.
  explicit TextArena(TextChunks* chunks = nullptr);
  // The same, its memory counted against `budget`, or none.
  TextArena(TextChunks* chunks, OutputBudget* budget);
  // Gives back every chunk: the nodes carved from them are gone.
  ~TextArena();
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // `bytes` aligned to 8 bytes, uninitialised; raises past the budget.
  void* allocate(size_t bytes) {
    bytes = room_for(bytes);
    if (static_cast<size_t>(end_ - next_) < bytes) return allocate_slow(bytes);
    return hand_out(bytes);
  }
  // The same, zeroed.
  void* allocate_zeroed(size_t bytes);

 private:
  struct Chunk {
    Chunk* next;
    size_t bytes;  // mapped; CHUNK_BYTES unless it holds one large node
  };
  static size_t room_for(size_t bytes);
  void* hand_out(size_t bytes);
  void* allocate_slow(size_t bytes);
  void* allocate_large(size_t bytes);
  void add(Chunk* chunk, size_t bytes);

  TextChunks* source_;
  OutputBudget* budget_;
  Chunk* chunks_ = nullptr;  // newest first
  char* next_ = nullptr;     // free room in the newest whole chunk
  char* end_ = nullptr;
};

// Puts `arena` in force on this thread while it lives: text made here is
// carved from it. The arena it replaces comes back after it.
class TextInArena {
 public:
  explicit TextInArena(TextArena& arena);
  ~TextInArena();
  TextInArena(const TextInArena&) = delete;
  TextInArena& operator=(const TextInArena&) = delete;

 private:
  TextArena* outer_;
};

// The arena in force on this thread; without one, an arena of the thread's
// own that lasts as long as the thread (text made outside any run).
TextArena& text_arena();

// The memory mapped for text nodes now, in arenas and kept for reuse.
size_t text_memory_held() noexcept;

}  // namespace velmic
