#include "generator/text/word_lines.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace velmic {

namespace {

constexpr size_t INDENT_WIDTH = 4;
// A byte's longest text, "255, ".
constexpr size_t MAX_BYTE_TEXT = 5;

// Every byte value in decimal followed by ", ", padded to eight bytes so that
// one store writes it, and the length of the written part.
struct ByteTexts {
  char text[256][8];
  uint8_t length[256];
  constexpr ByteTexts() : text(), length() {
    for (unsigned b = 0; b < 256; ++b) {
      unsigned n = 0;
      if (b >= 100) text[b][n++] = static_cast<char>('0' + b / 100);
      if (b >= 10) text[b][n++] = static_cast<char>('0' + b / 10 % 10);
      text[b][n++] = static_cast<char>('0' + b % 10);
      text[b][n++] = ',';
      text[b][n++] = ' ';
      length[b] = static_cast<uint8_t>(n);
    }
  }
};
constexpr ByteTexts BYTE_TEXTS;

// Writes the eight bytes of a word as "b0, b1, ..., b7),"; writes up to
// eight bytes past the end.
inline char* write_word_bytes(char* out, const uint8_t* word) {
  for (int b = 0; b < 8; ++b) {
    std::memcpy(out, BYTE_TEXTS.text[word[b]], 8);
    out += BYTE_TEXTS.length[word[b]];
  }
  // The last byte ends the word: ")," in place of its ", ".
  out[-2] = ')';
  out[-1] = ',';
  return out;
}

// Lines that start with `head` (indentation and prefix), which is copied
// with one fixed-size store when it is short enough.
template <size_t HeadStore>
char* write_lines(char* out, const char* head, size_t head_size, const uint8_t* bytes, size_t lines) {
  for (size_t i = 0; i < lines; ++i) {
    if constexpr (HeadStore > 0) {
      std::memcpy(out, head, HeadStore);
    } else {
      std::memcpy(out, head, head_size);
    }
    out = write_word_bytes(out + head_size, bytes + 8 * i);
    *out++ = '\n';
  }
  return out;
}

}  // namespace

size_t max_word_line_bytes(const WordLines& lines, size_t depth) {
  return INDENT_WIDTH * depth + lines.prefix.size() + 8 * MAX_BYTE_TEXT + 1;
}

namespace {

// The bytes of the bodies of lines [first, last).
size_t body_bytes(const WordLines& lines, size_t first, size_t last) {
  // Each byte is its digits and two more: ", " or the last one's "),".
  const uint8_t* bytes = lines.bytes + 8 * first;
  size_t count = 8 * (last - first);
  size_t digits = count;
  for (size_t i = 0; i < count; ++i) digits += size_t{bytes[i] >= 10} + size_t{bytes[i] >= 100};
  return (last - first) * lines.prefix.size() + digits + 2 * count;
}

}  // namespace

size_t word_lines_body_bytes(const WordLines& lines) { return body_bytes(lines, 0, lines.lines); }

size_t word_lines_bytes(const WordLines& lines, size_t first, size_t last, size_t depth) {
  return body_bytes(lines, first, last) + (last - first) * (INDENT_WIDTH * depth + 1);
}

char* render_word_lines(char* out, const WordLines& lines, size_t first, size_t last, size_t depth) {
  constexpr size_t HEAD_STORE = 32;
  static_assert(HEAD_STORE <= WORD_LINE_SLACK);
  std::string head(INDENT_WIDTH * depth, ' ');
  head.append(lines.prefix);
  const size_t head_size = head.size();
  head.resize(std::max(head_size, HEAD_STORE));
  const uint8_t* bytes = lines.bytes + 8 * first;
  if (head_size <= HEAD_STORE) return write_lines<HEAD_STORE>(out, head.data(), head_size, bytes, last - first);
  return write_lines<0>(out, head.data(), head_size, bytes, last - first);
}

size_t word_line_body(char* out, const WordLines& lines, size_t index) {
  std::memcpy(out, lines.prefix.data(), lines.prefix.size());
  char* end = write_word_bytes(out + lines.prefix.size(), lines.bytes + 8 * index);
  return static_cast<size_t>(end - out);
}

}  // namespace velmic
