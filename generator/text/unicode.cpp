#include "generator/text/unicode.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "generator/text/unicode_tables.h"

namespace velmic {

namespace {

using unicode_tables::Range;

// One class: its ranges, and two lookups made from them at compile time so
// that finding a character costs a few steps. ASCII, the common case, is a
// 128-bit mask. Above it, the code points are cut into blocks of 256, and
// each block keeps the index of the first range that ends in or after it:
// the character can only be in the few ranges between its block's index and
// the next block's, which bisection searches.
class CharClass {
 public:
  template <size_t N>
  constexpr explicit CharClass(const Range (&ranges)[N]) : ranges_(ranges) {
    static_assert(N < UINT16_MAX, "range indices are 16-bit");
    for (const Range& range : ranges_) {
      if (range.first >= 0x80) break;
      for (char32_t c = range.first; c <= range.last && c < 0x80; ++c) ascii_[c >> 6] |= uint64_t{1} << (c & 63);
    }
    size_t i = 0;
    for (size_t block = 0; block <= BLOCKS; ++block) {
      while (i < N && ranges_[i].last < (block << BLOCK_BITS)) ++i;
      first_range_[block] = static_cast<uint16_t>(i);
    }
  }

  bool contains(char32_t c) const {
    if (c < 0x80) return (ascii_[c >> 6] >> (c & 63)) & 1;
    if (c > MAX_CODE_POINT) return false;
    size_t block = c >> BLOCK_BITS;
    // The range that holds c, if any, is the last one that starts at or
    // before c. Those before `from` end before c's block; those from `to` on
    // start after it.
    auto from = ranges_.begin() + first_range_[block];
    auto to = ranges_.begin() + std::min<size_t>(first_range_[block + 1] + 1, ranges_.size());
    auto after = std::upper_bound(from, to, c, [](char32_t value, const Range& range) { return value < range.first; });
    return after != from && c <= std::prev(after)->last;
  }

 private:
  static constexpr char32_t MAX_CODE_POINT = 0x10FFFF;
  static constexpr int BLOCK_BITS = 8;
  static constexpr size_t BLOCKS = (MAX_CODE_POINT >> BLOCK_BITS) + 1;

  std::span<const Range> ranges_;
  uint64_t ascii_[2] = {0, 0};
  uint16_t first_range_[BLOCKS + 1] = {};
};

constexpr CharClass UPPERCASE(unicode_tables::UPPERCASE);
constexpr CharClass ALPHANUMERIC(unicode_tables::ALPHANUMERIC);
constexpr CharClass XID_START(unicode_tables::XID_START);
constexpr CharClass XID_CONTINUE(unicode_tables::XID_CONTINUE);
constexpr CharClass ESCAPED_IN_DEBUG(unicode_tables::ESCAPED_IN_DEBUG);

}  // namespace

bool is_uppercase(char32_t c) { return UPPERCASE.contains(c); }
bool is_alphanumeric(char32_t c) { return ALPHANUMERIC.contains(c); }
bool is_xid_start(char32_t c) { return XID_START.contains(c); }
bool is_xid_continue(char32_t c) { return XID_CONTINUE.contains(c); }
bool is_escaped_in_debug(char32_t c) { return ESCAPED_IN_DEBUG.contains(c); }

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool is_bidi_control(char32_t c) { return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace velmic
