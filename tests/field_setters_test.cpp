/*
 * Checks the Rust methods generated for writing a field: setters, initializers, has-methods, the
 * statements that reset a group, and the masks taken from primitive defaults. Method texts are
 * mostly compared whole, so spacing and line order count as well as the calls. Two setter helpers
 * wrap the generator and turn an error into text, which lets valid and broken fields be tested in
 * the same way. The expected methods of the main table are then parsed together as one Rust impl
 * block. Later tests cover damaged schema nodes and values built directly in a message.
 */
#include "generator/emit/field_setters.h"

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/schema.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <list>
#include <optional>
#include <string>

#include "generator/error.h"
#include "generator/model/names.h"
#include "tests/emit_calls.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;

// Data offsets follow capnp's layout: each field takes the first free hole of
// its size, else a new word. S: word 0 = count|seven, word 1 = flag(bit 64),
// ratio(32-bit 3), color(half 5); word 2 = plain(half 8); word 3 = negZero.
// G: word 0 = counts.a|counts.b(bit 32), deep.x(byte 5), u's discriminant
// (half 3); word 1 = u.a, u.b and u.c sharing 32-bit offset 2. Pointers go
// in ordinal order.
const char* SCHEMA = R"(
@0xf1a2b3c4d5e6f709;
enum Color { red @0; green @1; blue @2; }
interface Svc {}
struct Inner { x @0 :Int32; }
struct S {
  count @0 :UInt32;
  seven @1 :UInt32 = 7;
  flag @2 :Bool = true;
  ratio @3 :Float32 = 1.5;
  nothing @4 :Void;
  label @5 :Text;
  blob @6 :Data;
  nums @7 :List(Int32);
  names @8 :List(Text);
  inners @9 :List(Inner);
  inner @10 :Inner;
  svc @11 :Svc;
  color @12 :Color = blue;
  plain @13 :Color;
  extra @14 :AnyPointer;
  negZero @15 :Float64 = -0.0;
}
struct Gen(T) {
  union {
    n @0 :Void;
    t @1 :T;
  }
}
struct G {
  counts :group {
    a @0 :UInt32;
    b @1 :Bool;
  }
  deep :group {
    x @2 :Int8;
    inner :group { p @3 :Text; }
  }
  u :group {
    union {
      a @4 :UInt32;
      b @5 :UInt32;
      c @6 :Int32;
    }
  }
  union {
    v @7 :Void;
    w :group { q @8 :Text; }
  }
}
)";

// Writes a union tag that the schema does not define.
template <class T>
void set_undefined_tag(typename T::Builder builder) {
  // T is one of capnp's own schema structs. Its discriminant offset counts 16-bit units from the
  // start of the data section, so an offset of 3, for example, means bytes 6 and 7.
  uint32_t offset = capnp::Schema::from<T>().getProto().getStruct().getDiscriminantOffset();
  auto data = capnp::AnyStruct::Builder(kj::mv(builder)).getDataSection();
  // Covers both bytes written below. A failed assertion returns from this helper only; the calling
  // test goes on.
  ASSERT_GT(data.size(), 2 * offset + 1);
  // Data is little-endian, so low byte 99 and high byte 0 make the tag 99. Both bytes are written
  // so that nothing of the old tag remains.
  data[2 * offset] = 99;
  data[2 * offset + 1] = 0;
}

// Gives either the generated methods or, on failure, the error's display text behind a fixed
// prefix, so one string comparison serves both. Methods of a union member write their tag at
// discriminant_offset; the 3 in the Gen rows is this default, not a value looked up in the schema.
std::string setter(const GeneratorContext& ctx, Field::Reader field, uint32_t discriminant_offset = 3) {
  std::string text;
  auto status = capture_errors([&] {
    text = stringify(generate_setter(ctx, discriminant_offset, camel_to_snake_case(field.getName().cStr()), field));
  });
  if (status) return "error: " + status->display();
  return text;
}

