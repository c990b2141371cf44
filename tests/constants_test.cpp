/*
 * Checks the exact Rust source produced for schema constants and annotations, from single float
 * and string literals up to whole items. Schemas held in strings are compiled into a Fixture,
 * whose context and nodes go to the generator, and the result is turned into text and compared
 * with the expected source. Successful output is also given to a Rust parser, which can catch a
 * mistake that the expected strings share. Values that no schema can express come from
 * altered_request, which edits a compiled request before a Fixture is made from it.
 */
#include "generator/emit/constants.h"

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "generator/error.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;
using testing::rust_parses_2021_and_2024;

// Both widths are checked for every row, because the shortest digits depend on the width:
// 123456789 becomes 123456792 as a 32-bit float, and 1.2345679e8 is enough to read that back,
// while 64 bits need all nine digits. Zero keeps its sign but NaN loses it. Integral values still
// get an exponent, as in 3e0, so Rust reads them as floats.
TEST(ConstantText, FloatsUseShortestDigitsInExponentForm) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    const char* as_f32;
    const char* as_f64;
  };
  const Case cases[] = {
      {1.5, "1.5e0", "1.5e0"},
      {3.0, "3e0", "3e0"},
      {100.0, "1e2", "1e2"},
      {0.001, "1e-3", "1e-3"},
      {0.0, "0e0", "0e0"},
      {-0.0, "-0e0", "-0e0"},
      {-2.5e-10, "-2.5e-10", "-2.5e-10"},
      // Digits are the shortest that read back at the constant's own width.
      {0.1, "1e-1", "1e-1"},
      {0.3, "3e-1", "3e-1"},
      {123456789.0, "1.2345679e8", "1.23456789e8"},
      {nan, "f32::NAN", "f64::NAN"},
      {-nan, "f32::NAN", "f64::NAN"},
      {inf, "f32::INFINITY", "f64::INFINITY"},
      {-inf, "f32::NEG_INFINITY", "f64::NEG_INFINITY"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float32_text(static_cast<float>(c.value)), c.as_f32) << c.value;
    EXPECT_EQ(float64_text(c.value), c.as_f64) << c.value;
  }
  EXPECT_EQ(float32_text(std::numeric_limits<float>::max()), "3.4028235e38");
  // The smallest subnormal is about 1.4e-45, but one digit is enough, because 1e-45 lies nearer to
  // it than to zero or to twice its value.
  EXPECT_EQ(float32_text(std::numeric_limits<float>::denorm_min()), "1e-45");
  EXPECT_EQ(float64_text(std::numeric_limits<double>::max()), "1.7976931348623157e308");
  EXPECT_EQ(float64_text(std::numeric_limits<double>::denorm_min()), "5e-324");
  EXPECT_EQ(float64_text(1e300), "1e300");
}

TEST(ConstantText, StringLiteralsEscapeLikeRust) {
  struct Case {
    // The third row needs a std::string with an explicit length of 9 to carry its zero byte; a
    // plain C string would end there and lose the exclamation mark.
    std::string text;
    const char* literal;
  };
  const Case cases[] = {
      {"", R"("")"},
      {R"(say "hi" \ o'k)", R"("say \"hi\" \\ o'k")"},
      {std::string("t\tr\rn\nz\0!", 9), R"("t\tr\rn\nz\0!")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\u0085\u200b\u00ad", R"("\u{85}\u{200b}\u{ad}")"},
      {"e\u0301 a\u20dd", R"("e\u{301} a\u{20dd}")"},
      {"\u00fc\u20ac\U0001F600\u4e2d", "\"\u00fc\u20ac\U0001F600\u4e2d\""},
  };
  for (const auto& c : cases) EXPECT_EQ(string_literal(c.text), c.literal) << c.literal;
}

