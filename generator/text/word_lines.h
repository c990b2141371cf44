// The lines of a word array, "{root}::word(b0, b1, b2, b3, b4, b5, b6, b7),"
// one for each eight bytes of a segment, rendered without formatting a
// number: each byte's text comes from a table of the 256, and whole lines
// are assembled by copying. Most of the bytes of every module are such
// lines, so they are kept as the segment's bytes in the text tree (see
// FormattedText::make_word_lines) and made only when the tree is rendered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmic {

// The lines of one array: `prefix` is the text before the first byte
// ("::capnp::word("), `bytes` the segment, eight bytes a line.
struct WordLines {
  std::string_view prefix;
  const uint8_t* bytes = nullptr;
  size_t lines = 0;
};

// The longest line of `lines` at `depth`, its newline included.
size_t max_word_line_bytes(const WordLines& lines, size_t depth);
// The bytes of all of `lines`' line bodies, without indentation and newlines.
size_t word_lines_body_bytes(const WordLines& lines);
// The bytes render_word_lines writes for lines [first, last) at `depth`.
size_t word_lines_bytes(const WordLines& lines, size_t first, size_t last, size_t depth);

// Renders lines [first, last) of `lines`, each indented four spaces a level
// of `depth` and ended with a newline, into `out`, and returns the end of
// what it wrote. `out` needs the lines' exact size and WORD_LINE_SLACK bytes
// more, which it may overwrite. Lines are independent of each other, so an
// array may be rendered in ranges, on any threads, into separate buffers.
inline constexpr size_t WORD_LINE_SLACK = 64;
char* render_word_lines(char* out, const WordLines& lines, size_t first, size_t last, size_t depth);

// The body of line `index` alone, into `out` (room for
// max_word_line_bytes(lines, 0) + WORD_LINE_SLACK); its length.
size_t word_line_body(char* out, const WordLines& lines, size_t index);

}  // namespace velmic