std::string setter(const Fixture& fx, const char* node, const char* field, uint32_t discriminant_offset = 3) {
  return setter(fx.ctx(), fx.field(node, field), discriminant_offset);
}

// Stored data is the value XORed with the field's default, so that all-zero data reads back as the
// default. For seven, writing 7 stores 0 and writing 5 stores 5 ^ 7 = 2. A setter must therefore
// pass the same mask as the getter, or the value read back differs from the one written.
TEST(FieldSetters, EveryFieldKind) {
  Fixture fx({{"setters.capnp", SCHEMA}});
  struct Case {
    const char* node;
    const char* field;
    const char* methods;
  };
  // Which methods a field gets depends on its type. Text, data and lists have an init that takes a
  // size, a struct has one without; an interface has a setter only, and AnyPointer an init only. A
  // field of parameter type T gets both init_t and initn_t, since T may be bound to a struct or to
  // something with a length.
  const Case cases[] = {
      // Without a result the method line has two blanks before its brace.
      {"S", "count", R"(#[inline]
pub fn set_count(&mut self, value: u32)  {
    self.builder.set_data_field::<u32>(0, value);
}
)"},
      {"S", "seven", R"(#[inline]
pub fn set_seven(&mut self, value: u32)  {
    self.builder.set_data_field_mask::<u32>(1, value, 7);
}
)"},
      {"S", "flag", R"(#[inline]
pub fn set_flag(&mut self, value: bool)  {
    self.builder.set_bool_field_mask(64, value, true);
}
)"},
      {"S", "ratio", R"(#[inline]
pub fn set_ratio(&mut self, value: f32)  {
    self.builder.set_data_field_mask::<f32>(3, value, 1069547520u32);
}
)"},
      {"S", "negZero", R"(#[inline]
pub fn set_neg_zero(&mut self, value: f64)  {
    self.builder.set_data_field_mask::<f64>(3, value, 9223372036854775808u64);
}
)"},
      {"S", "nothing", R"(#[inline]
pub fn set_nothing(&mut self, _value: ())  {
}
)"},
      {"S", "label", R"(#[inline]
pub fn set_label(&mut self, value: impl ::capnp::traits::SetterInput<::capnp::text::Owned>)  {
    ::capnp::traits::SetterInput::set_pointer_builder(self.builder.reborrow().get_pointer_field(0), value, false).unwrap()
}
#[inline]
pub fn init_label(self, size: u32) -> ::capnp::text::Builder<'a> {
    self.builder.get_pointer_field(0).init_text(size)
}
)"},
      {"S", "blob", R"(#[inline]
pub fn set_blob(&mut self, value: ::capnp::data::Reader<'_>)  {
    self.builder.reborrow().get_pointer_field(1).set_data(value);
}
#[inline]
pub fn init_blob(self, size: u32) -> ::capnp::data::Builder<'a> {
    self.builder.get_pointer_field(1).init_data(size)
}
)"},
      // Lists of numbers, text or enums take any setter input; other lists a reader.
      {"S", "nums", R"(#[inline]
pub fn set_nums(&mut self, value: impl ::capnp::traits::SetterInput<::capnp::primitive_list::Owned<i32>>) -> ::capnp::Result<()> {
    ::capnp::traits::SetterInput::set_pointer_builder(self.builder.reborrow().get_pointer_field(2), value, false)
}
#[inline]
pub fn init_nums(self, size: u32) -> ::capnp::primitive_list::Builder<'a,i32> {
    ::capnp::traits::FromPointerBuilder::init_pointer(self.builder.get_pointer_field(2), size)
}
)"},
      {"S", "names", R"(#[inline]
pub fn set_names(&mut self, value: impl ::capnp::traits::SetterInput<::capnp::text_list::Owned>) -> ::capnp::Result<()> {
    ::capnp::traits::SetterInput::set_pointer_builder(self.builder.reborrow().get_pointer_field(3), value, false)
}
#[inline]
pub fn init_names(self, size: u32) -> ::capnp::text_list::Builder<'a> {
    ::capnp::traits::FromPointerBuilder::init_pointer(self.builder.get_pointer_field(3), size)
}
)"},
      {"S", "inners", R"(#[inline]
pub fn set_inners(&mut self, value: ::capnp::struct_list::Reader<'_,crate::setters_capnp::inner::Owned>) -> ::capnp::Result<()> {
    ::capnp::traits::SetterInput::set_pointer_builder(self.builder.reborrow().get_pointer_field(4), value, false)
}
#[inline]
pub fn init_inners(self, size: u32) -> ::capnp::struct_list::Builder<'a,crate::setters_capnp::inner::Owned> {
    ::capnp::traits::FromPointerBuilder::init_pointer(self.builder.get_pointer_field(4), size)
}
)"},
      // Without parameters the initializer keeps the comma after self.
      {"S", "inner", R"(#[inline]
pub fn set_inner(&mut self, value: crate::setters_capnp::inner::Reader<'_>) -> ::capnp::Result<()> {
    ::capnp::traits::SetterInput::set_pointer_builder(self.builder.reborrow().get_pointer_field(5), value, false)
}
#[inline]
pub fn init_inner(self, ) -> crate::setters_capnp::inner::Builder<'a> {
    ::capnp::traits::FromPointerBuilder::init_pointer(self.builder.get_pointer_field(5), 0)
}
)"},
      {"S", "svc", R"(#[inline]
pub fn set_svc(&mut self, value: crate::setters_capnp::svc::Client)  {
    self.builder.reborrow().get_pointer_field(6).set_capability(value.client.hook);
}
)"},
      {"S", "color", R"(#[inline]
pub fn set_color(&mut self, value: crate::setters_capnp::Color)  {
    self.builder.set_data_field_mask::<u16>(5, value as u16, 2);
}
)"},
      {"S", "plain", R"(#[inline]
pub fn set_plain(&mut self, value: crate::setters_capnp::Color)  {
    self.builder.set_data_field::<u16>(8, value as u16);
}
)"},
      {"S", "extra", R"(#[inline]
pub fn init_extra(self, ) -> ::capnp::any_pointer::Builder<'a> {
    let mut result = ::capnp::any_pointer::Builder::new(self.builder.get_pointer_field(7));
    result.clear();
    result
}
)"},
      // Union members select themselves first, in every method.
      {"Gen", "n", R"(#[inline]
pub fn set_n(&mut self, _value: ())  {
    self.builder.set_data_field::<u16>(3, 0);
}
)"},
      {"Gen", "t", R"(#[inline]
pub fn initn_t(self, length: u32) -> <T as ::capnp::traits::Owned>::Builder<'a> {
    self.builder.set_data_field::<u16>(3, 1);
    ::capnp::any_pointer::Builder::new(self.builder.get_pointer_field(0)).initn_as(length)
}
#[inline]
pub fn set_t(&mut self, value: impl ::capnp::traits::SetterInput<T>) -> ::capnp::Result<()> {
    self.builder.set_data_field::<u16>(3, 1);
    ::capnp::traits::SetterInput::set_pointer_builder(self.builder.reborrow().get_pointer_field(0), value, false)
}
#[inline]
pub fn init_t(self, ) -> <T as ::capnp::traits::Owned>::Builder<'a> {
    self.builder.set_data_field::<u16>(3, 1);
    ::capnp::any_pointer::Builder::new(self.builder.get_pointer_field(0)).init_as()
}
)"},
  };
  std::string methods;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.node) + "." + c.field);
    EXPECT_EQ(setter(fx, c.node, c.field), c.methods);
    // Gathers the expected text, so the parse check is about the table itself; a mismatch is
    // already reported by the comparison above.
    methods += c.methods;
  }
  std::string diagnostics;
  EXPECT_TRUE(testing::rust_parses_2021_and_2024("impl<'a> Builder<'a> {\n" + methods + "}\n", &diagnostics))
      << diagnostics;
}