// Integers sit at the ends of their ranges, where a wrong width or sign would show. The raw string
// leaves backslashes to the schema compiler, so quoted ends in a real newline.
constexpr const char* KINDS_SCHEMA = R"(
@0xe1e2e3e4e5e6e7e8;
using Rust = import "/rust.capnp";
enum Colour { red @0; greenish @1 $Rust.name("lime"); }
struct Point { x @0 :Int32; }
const nothing :Void = void;
const isFalse :Bool = false;
const isTrue :Bool = true;
const i8Min :Int8 = -128;
const i16Min :Int16 = -32768;
const i32Min :Int32 = -2147483648;
const i64Min :Int64 = -9223372036854775808;
const i64Max :Int64 = 9223372036854775807;
const u8Max :UInt8 = 255;
const u16Max :UInt16 = 65535;
const u32Max :UInt32 = 4294967295;
const u64Max :UInt64 = 18446744073709551615;
const f32Tenth :Float32 = 0.1;
const f64Milli :Float64 = 0.001;
const f64NegZero :Float64 = -0.0;
const f64Nan :Float64 = nan;
const f32NegInf :Float32 = -inf;
const quoted :Text = "a \"b\"\n";
const empty :Text = "";
const bytes :Data = 0x"01 02 ff";
const noBytes :Data = "";
const colour :Colour = greenish;
const list :List(Int32) = [1, 2];
const point :Point = (x = 5);
)";

TEST(Constants, EveryKindOfValue) {
  Fixture fx({{"test.capnp", KINDS_SCHEMA}});
  struct Case {
    const char* name;
    const char* rendered;
  };
  // Names turn into upper snake case, so i8Min becomes I8_MIN, and greenish is printed as Lime
  // from its annotation. List and struct values become statics over encoded message words, written
  // as eight bytes with the lowest first. In the list pointer, 20 is the count 2 shifted left by
  // three bits plus 4, the code for four-byte elements; the elements 1 and 2 then share one word.
  const Case cases[] = {
      {"nothing", "pub const NOTHING: () = ();\n"},
      {"isFalse", "pub const IS_FALSE: bool = false;\n"},
      {"isTrue", "pub const IS_TRUE: bool = true;\n"},
      {"i8Min", "pub const I8_MIN: i8 = -128;\n"},
      {"i16Min", "pub const I16_MIN: i16 = -32768;\n"},
      {"i32Min", "pub const I32_MIN: i32 = -2147483648;\n"},
      {"i64Min", "pub const I64_MIN: i64 = -9223372036854775808;\n"},
      {"i64Max", "pub const I64_MAX: i64 = 9223372036854775807;\n"},
      {"u8Max", "pub const U8_MAX: u8 = 255;\n"},
      {"u16Max", "pub const U16_MAX: u16 = 65535;\n"},
      {"u32Max", "pub const U32_MAX: u32 = 4294967295;\n"},
      {"u64Max", "pub const U64_MAX: u64 = 18446744073709551615;\n"},
      {"f32Tenth", "pub const F32_TENTH: f32 = 1e-1;\n"},
      {"f64Milli", "pub const F64_MILLI: f64 = 1e-3;\n"},
      {"f64NegZero", "pub const F64_NEG_ZERO: f64 = -0e0;\n"},
      {"f64Nan", "pub const F64_NAN: f64 = f64::NAN;\n"},
      {"f32NegInf", "pub const F32_NEG_INF: f32 = f32::NEG_INFINITY;\n"},
      {"quoted", R"(pub const QUOTED: &str = "a \"b\"\n";)"
                 "\n"},
      {"empty", R"(pub const EMPTY: &str = "";)"
                "\n"},
      {"bytes", "pub const BYTES: &[u8] = &[1, 2, 255];\n"},
      {"noBytes", "pub const NO_BYTES: &[u8] = &[];\n"},
      {"colour", "pub const COLOUR: crate::test_capnp::Colour = crate::test_capnp::Colour::Lime;\n"},
      // A list pointer (offset 0, four-byte elements, count 2) and its one
      // word of elements.
      {"list",
       "pub static LIST: ::capnp::constant::Reader<::capnp::primitive_list::Owned<i32>> = {\n"
       "    static WORDS: [::capnp::Word; 2] = [\n"
       "        ::capnp::word(1, 0, 0, 0, 20, 0, 0, 0),\n"
       "        ::capnp::word(1, 0, 0, 0, 2, 0, 0, 0),\n"
       "    ];\n"
       "    static ARENA: ::capnp::private::arena::GeneratedCodeArena = "
       "::capnp::private::arena::GeneratedCodeArena::new(&WORDS);\n"
       "    ::capnp::constant::Reader::new(&ARENA)\n"
       "};\n"},
      // A struct pointer (offset 0, one data word, no pointers) and its data.
      {"point",
       "pub static POINT: ::capnp::constant::Reader<crate::test_capnp::point::Owned> = {\n"
       "    static WORDS: [::capnp::Word; 2] = [\n"
       "        ::capnp::word(0, 0, 0, 0, 1, 0, 0, 0),\n"
       "        ::capnp::word(5, 0, 0, 0, 0, 0, 0, 0),\n"
       "    ];\n"
       "    static ARENA: ::capnp::private::arena::GeneratedCodeArena = "
       "::capnp::private::arena::GeneratedCodeArena::new(&WORDS);\n"
       "    ::capnp::constant::Reader::new(&ARENA)\n"
       "};\n"},
  };
  for (const auto& c : cases) {
    std::string text;
    // Errors are caught for each constant, so a failing one is reported by name and the remaining
    // rows still run.
    auto status = capture_errors([&] { text = stringify(generate_const(fx.ctx(), fx.node(c.name))); });
    EXPECT_FALSE(status) << c.name << ": " << status->display();
    EXPECT_EQ(text, c.rendered) << c.name;
  }
  std::string diagnostics;
  EXPECT_TRUE(rust_parses_2021_and_2024(fx.generate(), &diagnostics)) << diagnostics;
}

