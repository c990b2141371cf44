/*
 * Checks the Rust text that getter_text produces for reading a schema field: the return type, the
 * body expression and, for a pointer field with an explicit default, the static that holds it. The
 * tests load one schema through a fixture, look fields up by node and field name, and run the
 * generator inside capture_errors, so that a failure comes back as a value to test. The getters of
 * the main table are also joined into one impl block and given to a Rust parser. The malformed
 * cases alter schema nodes through an edited context before asking for the same kind of text.
 */
#include "generator/emit/field_getters.h"

#include <capnp/message.h>
#include <gtest/gtest.h>

#include <list>

#include "generator/error.h"
#include "tests/emit_calls.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;

// Data offsets follow capnp's layout: each field takes the first free hole of
// its size, else a new word. Prims' words: 0 = i32|neg, 1 = f32|negZero,
// 2 = f64, 3 = flag(bit 192), off(193), i8(byte 25), u8(byte 26),
// i16(half 14), u16(half 15); 4 = u32(8), color(half 18), plain(half 19);
// 5 = i64; 6 = u64. Pointers go in ordinal order.
const char* SCHEMA = R"(
@0xe1a2b3c4d5e6f708;
using Rust = import "/rust.capnp";
enum Color { red @0; green @1; blue @2; }
interface Svc {}
struct Inner { x @0 :Int32; }
struct Prims {
  i32 @0 :Int32;
  neg @1 :Int32 = -5;
  f32 @2 :Float32 = 1.5;
  negZero @3 :Float32 = -0.0;
  f64 @4 :Float64 = 1.5;
  flag @5 :Bool = true;
  off @6 :Bool;
  i8 @7 :Int8 = -128;
  u8 @8 :UInt8 = 255;
  i16 @9 :Int16 = -300;
  u16 @10 :UInt16 = 65535;
  u32 @11 :UInt32 = 4000000000;
  i64 @12 :Int64 = -9223372036854775808;
  u64 @13 :UInt64 = 18446744073709551615;
  color @14 :Color = blue;
  plain @15 :Color;
  nothing @16 :Void;
}
struct Ptrs {
  name @0 :Text;
  myText @1 :Text = "hi";
  blob @2 :Data;
  nums @3 :List(Int32);
  inner @4 :Inner;
  svc @5 :Svc;
  any @6 :AnyPointer;
  maybe @7 :Text $Rust.option;
  maybeAny @8 :AnyPointer $Rust.option;
  g :group { a @9 :UInt16; }
}
struct Pair(T, U) {
  t @0 :T;
  g :group { u @1 :U; }
  struct Nested(V) {}
}
)";

// Prints generated text without its closing newline, so that table rows need none. The text must
// print at least one character, since pop_back on an empty string is undefined. The Void row
// expects an empty result here, so its body has to print as a lone newline, not as nothing.
std::string render(const FormattedText& text) {
  std::string out = stringify(text);
  out.pop_back();  // the final newline
  return out;
}