// A group has no storage of its own but shares the data and pointer sections of the struct around
// it. Initializing it cannot hand out a fresh zeroed object, so the method clears the group's
// fields one by one, nested groups included, and then converts the same builder. Clearing a
// pointer goes through reborrow, which borrows the builder mutably, hence mut self.
TEST(FieldSetters, GroupInitializersResetEveryField) {
  Fixture fx({{"setters.capnp", SCHEMA}});
  struct Case {
    const char* field;
    const char* methods;
  };
  const Case cases[] = {
      // Numbers and bools only: no mutable receiver.
      {"counts", R"(#[inline]
pub fn init_counts(self, ) -> crate::setters_capnp::g::counts::Builder<'a> {
    self.builder.set_data_field::<u32>(0, 0u32);
    self.builder.set_bool_field(32, false);
    self.builder.into()
}
)"},
      // A pointer in a nested group makes the receiver mutable.
      {"deep", R"(#[inline]
pub fn init_deep(mut self, ) -> crate::setters_capnp::g::deep::Builder<'a> {
    self.builder.set_data_field::<i8>(5, 0i8);
    self.builder.reborrow().get_pointer_field(0).clear();
    self.builder.into()
}
)"},
      // The group's own union is reset first; two uint32 members at one
      // offset reset it once, an int32 there once more.
      {"u", R"(#[inline]
pub fn init_u(self, ) -> crate::setters_capnp::g::u::Builder<'a> {
    self.builder.set_data_field::<u16>(3, 0);
    self.builder.set_data_field::<u32>(2, 0u32);
    self.builder.set_data_field::<i32>(2, 0i32);
    self.builder.into()
}
)"},
      // A group that is a member of the struct's union selects itself first.
      {"w", R"(#[inline]
pub fn init_w(mut self, ) -> crate::setters_capnp::g::w::Builder<'a> {
    self.builder.set_data_field::<u16>(6, 1);
    self.builder.reborrow().get_pointer_field(1).clear();
    self.builder.into()
}
)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // The 6 is the offset of G's own union tag in 16-bit units, so bytes 12 and 13, right after
    // the 32 bits that the members of u share at byte 8. Only init_w writes it; the 3 in init_u is
    // the tag of the group's own union.
    EXPECT_EQ(setter(fx, "G", c.field, 6), c.methods);
  }
}

