/*
 * Converts between UTF-8 bytes and code points and writes text in Rust's escaped forms. One strict
 * decoder serves every reading loop, which advances by the length it returns. Callers differ only
 * on invalid bytes: strict decoding and validation give up, lossy decoding substitutes U+FFFD, and
 * the debug form prints the byte in hex.
 */
#include "generator/text/rust_text.h"

#include <cstring>

#include "generator/text/unicode.h"

namespace velmic {

namespace {

// The length of the UTF-8 sequence starting at `bytes[i]` and its value, or
// nothing when the bytes there do not form a valid sequence.
std::optional<std::pair<size_t, char32_t>> decode_one(std::string_view bytes, size_t i) {
  auto b0 = static_cast<unsigned char>(bytes[i]);
  if (b0 < 0x80) return std::pair<size_t, char32_t>{1, b0};
  size_t length;
  char32_t value;
  char32_t minimum;
  // Lead bytes C0 and C1 could only begin overlong forms, and F5 and above only values past
  // U+10FFFF, so they fall through to the rejection along with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // Must precede the loop, which reads `length - 1` further bytes without checking the end.
  if (i + length > bytes.size()) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    auto b = static_cast<unsigned char>(bytes[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below its minimum of 0x800,
  // ED A0 80 to the surrogate D800, and F4 90 80 80 to 0x110000.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return std::pair<size_t, char32_t>{length, value};
}

// The length of the invalid sequence at `bytes[i]` that stands for one
// U+FFFD in lossy decoding: the lead byte and the continuation bytes after it
// that could still have completed a valid sequence.
size_t invalid_sequence_length(std::string_view bytes, size_t i) {
  auto b0 = static_cast<unsigned char>(bytes[i]);
  size_t length;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    // Narrowing the second byte excludes overlong forms after E0 and surrogates after ED; the
    // four-byte case does likewise for F0 and for values past U+10FFFF after F4.
    length = 3, low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 1;
  }
  size_t k = 1;
  for (; k < length && i + k < bytes.size(); ++k) {
    auto b = static_cast<unsigned char>(bytes[i + k]);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
  }
  // At least 1, so callers always advance. E2 82 41 gives 2, leaving 41 to be decoded as "A"; ED
  // A0 80 gives 1, so its three bytes become three replacements.
  return k;
}

void append_unicode_escape(std::string& out, char32_t c) {
  static const char digits[] = "0123456789abcdef";
  out += "\\u{";
  // Starts at the sixth hex digit, enough for U+10FFFF, and skips leading zeros but stops at shift
  // 0, so a zero value would still get one digit.
  int shift = 20;
  while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xF];
  out += '}';
}

}  // namespace

std::optional<std::vector<char32_t>> decode_utf8(std::string_view bytes) {
  std::vector<char32_t> chars;
  // A code point takes at least one byte, so the vector never has to grow.
  chars.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    auto one = decode_one(bytes, i);
    if (!one) return std::nullopt;
    chars.push_back(one->second);
    i += one->first;
  }
  return chars;
}

std::pair<size_t, char32_t> decode_utf8_lossy_at(std::string_view bytes, size_t i) {
  if (auto one = decode_one(bytes, i)) return *one;
  return {invalid_sequence_length(bytes, i), U'\uFFFD'};
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    auto one = decode_one(bytes, i);
    if (!one) return false;
    i += one->first;
  }
  return true;
}

// Expects a valid code point, as nothing here rejects surrogates or values past U+10FFFF. U+00E9
// becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_escaped_char(std::string& out, char32_t c) {
  // Handled before the printable ASCII test, which would let a bare quote or backslash through and
  // change where the literal ends.
  switch (c) {
    case U'\\':
      out += "\\\\";
      return;
    case U'"':
      out += "\\\"";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\0':
      out += "\\0";
      return;
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else if (is_escaped_in_debug(c)) {
    append_unicode_escape(out, c);
  } else {
    append_utf8(out, c);
  }
}

std::string rust_debug_string(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size();) {
    auto one = decode_one(bytes, i);
    if (one) {
      append_escaped_char(out, one->second);
      i += one->first;
    } else {
      // Only one byte is consumed, so decoding resumes at the very next one: E2 82 41 prints as
      // \xE2\x82A.
      auto b = static_cast<unsigned char>(bytes[i]);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
      ++i;
    }
  }
  out += '"';
  return out;
}

std::string os_error_text(int errno_value) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may not be in `buffer`.
  const char* message = strerror_r(errno_value, buffer, sizeof buffer);
  // Copies the message while `buffer` is still alive, since it may point there.
  return std::string(message) + " (os error " + std::to_string(errno_value) + ")";
}

}  // namespace velmic