// Data offsets in the expected calls count in units of the field's own size. Prims.f32 and
// Prims.f64 both show offset 2, yet the first is byte 2 * 4 = 8 and the second byte 2 * 8 = 16;
// the bool at 192 is bit 0 of word 3, as 3 * 64 = 192. A default whose bits are all zero gives the
// plain call, another one the mask variant with the default as last argument.
TEST(FieldGetters, ReturnTypesAndReadExpressions) {
  Fixture fx({{"fields.capnp", SCHEMA}});
  struct Case {
    const char* node;
    const char* field;
    Side side;
    const char* return_type;
    const char* body;
  };
  // The float masks are IEEE bit patterns written as decimal integers: 1.5f is 0x3FC00000 =
  // 1069547520, and -0.0f is the sign bit alone, 0x80000000 = 2147483648. Negative zero thus needs
  // a mask although it compares equal to zero. Enums are read as u16 and then converted, and blue
  // masks with its ordinal 2.
  const Case cases[] = {
      {"Prims", "i32", Side::Reader, "-> i32", "self.reader.get_data_field::<i32>(0)"},
      {"Prims", "neg", Side::Builder, "-> i32", "self.builder.get_data_field_mask::<i32>(1, -5)"},
      // Floats are masked with the bit pattern of their default.
      {"Prims", "f32", Side::Reader, "-> f32", "self.reader.get_data_field_mask::<f32>(2, 1069547520)"},
      {"Prims", "negZero", Side::Reader, "-> f32", "self.reader.get_data_field_mask::<f32>(3, 2147483648)"},
      {"Prims", "f64", Side::Reader, "-> f64", "self.reader.get_data_field_mask::<f64>(2, 4609434218613702656)"},
      {"Prims", "flag", Side::Reader, "-> bool", "self.reader.get_bool_field_mask(192, true)"},
      {"Prims", "off", Side::Builder, "-> bool", "self.builder.get_bool_field(193)"},
      // One-byte defaults print as numbers; the extremes print whole.
      {"Prims", "i8", Side::Reader, "-> i8", "self.reader.get_data_field_mask::<i8>(25, -128)"},
      {"Prims", "u8", Side::Reader, "-> u8", "self.reader.get_data_field_mask::<u8>(26, 255)"},
      {"Prims", "i16", Side::Reader, "-> i16", "self.reader.get_data_field_mask::<i16>(14, -300)"},
      {"Prims", "u16", Side::Reader, "-> u16", "self.reader.get_data_field_mask::<u16>(15, 65535)"},
      {"Prims", "u32", Side::Reader, "-> u32", "self.reader.get_data_field_mask::<u32>(8, 4000000000)"},
      {"Prims", "i64", Side::Reader, "-> i64", "self.reader.get_data_field_mask::<i64>(5, -9223372036854775808)"},
      {"Prims", "u64", Side::Reader, "-> u64", "self.reader.get_data_field_mask::<u64>(6, 18446744073709551615)"},
      {"Prims", "color", Side::Reader, "-> ::core::result::Result<crate::fields_capnp::Color,::capnp::NotInSchema>",
       "::core::convert::TryFrom::try_from(self.reader.get_data_field_mask::<u16>(18, 2))"},
      {"Prims", "plain", Side::Builder, "-> ::core::result::Result<crate::fields_capnp::Color,::capnp::NotInSchema>",
       "::core::convert::TryFrom::try_from(self.builder.get_data_field::<u16>(19))"},
      {"Prims", "nothing", Side::Reader, "", ""},
      {"Ptrs", "name", Side::Reader, "-> ::capnp::Result<::capnp::text::Reader<'a>>",
       "::capnp::traits::FromPointerReader::get_from_pointer(&self.reader.get_pointer_field(0), "
       "::core::option::Option::None)"},
      {"Ptrs", "myText", Side::Builder, "-> ::capnp::Result<::capnp::text::Builder<'a>>",
       "::capnp::traits::FromPointerBuilder::get_from_pointer(self.builder.get_pointer_field(1), "
       "::core::option::Option::Some(&_private::DEFAULT_MY_TEXT[..]))"},
      {"Ptrs", "blob", Side::Reader, "-> ::capnp::Result<::capnp::data::Reader<'a>>",
       "::capnp::traits::FromPointerReader::get_from_pointer(&self.reader.get_pointer_field(2), "
       "::core::option::Option::None)"},
      {"Ptrs", "nums", Side::Builder, "-> ::capnp::Result<::capnp::primitive_list::Builder<'a,i32>>",
       "::capnp::traits::FromPointerBuilder::get_from_pointer(self.builder.get_pointer_field(3), "
       "::core::option::Option::None)"},
      {"Ptrs", "inner", Side::Reader, "-> ::capnp::Result<crate::fields_capnp::inner::Reader<'a>>",
       "::capnp::traits::FromPointerReader::get_from_pointer(&self.reader.get_pointer_field(4), "
       "::core::option::Option::None)"},
      {"Ptrs", "svc", Side::Reader, "-> ::capnp::Result<crate::fields_capnp::svc::Client>",
       "match self.reader.get_pointer_field(5).get_capability() { ::core::result::Result::Ok(c) => "
       "::core::result::Result::Ok(::capnp::capability::FromClientHook::new(c)), ::core::result::Result::Err(e) => "
       "::core::result::Result::Err(e)}"},
      {"Ptrs", "any", Side::Builder, "-> ::capnp::any_pointer::Builder<'a>",
       "::capnp::any_pointer::Builder::new(self.builder.get_pointer_field(6))"},
      {"Ptrs", "maybe", Side::Reader, "-> ::capnp::Result<Option<::capnp::text::Reader<'a>>>",
       "if self.reader.is_pointer_field_null(7) {\n"
       "    core::result::Result::Ok(core::option::Option::None)\n"
       "} else {\n"
       "    ::capnp::traits::FromPointerReader::get_from_pointer(&self.reader.get_pointer_field(7), "
       "::core::option::Option::None).map(::core::option::Option::Some)\n"
       "}"},
      {"Ptrs", "maybeAny", Side::Builder, "-> Option<::capnp::any_pointer::Builder<'a>>",
       "if self.builder.is_pointer_field_null(8) {\n"
       "    ::core::option::Option::None\n"
       "} else {\n"
       "    ::core::option::Option::Some(::capnp::any_pointer::Builder::new(self.builder.get_pointer_field(8)))\n"
       "}"},
      {"Ptrs", "g", Side::Reader, "-> crate::fields_capnp::ptrs::g::Reader<'a>", "self.reader.into()"},
      {"Pair", "t", Side::Reader, "-> ::capnp::Result<<T as ::capnp::traits::Owned>::Reader<'a>>",
       "::capnp::traits::FromPointerReader::get_from_pointer(&self.reader.get_pointer_field(0), "
       "::core::option::Option::None)"},
      {"Pair", "t", Side::Builder, "-> ::capnp::Result<<T as ::capnp::traits::Owned>::Builder<'a>>",
       "::capnp::traits::FromPointerBuilder::get_from_pointer(self.builder.get_pointer_field(0), "
       "::core::option::Option::None)"},
      {"Pair", "g", Side::Builder, "-> crate::fields_capnp::pair::g::Builder<'a,T,U>", "self.builder.into()"},
  };
  std::string functions;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.node) + "." + c.field + " " + std::string(side_names(c.side).member));
    GetterText text;
    auto status =
        capture_errors([&] { text = getter_text(fx.ctx(), fx.field(c.node, c.field), c.side, GetterUse::Method); });
    // Ends the whole test on the first generator error, so the parse check below never sees a
    // function built from an unfilled text.
    ASSERT_FALSE(status) << status->display();
    EXPECT_EQ(text.return_type, c.return_type);
    EXPECT_EQ(render(text.body), c.body);
    // Only the reader side declares the default both sides read.
    EXPECT_EQ(text.default_decl.has_value(), std::string_view(c.field) == "myText" && c.side == Side::Reader);
    // Every function is called get although they share one impl block. That is enough for a parse
    // check, since Rust rejects duplicate names only after parsing. The generated text is used
    // here, not the expected one.
    functions += "pub fn get(self) " + text.return_type + " {\n" + stringify(indent(text.body)) + "}\n";
  }
  std::string diagnostics;
  // The macro evaluates its condition before it streams the message, so diagnostics is already
  // filled when it is printed.
  EXPECT_TRUE(testing::rust_parses_2021_and_2024("impl<'a> X<'a> {\n" + functions + "}\n", &diagnostics))
      << diagnostics;
}