// As members of one union, a, b and the group i all use pointer slot 0. The statements for a and b
// are the same line and are reduced to one, while the line for c sits in a nested seq of its own.
TEST(FieldSetters, ZeroFieldsComparesOnlyItsOwnStatements) {
  // The inner group's statement repeats the outer one's; only lines of the
  // same call are compared, so it stays.
  Fixture fx({{"z.capnp", R"(
@0xf1a2b3c4d5e6f70a;
struct Z {
  o :group {
    union {
      a @0 :Text;
      b @1 :Data;
      i :group { c @2 :Text; }
    }
  }
}
)"}});
  bool mut_self = false;
  FormattedText statements;
  ASSERT_FALSE(capture_errors([&] { statements = zero_fields_of_group(fx.ctx(), fx.id("Z.o"), mut_self); }));
  EXPECT_TRUE(mut_self);
  // Compares structure, not printed text, so the nested seq has to be there as well as the right
  // lines.
  EXPECT_EQ(statements, seq({
                            line("self.builder.set_data_field::<u16>(0, 0);"),
                            line("self.builder.reborrow().get_pointer_field(0).clear();"),
                            seq({line("self.builder.reborrow().get_pointer_field(0).clear();")}),
                        }));
}

// Null means unset for a pointer field, and the rows for other kinds expect no method. For a union
// member the tag is tested first: members can share a pointer slot, so a non-null pointer alone
// might belong to another member. The reader fetches the pointer and asks it, while the builder
// uses is_pointer_field_null, which needs no mutable access to the message.
TEST(FieldSetters, HasMethodsForPointerFields) {
  Fixture fx({{"setters.capnp", SCHEMA}});
  struct Case {
    const char* node;
    const char* field;
    Side side;
    const char* methods;  // empty: no method
  };
  const Case cases[] = {
      {"S", "label", Side::Reader, R"(#[inline]
pub fn has_label(&self) -> bool {
    !self.reader.get_pointer_field(0).is_null()
}
)"},
      {"S", "svc", Side::Builder, R"(#[inline]
pub fn has_svc(&self) -> bool {
    !self.builder.is_pointer_field_null(6)
}
)"},
      {"Gen", "t", Side::Reader, R"(#[inline]
pub fn has_t(&self) -> bool {
    if self.reader.get_data_field::<u16>(3) != 1 { return false; }
    !self.reader.get_pointer_field(0).is_null()
}
)"},
      {"Gen", "t", Side::Builder, R"(#[inline]
pub fn has_t(&self) -> bool {
    if self.builder.get_data_field::<u16>(3) != 1 { return false; }
    !self.builder.is_pointer_field_null(0)
}
)"},
      {"S", "count", Side::Reader, ""},
      {"S", "color", Side::Builder, ""},
      {"Gen", "n", Side::Reader, ""},
      {"G", "deep", Side::Reader, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.node) + "." + c.field + " " + std::string(side_names(c.side).member));
    FormattedText methods;
    auto status = capture_errors([&] {
      auto f = fx.field(c.node, c.field);
      methods = generate_haser(3, camel_to_snake_case(f.getName().cStr()), f, c.side);
    });
    ASSERT_FALSE(status) << status->display();
    // For rows without a method an empty seq is required, not merely something that prints as
    // nothing.
    if (*c.methods == '\0') {
      EXPECT_EQ(methods, seq({}));
    } else {
      EXPECT_EQ(stringify(methods), c.methods);
    }
  }
}

TEST(FieldSetters, MalformedRequests) {
  Fixture fx({{"setters.capnp", SCHEMA}});
  EditedContext edited(fx.ctx());
  auto s = edited.edit(fx.id("S"));
  // This default and the next fail on different paths, count in the primitive mask and color in
  // the enum branch, hence the different messages below. The number 2 would be blue, but held as a
  // uint16 it is not an enum value.
  field_named(s, "count").getSlot().getDefaultValue().setText("x");
  field_named(s, "color").getSlot().getDefaultValue().setUint16(2);
  // Each of these two lines damages another level: here the type inside the slot gets the unknown
  // tag, on the next line the field's own tag, which tells a slot from a group.
  set_undefined_tag<Type>(field_named(s, "label").getSlot().getType());
  set_undefined_tag<Field>(field_named(s, "blob"));
  // deep.inner now holds itself.
  uint64_t deep_inner = fx.id("G.deep.inner");
  // Switches p from a slot to a group whose type id points back at the group that contains it.
  // Descending through groups would never end here without a check.
  field_named(edited.edit(deep_inner), "p").initGroup().setTypeId(deep_inner);

  const auto& ctx = edited.ctx();
  auto field = [&](const char* name) { return field_named(s.asReader(), name); };
  EXPECT_EQ(setter(ctx, field("count")), "error: Failed: Non-primitive value found where primitive was expected.");
  EXPECT_EQ(setter(ctx, field("color")), "error: Failed: enum default not an Enum");
  EXPECT_EQ(setter(ctx, field("label")), "error: Failed: unrecognized type");
  EXPECT_TRUE(setter(ctx, field("blob")).starts_with("error: "));
  auto haser = [&](const char* name) {
    return capture_errors([&] { generate_haser(0, "x", field(name), Side::Reader); });
  };
  // label still reads as a slot, so its type is looked at and the unknown tag there is an error.
  EXPECT_TRUE(haser("label"));
  // An unreadable field kind only means no has-method.
  EXPECT_FALSE(haser("blob"));

  bool mut_self = false;
  auto zero = [&](uint64_t id) { return capture_errors([&] { zero_fields_of_group(ctx, id, mut_self); }); };
  // The walk starts at deep, enters inner and meets inner again, so the error names inner and not
  // the group that was asked for.
  EXPECT_EQ(zero(fx.id("G.deep")), Error::failed("group " + std::to_string(deep_inner) + " contains itself"));
  EXPECT_EQ(zero(fx.id("Color")), Error::failed("zero_fields_of_group() expected a struct"));
  EXPECT_EQ(zero(54321), Error::failed("node not found: 54321"));
}

// prim_default gives the mask as source text, or no value when the default's bits are all zero. A
// comparison by value would not do for floats, as -0.0 equals 0.0 while its 32-bit pattern is
// 0x80000000 = 2147483648. Float masks carry a u32 or u64 suffix because they are bit patterns;
// integers print bare.
TEST(FieldSetters, PrimDefault) {
  using Set = std::function<void(Value::Builder)>;
  struct Case {
    const char* name;
    Set set;
    std::optional<std::string> mask;
  };
  const Case cases[] = {
      {"false", [](auto v) { v.setBool(false); }, std::nullopt},
      {"true", [](auto v) { v.setBool(true); }, "true"},
      {"int32 0", [](auto v) { v.setInt32(0); }, std::nullopt},
      {"int8 min", [](auto v) { v.setInt8(-128); }, "-128"},
      {"uint8 max", [](auto v) { v.setUint8(255); }, "255"},
      {"int64 min", [](auto v) { v.setInt64(std::numeric_limits<int64_t>::min()); }, "-9223372036854775808"},
      {"uint64 max", [](auto v) { v.setUint64(std::numeric_limits<uint64_t>::max()); }, "18446744073709551615"},
      {"float32 0", [](auto v) { v.setFloat32(0.0f); }, std::nullopt},
      {"float32 1.5", [](auto v) { v.setFloat32(1.5f); }, "1069547520u32"},
      // Negative zero masks with its sign bit, as the getter does.
      {"float32 -0", [](auto v) { v.setFloat32(-0.0f); }, "2147483648u32"},
      {"float64 0", [](auto v) { v.setFloat64(0.0); }, std::nullopt},
      {"float64 1.5", [](auto v) { v.setFloat64(1.5); }, "4609434218613702656u64"},
      {"float64 -0", [](auto v) { v.setFloat64(-0.0); }, "9223372036854775808u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capnp::MallocMessageBuilder message;
    auto value = message.initRoot<Value>();
    // The setter receives the builder by value, but a builder is a handle into the message, so the
    // write lands in the value read below.
    c.set(value);
    std::optional<std::string> mask;
    // An error would also leave mask empty, so it has to be ruled out before a row that expects no
    // mask proves anything.
    ASSERT_FALSE(capture_errors([&] { mask = prim_default(value.asReader()); }));
    EXPECT_EQ(mask, c.mask);
  }
  // An enum default counts as non-primitive here although it holds a number; enum setters take
  // their mask by another path, as the 2 in set_color shows.
  const Set non_primitive[] = {
      [](auto v) { v.setVoid(); },
      [](auto v) { v.setText("x"); },
      [](auto v) { v.setEnum(1); },
      [](auto v) { v.initStruct(); },
  };
  for (const auto& set : non_primitive) {
    capnp::MallocMessageBuilder message;
    auto value = message.initRoot<Value>();
    set(value);
    EXPECT_EQ(capture_errors([&] { prim_default(value.asReader()); }),
              Error::failed("Non-primitive value found where primitive was expected."));
  }
}

}  // namespace
}  // namespace velmic
