// Character classes as Rust's standard library and compiler see them. They
// are fixed tables in the source (generator/text/unicode_tables.h, made by
// scripts/unicode/generate.sh from one Rust toolchain), never the machine's
// libraries, so a schema gives the same module on every machine.
#pragma once

namespace velmic {

// char::is_uppercase.
bool is_uppercase(char32_t c);
// char::is_alphanumeric: alphabetic, or a number of any kind.
bool is_alphanumeric(char32_t c);
// char::is_control: C0 controls, DEL and C1 controls (the Cc category).
bool is_control(char32_t c);
// The bidirectional embedding, override and isolate controls (U+202A to
// U+202E, U+2066 to U+2069), which rustc refuses in comments: the text
// around them can read differently from what it says.
bool is_bidi_control(char32_t c);
// XID_Start and XID_Continue, as rustc takes identifiers: an identifier is
// "_" or an XID_Start character, then XID_Continue characters.
bool is_xid_start(char32_t c);
bool is_xid_continue(char32_t c);
// Whether a string's Debug form writes c as \u{..}: a character that does not
// print, or a grapheme extender. False for the characters with their own
// escapes (\0 \t \n \r) and for printable ones.
bool is_escaped_in_debug(char32_t c);

}  // namespace velmic
