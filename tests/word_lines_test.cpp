#include "generator/text/word_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "generator/text/text.h"

namespace velmic {
namespace {

// Bytes with every value, among them the one- two- and three-digit ones at
// each of a word's eight places.
std::vector<uint8_t> sample_bytes(size_t words) {
  std::vector<uint8_t> bytes(8 * words);
  std::mt19937 random(7);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i < 256 ? static_cast<uint8_t>(i) : random() & 0xff;
  return bytes;
}

// The same lines made one by one, as text lines would be.
FormattedText formatted_lines(std::string_view prefix, const std::vector<uint8_t>& bytes) {
  Lines lines;
  for (size_t i = 0; i < bytes.size(); i += 8) {
    std::string text(prefix);
    for (size_t b = 0; b < 8; ++b) text += std::to_string(bytes[i + b]) + (b < 7 ? ", " : "),");
    lines.push_back(line(text));
  }
  return seq(std::move(lines));
}

// The lines render as the formatted ones would, at every depth, whole, in
// any pieces a stream makes (so lines are made in place and, at a piece's
// end, one by one), and in ranges that join up to the whole.
TEST(WordLines, RenderAsFormattedLines) {
  const std::vector<uint8_t> bytes = sample_bytes(300);
  for (std::string_view prefix : {"::capnp::word(", "::a_root_long_enough_for_more_than_one_store::word("}) {
    FormattedText words = word_lines(prefix, bytes.data(), bytes.size() / 8);
    FormattedText expected = formatted_lines(prefix, bytes);
    EXPECT_EQ(words, word_lines(prefix, bytes.data(), bytes.size() / 8));
    EXPECT_FALSE(words == expected);  // a different kind of node
    for (size_t depth : {0, 1, 3, 9}) {
      SCOPED_TRACE(testing::Message() << prefix << " at depth " << depth);
      FormattedText at_depth = words, expected_at_depth = expected;
      for (size_t d = 0; d < depth; ++d) {
        at_depth = indent(at_depth);
        expected_at_depth = indent(expected_at_depth);
      }
      const std::string text = stringify(expected_at_depth);
      EXPECT_EQ(stringify(at_depth), text);
      EXPECT_EQ(rendered_size(at_depth, 0), text.size());
      for (size_t piece : {1, 100, 1000, 4096}) {
        std::string streamed;
        EXPECT_TRUE(render_pieces(at_depth, piece, [&](std::string_view part) {
          streamed += part;
          return true;
        }));
        EXPECT_EQ(streamed, text) << "pieces of " << piece;
      }
      // Lines [0, 1), [1, 128) and [128, 300), each into a buffer of its own.
      WordLines lines = words.word_lines();
      std::string joined;
      for (auto [first, last] : {std::pair{0, 1}, std::pair{1, 128}, std::pair{128, 300}}) {
        std::string buffer((last - first) * max_word_line_bytes(lines, depth) + WORD_LINE_SLACK, '\0');
        char* end = render_word_lines(buffer.data(), lines, first, last, depth);
        EXPECT_EQ(static_cast<size_t>(end - buffer.data()), word_lines_bytes(lines, first, last, depth));
        joined.append(buffer.data(), end);
      }
      EXPECT_EQ(joined, text);
    }
  }
}

TEST(WordLines, CopiesWhatItIsGiven) {
  std::vector<uint8_t> bytes = sample_bytes(2);
  std::string prefix = "::capnp::word(";
  FormattedText words = word_lines(prefix, bytes.data(), 2);
  const std::string text = stringify(words);
  bytes.assign(bytes.size(), 0);
  prefix.assign(prefix.size(), 'x');
  EXPECT_EQ(stringify(words), text);
  EXPECT_EQ(text, stringify(formatted_lines("::capnp::word(", sample_bytes(2))));
  EXPECT_TRUE(words.children().empty());
  EXPECT_EQ(words.text(), "");
}

}  // namespace
}  // namespace velmic