// The request compiled from `schema`, with `change` applied to its node
// `name`: for values the schema compiler would never produce.
std::unique_ptr<Fixture> altered_request(const std::string& schema, std::string_view name,
                                         const std::function<void(Node::Builder)>& change) {
  std::string bytes = testing::compile_request({{"test.capnp", schema}});
  // word is not copyable with every compiler, so no std::vector of it.
  auto words = kj::heapArray<capnp::word>(bytes.size() / sizeof(capnp::word));
  // The bytes of a std::string need not be aligned for 64-bit words, which the reader requires, so
  // they are copied into an array of words.
  std::memcpy(words.begin(), bytes.data(), words.size() * sizeof(capnp::word));
  capnp::FlatArrayMessageReader reader(words);
  capnp::MallocMessageBuilder builder;
  builder.setRoot(reader.getRoot<CodeGeneratorRequest>());
  bool found = false;
  for (auto node : builder.getRoot<CodeGeneratorRequest>().getNodes()) {
    std::string display(node.getDisplayName().cStr());
    // A display name such as test.capnp:number is cut after the colon to give number. Without a
    // colon, find returns npos, adding one wraps to zero, and the whole name is compared.
    if (display.substr(display.find(':') + 1) == name) {
      change(node);
      found = true;
    }
  }
  // A misspelt name would leave the request unchanged. ASSERT_TRUE cannot be used here, because it
  // returns without a value.
  EXPECT_TRUE(found) << name;
  auto flat = capnp::messageToFlatArray(builder);
  auto flat_bytes = flat.asBytes();
  return Fixture::from_request(std::string_view(reinterpret_cast<const char*>(flat_bytes.begin()), flat_bytes.size()));
}

