// Texts written the way Rust prints them. Users compare velmic's messages
// and literals with those of Rust tools, so the forms must match exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmic {

// Decodes strict UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF). Returns nothing when `bytes` is not valid UTF-8.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view bytes);
// The character at `bytes[i]` as Rust's String::from_utf8_lossy decodes it:
// its length in bytes and its value, U+FFFD for an invalid sequence (a lead
// byte and the continuation bytes that could still have completed it, or one
// stray byte).
std::pair<size_t, char32_t> decode_utf8_lossy_at(std::string_view bytes, size_t i);
bool is_valid_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);

// Rust's escape of one character inside a double-quoted literal: \\ \" \t \r
// \n \0, \u{hex} for other control, non-printable and combining characters,
// the character itself otherwise (a single quote included).
void append_escaped_char(std::string& out, char32_t c);

// `{:?}` of a Rust string: the escaped text between double quotes. Bytes that
// are not valid UTF-8 are shown as \xNN, as Rust shows an OsStr or a Path.
std::string rust_debug_string(std::string_view bytes);

// An operating-system error as Rust displays it: "No such file or directory
// (os error 2)".
std::string os_error_text(int errno_value);

}  // namespace velmic
