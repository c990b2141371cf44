#include "generator/text/text_arena.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>

#include "generator/text/text.h"

#if defined(__SANITIZE_ADDRESS__)
#define ARENA_POISONED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARENA_POISONED 1
#endif
#endif

namespace velmic {
namespace {

constexpr size_t LONG_LINE_BYTES = 300'000;

// Several chunks' worth of lines and one node too large for a chunk, and
// the size of their text.
FormattedText lines_over_chunks(size_t* rendered_bytes = nullptr) {
  Lines lines;
  size_t bytes = LONG_LINE_BYTES + 1;
  for (int i = 0; i < 30000; ++i) {
    std::string text = "let value_" + std::to_string(i) + " = 0;";
    bytes += text.size() + 1;
    lines.push_back(line(text));
  }
  lines.push_back(line(std::string(LONG_LINE_BYTES, 'w')));
  if (rendered_bytes != nullptr) *rendered_bytes = bytes;
  return seq(std::move(lines));
}

// Text lives exactly as long as its arena: an arena's memory goes when it
// does, an inner arena's text does not outlive it while the outer one's
// does, and chunks kept by the run's TextChunks serve the next arena
// without new mappings until the TextChunks goes.
TEST(TextArena, TextGoesWithItsArenaAndChunksServeTheNext) {
  const size_t before = text_memory_held();
  {
    TextChunks chunks;
    size_t kept = 0;
    {
      TextArena outer(&chunks);
      TextInArena in_outer(outer);
      FormattedText kept_text;
      {
        TextArena inner;
        TextInArena in_inner(inner);
        size_t bytes = 0;
        EXPECT_EQ(stringify(lines_over_chunks(&bytes)).size(), bytes);
        EXPECT_GT(text_memory_held(), before + 2 * TextChunks::CHUNK_BYTES);
      }
      EXPECT_EQ(text_memory_held(), before);
      kept_text = line("made after the inner arena went");
      EXPECT_EQ(stringify(kept_text), "made after the inner arena went\n");
      lines_over_chunks();
    }
    kept = text_memory_held();
    // The whole chunks kept, the large node's mapping gone.
    EXPECT_GT(kept, before + 2 * TextChunks::CHUNK_BYTES);
    EXPECT_EQ((kept - before) % TextChunks::CHUNK_BYTES, 0u);
    for (int round = 0; round < 3; ++round) {
      TextArena again(&chunks);
      TextInArena in_again(again);
      lines_over_chunks();
      // Only the large node is mapped anew.
      EXPECT_LT(text_memory_held(), kept + TextChunks::CHUNK_BYTES + LONG_LINE_BYTES);
    }
    EXPECT_EQ(text_memory_held(), kept);
  }
  EXPECT_EQ(text_memory_held(), before);
}

// Under AddressSanitizer the allocator the programs ship is the one checked:
// text read after its arena is gone, past a node's end, or an arena given
// back twice is reported where it happens.
class PoisonedTextArena : public testing::Test {
 protected:
  void SetUp() override {
#ifndef ARENA_POISONED
    GTEST_SKIP() << "poisoning needs an AddressSanitizer build (the test command makes one)";
#endif
  }
  TextChunks chunks_;  // keeps chunks mapped and poisoned once given back
};

TEST_F(PoisonedTextArena, TextUsedAfterItsArenaIsGone) {
  FormattedText gone;
  {
    TextArena part(&chunks_);
    TextInArena in_part(part);
    gone = seq({line("fn f() {"), indent(line("body")), line("}")});
    EXPECT_EQ(stringify(gone), "fn f() {\n    body\n}\n");
  }
  EXPECT_DEATH(stringify(gone), "use-after-poison");
}

TEST_F(PoisonedTextArena, ReadingPastANode) {
  TextArena part(&chunks_);
  TextInArena in_part(part);
  FormattedText eight = line("12345678");
  const char* end = eight.text().data() + eight.text().size();
  EXPECT_DEATH(std::string(eight.text().data(), 9), "use-after-poison");
  EXPECT_DEATH((void)*static_cast<const volatile char*>(end), "use-after-poison");
}

TEST_F(PoisonedTextArena, ArenaGivenBackTwice) {
  alignas(TextArena) unsigned char room[sizeof(TextArena)];
  auto* part = new (room) TextArena(&chunks_);
  {
    TextInArena in_part(*part);
    line("held");
  }
  part->~TextArena();
  EXPECT_DEATH(part->~TextArena(), "use-after-poison");
}

}  // namespace
}  // namespace velmic
