// Texts written the way Rust prints them. Users compare velmic's messages
// and literals with those of Rust tools, so the forms must match exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmic {

// Decodes strict UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF). Returns nothing when `bytes` is not valid UTF-8.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view bytes);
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
