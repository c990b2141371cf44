#include "generator/text/unicode.h"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "generator/model/names.h"
#include "generator/text/rust_text.h"
#include "generator/text/unicode_tables.h"
#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;

std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

std::string hex(char32_t c) {
  std::ostringstream out;
  out << "U+" << std::uppercase << std::hex << static_cast<uint32_t>(c);
  return out.str();
}

// The rustc the tables were made with. Empty, with the reason in `why`, when
// the machine has no rustc or another version, whose Unicode may differ.
std::string tables_rustc(std::string& why) {
  auto found = shell(
      R"(if [ -n "${RUSTC:-}" ]; then echo "$RUSTC"; else command -v rustc || echo "$HOME/.cargo/bin/rustc"; fi)");
  std::string rustc = found.out.substr(0, found.out.find('\n'));
  auto version = shell(quote(rustc) + " --version");
  if (version.status != 0) {
    why = "no rustc";
    return "";
  }
  std::string installed = version.out.substr(0, version.out.find('\n'));
  if (installed != unicode_tables::RUST_VERSION) {
    why = installed + " is not " + unicode_tables::RUST_VERSION + ", which made the tables";
    return "";
  }
  return rustc;
}

TEST(Unicode, ClassesThatChangedAfterUnicode15) {
  // Characters that ICU 72 (Unicode 15.0) classifies otherwise: the output
  // must follow Rust whatever the machine's libraries say.
  struct Case {
    char32_t c;
    bool uppercase, alphanumeric, xid_start, xid_continue, escaped;
    const char* what;
  };
  const Case cases[] = {
      {0x1C89, true, true, true, true, false, "CYRILLIC CAPITAL LETTER TJE, new in 16.0"},
      {0xA7CB, true, true, true, true, false, "LATIN CAPITAL LETTER RAMS HORN, new in 16.0"},
      {0x10D50, true, true, true, true, false, "GARAY CAPITAL LETTER A, new in 16.0"},
      {0x16EA0, true, true, true, true, false, "a Beria Erfe capital letter, new in 17.0"},
      {0x11DB0, false, true, true, true, false, "a Tolong Siki letter, new in 17.0"},
      {0x1CCF0, false, true, false, true, false, "OUTLINED DIGIT ZERO, new in 16.0"},
      {0x0363, false, true, false, true, true, "COMBINING LATIN SMALL LETTER A, alphabetic since 16.0"},
      {0x200C, false, false, false, true, true, "ZERO WIDTH NON-JOINER, XID_Continue since 15.1"},
      {0x30FB, false, false, false, true, false, "KATAKANA MIDDLE DOT, XID_Continue since 15.1"},
      {0x0CC0, false, true, false, true, true, "KANNADA VOWEL SIGN II, a grapheme extender since 16.0"},
      {0x1D166, false, false, false, true, true, "a combining musical stem, a grapheme extender since 16.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.c) + " " + c.what);
    EXPECT_EQ(is_uppercase(c.c), c.uppercase);
    EXPECT_EQ(is_alphanumeric(c.c), c.alphanumeric);
    EXPECT_EQ(is_xid_start(c.c), c.xid_start);
    EXPECT_EQ(is_xid_continue(c.c), c.xid_continue);
    EXPECT_EQ(is_escaped_in_debug(c.c), c.escaped);
    // The same classes, through the functions that write names and literals.
    EXPECT_EQ(camel_to_snake_case("x" + utf8(c.c)), (c.uppercase ? "x_" : "x") + utf8(c.c));
    std::ostringstream escape;
    escape << "\"\\u{" << std::hex << static_cast<uint32_t>(c.c) << "}\"";
    EXPECT_EQ(rust_debug_string(utf8(c.c)), c.escaped ? escape.str() : "\"" + utf8(c.c) + "\"");
  }
}

TEST(Unicode, NameAnnotationTakesLettersOfNewerUnicode) {
  // U+10D50, a Garay letter (Unicode 16.0), and U+0363, a combining letter
  // (alphabetic since 16.0), after an "x".
  Fixture fx({{"a.capnp", R"(
@0xd1c2b3a4f5e60720;
using Rust = import "/rust.capnp";
struct S {
  garay @0 :UInt32 $Rust.name("a𐵐b");
  combining @1 :UInt32 $Rust.name("xͣ");
}
)"}});
  EXPECT_EQ(get_field_name(fx.field("S", "garay")), "a" + utf8(0x10D50) + "b");
  EXPECT_EQ(get_field_name(fx.field("S", "combining")), "x" + utf8(0x0363));
}

TEST(Unicode, LandmarksOfEachClass) {
  // "_" continues an identifier but does not start one; \0 \t \n \r have
  // escapes of their own, other controls, spaces other than " ", format
  // characters, combining marks, private use and unassigned code points are
  // written as \u{..}.
  struct Case {
    char32_t c;
    bool uppercase, alphanumeric, xid_start, xid_continue, escaped;
  };
  const Case cases[] = {
      {U'A', true, true, true, true, false},      {U'z', false, true, true, true, false},
      {U'0', false, true, false, true, false},    {U'_', false, false, false, true, false},
      {U' ', false, false, false, false, false},  {U'\0', false, false, false, false, false},
      {U'\t', false, false, false, false, false}, {0x1F, false, false, false, false, true},
      {0x7F, false, false, false, false, true},   {0x80, false, false, false, false, true},
      {0xA0, false, false, false, false, true},   {0xAA, false, true, true, true, false},
      {0xC0, true, true, true, true, false},      {0xD6, true, true, true, true, false},
      {0xD7, false, false, false, false, false},  {0x0300, false, false, false, true, true},
      {0xE000, false, false, false, false, true}, {0x10FFFF, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.c));
    EXPECT_EQ(is_uppercase(c.c), c.uppercase);
    EXPECT_EQ(is_alphanumeric(c.c), c.alphanumeric);
    EXPECT_EQ(is_xid_start(c.c), c.xid_start);
    EXPECT_EQ(is_xid_continue(c.c), c.xid_continue);
    EXPECT_EQ(is_escaped_in_debug(c.c), c.escaped);
  }
}

TEST(Unicode, LookupsMatchTheTables) {
  // The tables must be sorted, disjoint and non-adjacent, as generated; the
  // lookups (an ASCII mask, then a block index and bisection) must answer
  // for every code point what a walk along the ranges gives.
  using unicode_tables::Range;
  auto check = [](const char* name, const auto& table, bool (*contains)(char32_t)) {
    SCOPED_TRACE(name);
    const Range* previous = nullptr;
    for (const Range& range : table) {
      ASSERT_LE(range.first, range.last) << hex(range.first);
      ASSERT_LE(range.last, char32_t{0x10FFFF}) << hex(range.last);
      if (previous != nullptr) {
        ASSERT_GT(range.first, previous->last + 1) << hex(range.first);
      }
      previous = &range;
    }
    auto range = std::begin(table);
    int wrong = 0;
    for (char32_t c = 0; c <= 0x110000 && wrong < 5; ++c) {
      while (range != std::end(table) && range->last < c) ++range;
      bool member = range != std::end(table) && range->first <= c;
      if (contains(c) != member) {
        ADD_FAILURE() << hex(c) << " should " << (member ? "" : "not ") << "be a member";
        ++wrong;
      }
    }
  };
  check("UPPERCASE", unicode_tables::UPPERCASE, is_uppercase);
  check("ALPHANUMERIC", unicode_tables::ALPHANUMERIC, is_alphanumeric);
  check("XID_START", unicode_tables::XID_START, is_xid_start);
  check("XID_CONTINUE", unicode_tables::XID_CONTINUE, is_xid_continue);
  check("ESCAPED_IN_DEBUG", unicode_tables::ESCAPED_IN_DEBUG, is_escaped_in_debug);
}

TEST(Unicode, IdentifierClassesAgreeWithRustc) {
  std::string why;
  std::string rustc = tables_rustc(why);
  if (rustc.empty()) GTEST_SKIP() << why;
  // Letters of Unicode 16 and 17, what 15.1 added to XID_Continue, marks,
  // digits and connectors (continue only), alphabetic or numeric symbols that
  // are no identifier characters, characters NFKC keeps out, emoji.
  const char32_t chars[] = {0x00AA,  0x00B2,  0x00B7,  0x00BD,  0x0300,  0x0363,  0x037A,  0x0663, 0x0CC0,
                            0x0E33,  0x1C89,  0x200C,  0x200D,  0x203F,  0x2118,  0x212E,  0x2160, 0x24B6,
                            0x309B,  0x30FB,  0xA7CB,  0xE000,  0xFE4D,  0xFF10,  0xFF65,  0xFF9E, 0x10D40,
                            0x10D50, 0x11DB0, 0x16EA0, 0x1CCF0, 0x1D166, 0x1E6C0, 0x1F130, 0x1F600};
  // Each character alone, then after "a", one per line inside a macro that
  // takes any tokens: a line with an error holds no identifier.
  const int first_line = 3;
  std::string source = "macro_rules! any { ($($t:tt)*) => {}; }\nany! {\n";
  for (char32_t c : chars) source += utf8(c) + "\na" + utf8(c) + "\n";
  source += "}\n";
  TempDir dir;
  write_file(dir / "ids.rs", source);
  auto run = shell(quote(rustc) + " --edition 2021 --crate-type lib --emit metadata --error-format short -o " +
                   quote((dir / "ids.rmeta").string()) + " " + quote((dir / "ids.rs").string()));
  std::set<int> error_lines;
  std::regex error_line(R"(ids\.rs:(\d+):\d+: error)");
  for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), error_line); it != std::sregex_iterator(); ++it) {
    error_lines.insert(std::stoi((*it)[1]));
  }
  int line = first_line;
  for (char32_t c : chars) {
    SCOPED_TRACE(hex(c));
    EXPECT_EQ(!error_lines.count(line), is_xid_start(c));
    EXPECT_EQ(!error_lines.count(line + 1), is_xid_continue(c));
    line += 2;
  }
}

TEST(Unicode, RegeneratingTheTablesChangesNothing) {
  std::string why;
  std::string rustc = tables_rustc(why);
  if (rustc.empty()) GTEST_SKIP() << why;
  TempDir dir;
  auto run = shell("RUSTC=" + quote(rustc) + " " + quote(VELMIC_SOURCE_DIR "/scripts/unicode/generate.sh") + " " +
                   quote((dir / "unicode_tables.h").string()));
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream made(read_file(dir / "unicode_tables.h"));
  std::istringstream kept(read_file(VELMIC_SOURCE_DIR "/generator/text/unicode_tables.h"));
  std::string made_line, kept_line;
  for (int n = 1; std::getline(kept, kept_line); ++n) {
    ASSERT_TRUE(std::getline(made, made_line)) << "regenerated file ends before line " << n;
    ASSERT_EQ(made_line, kept_line) << "line " << n;
  }
  EXPECT_FALSE(std::getline(made, made_line)) << "regenerated file goes on: " << made_line;
}

}  // namespace
}  // namespace velmic