TEST(Constants, Failures) {
  // Point and Service have fixed ids so that the changes below can refer to them. The schema
  // compiler reads \xff as an escape and stores the single byte 0xff, which is never valid in
  // UTF-8.
  const std::string schema = R"(
    @0xe1e2e3e4e5e6e7e8;
    enum Colour { red @0; green @1; }
    struct Point @0x8000000000000abc { x @0 :Int32; }
    interface Service @0x8000000000000def {}
    const number :Int32 = 7;
    const colour :Colour = green;
    const invalid :Text = "ok\xff";
  )";
  struct Case {
    const char* description;
    const char* name;
    std::function<void(Node::Builder)> change;
    const char* error;
  };
  // In the first row the type stays Int32 while the value becomes text. Colour has enumerants 0
  // and 1, so 2 is the first out of range. Messages print ids in decimal: 0x8000000000000abc is
  // 2^63 + 2748, or 9223372036854778556.
  const Case cases[] = {
      {"value of another kind", "number", [](Node::Builder n) { n.getConst().getValue().setText("7"); },
       "Failed: type does not match value"},
      {"enum type missing", "colour", [](Node::Builder n) { n.getConst().getType().getEnum().setTypeId(12345); },
       "Failed: bad enum type ID: 12345"},
      {"enum type not an enum", "colour",
       [](Node::Builder n) { n.getConst().getType().getEnum().setTypeId(0x8000000000000abc); },
       "Failed: bad enum type ID: 9223372036854778556"},
      {"enumerant past the end", "colour", [](Node::Builder n) { n.getConst().getValue().setEnum(2); },
       "Failed: enumerant out of range: 2"},
      {"interface", "number",
       [](Node::Builder n) {
         // Type and value are changed together, so that they agree and the error is about the
         // unsupported kind, not about a mismatch as in the first row.
         n.getConst().getType().initInterface().setTypeId(0x8000000000000def);
         n.getConst().getValue().setInterface();
       },
       "Unimplemented: interface constants"},
      {"anyPointer", "number",
       [](Node::Builder n) {
         n.getConst().getType().initAnyPointer().initUnconstrained().setAnyKind();
         n.getConst().getValue().initAnyPointer();
       },
       "Unimplemented: anypointer constants"},
      {"text not UTF-8", "invalid", [](Node::Builder) {}, "Failed: text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto fx = altered_request(schema, c.name, c.change);
    auto status = capture_errors([&] { generate_const(fx->ctx(), fx->node(c.name)); });
    ASSERT_TRUE(status) << c.description;
    EXPECT_EQ(status->display(), c.error) << c.description;
  }
}

// Box.tag is declared inside a generic struct, so its get_type takes all of the struct's
// parameters, K as well as V, although its own type is only V. fooBar has no generic parent and
// its get_type takes none.
TEST(Annotations, PlainAndGeneric) {
  Fixture fx({{"test.capnp", R"(
    @0xe1e2e3e4e5e6e7e8;
    annotation fooBar @0x8123456789abcdef (*) :Text;
    struct Box(K, V) {
      annotation tag @0xf00000000000000d (*) :V;
    }
  )"}});
  struct Case {
    const char* name;
    const char* rendered;
  };
  const Case cases[] = {
      {"fooBar",
       "pub mod foo_bar {\n"
       "    pub const ID: u64 = 0x8123456789abcdef;\n"
       "    pub fn get_type() -> ::capnp::introspect::Type { <::capnp::text::Owned as "
       "::capnp::introspect::Introspect>::introspect() }\n"
       "}\n"},
      {"Box.tag",
       "pub mod tag {\n"
       "    pub const ID: u64 = 0xf00000000000000d;\n"
       "    pub fn get_type<K,V>() -> ::capnp::introspect::Type where K: ::capnp::traits::Owned, "
       "V: ::capnp::traits::Owned  { <V as ::capnp::introspect::Introspect>::introspect() }\n"
       "}\n"},
  };
  std::string all;
  for (const auto& c : cases) {
    std::string text;
    auto status = capture_errors([&] { text = stringify(generate_annotation(fx.ctx(), fx.node(c.name))); });
    EXPECT_FALSE(status) << c.name << ": " << status->display();
    EXPECT_EQ(text, c.rendered) << c.name;
    all += text;
  }
  std::string diagnostics;
  EXPECT_TRUE(rust_parses_2021_and_2024(all, &diagnostics)) << diagnostics;
}

}  // namespace
}  // namespace velmic