// With WhichPayload the type comes without the leading arrow, to stand where a bare type is
// expected. Void therefore has to be written out as () for both type and value, where Method
// leaves both empty.
TEST(FieldGetters, BareTypesWithoutFunction) {
  Fixture fx({{"fields.capnp", SCHEMA}});
  struct Case {
    const char* node;
    const char* field;
    const char* type;
    const char* body;
  };
  const Case cases[] = {
      {"Prims", "nothing", "()", "()"},
      {"Prims", "i32", "i32", "self.reader.get_data_field::<i32>(0)"},
      {"Ptrs", "blob", "::capnp::Result<::capnp::data::Reader<'a>>",
       "::capnp::traits::FromPointerReader::get_from_pointer(&self.reader.get_pointer_field(2), "
       "::core::option::Option::None)"},
      {"Pair", "g", "crate::fields_capnp::pair::g::Reader<'a,T,U>", "self.reader.into()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    GetterText text;
    auto status = capture_errors(
        [&] { text = getter_text(fx.ctx(), fx.field(c.node, c.field), Side::Reader, GetterUse::WhichPayload); });
    ASSERT_FALSE(status) << status->display();
    EXPECT_EQ(text.return_type, c.type);
    EXPECT_EQ(render(text.body), c.body);
  }
}

// In the list pointer, the first byte 1 is the list tag with offset 0, so the content starts in
// the very next word. The upper half is 26 = 3 * 8 + 2: three elements, with size code 2 for one
// byte each. The second word holds 104 and 105, the letters of the text, then the NUL and padding.
TEST(FieldGetters, ExplicitPointerDefaultIsDeclared) {
  Fixture fx({{"fields.capnp", SCHEMA}});
  GetterText text;
  ASSERT_FALSE(capture_errors(
      [&] { text = getter_text(fx.ctx(), fx.field("Ptrs", "myText"), Side::Reader, GetterUse::Method); }));
  // Must stop the test on failure, because the optional is dereferenced below.
  ASSERT_TRUE(text.default_decl);
  // A root list pointer to three bytes ("hi" and its terminating NUL), then
  // the bytes themselves.
  EXPECT_EQ(render(*text.default_decl),
            "pub(crate) static DEFAULT_MY_TEXT: [::capnp::Word; 2] = [\n"
            "    ::capnp::word(1, 0, 0, 0, 26, 0, 0, 0),\n"
            "    ::capnp::word(104, 105, 0, 0, 0, 0, 0, 0),\n"
            "];");
}

// Apart from bad defaults and a missing node, this covers a scope cycle: the walk outward from
// Pair.g goes from Pair to Nested and back to Pair, so without a check for a repeat it would never
// end.
TEST(FieldGetters, MalformedRequests) {
  Fixture fx({{"fields.capnp", SCHEMA}});
  EditedContext edited(fx.ctx());
  auto prims = edited.edit(fx.id("Prims"));
  field_named(prims, "i32").getSlot().getDefaultValue().setText("x");
  // Holds the same number as blue, 2, but in the uint16 member of the value union instead of the
  // enum member; the two are not interchangeable.
  field_named(prims, "color").getSlot().getDefaultValue().setUint16(2);
  field_named(edited.edit(fx.id("Ptrs")), "g").getGroup().setTypeId(12345);
  // Pair and Nested enclose each other.
  edited.edit(fx.id("Pair")).setScopeId(fx.id("Pair.Nested"));

  const auto& ctx = edited.ctx();
  // Takes the field from the edited context, so that it carries the changes made above. The
  // generated text is dropped and only the captured error returned; a getter that succeeds gives
  // an empty result, which equals none of the errors expected below.
  auto getter = [&](const char* node, const char* field) {
    return capture_errors(
        [&] { getter_text(ctx, field_named(ctx.node(fx.id(node)), field), Side::Reader, GetterUse::Method); });
  };
  EXPECT_EQ(getter("Prims", "i32"), Error::failed("default value was of wrong type"));
  EXPECT_EQ(getter("Prims", "color"), Error::failed("default value was of wrong type"));
  EXPECT_EQ(getter("Ptrs", "g"), Error::failed("node not found: 12345"));
  // A group's getter lists the parameters of the scopes it is declared in.
  EXPECT_EQ(getter("Pair", "g"),
            Error::failed("node " + std::to_string(fx.id("Pair")) + " is its own enclosing scope"));
}

}  // namespace
}  // namespace velmic
