/*
 * Checks the Rust text that generate_union makes for a union: the Which enum, the reader and
 * builder aliases, the which getter and the declarations of defaults. The schema text becomes one
 * shared fixture; union_fields picks a struct's members from it, and union_of passes them with the
 * struct's discriminant offset and type parameters to the generator. The tests then compare the
 * stringified parts with exact text, or look for the lines of single arms.
 */
#include "generator/emit/union.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/emit_calls.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;

// All fields of these structs sit in the unnamed union, so their discriminants count up from 0: in
// Mixed, label is 0 and self is 3.
const char* const UNIONS = R"(@0xe5d1c0de00000004;
struct Shape {
  union {
    circle @0 :Float64;
    square @1 :Float64;
  }
}
struct Named {
  union {
    name @0 :Text;
    id @1 :UInt64;
  }
}
struct Holder(T) {
  union {
    item @0 :T;
    small @1 :UInt8;
  }
}
struct Mixed {
  union {
    label @0 :Text = "hi";
    count @1 :UInt32;
    blob @2 :Data;
    self @3 :Void;
  }
}
struct Pair {
  union {
    g :group { a @0 :UInt32; }
    other @1 :Void;
  }
}
)";

// The fixture is built on the first call and lives until the program ends. Cap'n Proto readers
// only point into their message, so a fixture local to a helper would leave the readers it returns
// dangling.
const Fixture& unions() {
  static const Fixture fixture({{"unions.capnp", UNIONS}});
  return fixture;
}

std::vector<Field::Reader> union_fields(std::string_view struct_name) {
  std::vector<Field::Reader> fields;
  for (auto field : unions().node(struct_name).getStruct().getFields()) {
    if (field.getDiscriminantValue() != NO_DISCRIMINANT) fields.push_back(field);
  }
  return fields;
}

// An empty `fields` stands for all the union's members, so a union without members can't be asked
// for here. A failure is reported without ending the test, and the caller then gets a default
// UnionText.
UnionText union_of(std::string_view struct_name, Side side, std::vector<Field::Reader> fields = {}) {
  const Fixture& fx = unions();
  if (fields.empty()) fields = union_fields(struct_name);
  UnionText result;
  auto status = capture_errors([&] {
    Node::Reader node = fx.node(struct_name);
    result = generate_union(fx.ctx(), node.getStruct().getDiscriminantOffset(), fields, side,
                            parameters_texts(fx.ctx(), node));
  });
  EXPECT_FALSE(status) << status->display();
  return result;
}

TEST(Union, EnumAndAliasesByMemberKind) {
  struct Case {
    const char* struct_name;
    const char* enum_decl;
    const char* reader_alias;
    const char* builder_alias;
    // Only Mixed's label states a default, "hi", so that case alone expects one.
    size_t default_decls;
  };
  const Case cases[] = {
      {"Shape", "pub enum Which {\n    Circle(f64),\n    Square(f64),\n}\n", "pub type WhichReader = Which;\n",
       "pub type WhichBuilder = Which;\n", 0},
      // A pointer member gets a type parameter; no struct parameter is used.
      {"Named", "pub enum Which<A0> {\n    Name(A0),\n    Id(u64),\n}\n",
       "pub type WhichReader<'a,> = Which<::capnp::Result<::capnp::text::Reader<'a>>>;\n",
       "pub type WhichBuilder<'a,> = Which<::capnp::Result<::capnp::text::Builder<'a>>>;\n", 0},
      {"Holder", "pub enum Which<A0> {\n    Item(A0),\n    Small(u8),\n}\n",
       "pub type WhichReader<'a,T> = Which<::capnp::Result<<T as ::capnp::traits::Owned>::Reader<'a>>>;\n",
       "pub type WhichBuilder<'a,T> = Which<::capnp::Result<<T as ::capnp::traits::Owned>::Builder<'a>>>;\n", 0},
      // Parameters are counted per introduced parameter, in member order;
      // "self" is a keyword as a variant.
      {"Mixed", "pub enum Which<A0,A1> {\n    Label(A0),\n    Count(u32),\n    Blob(A1),\n    Self_(()),\n}\n",
       "pub type WhichReader<'a,> = "
       "Which<::capnp::Result<::capnp::text::Reader<'a>>,::capnp::Result<::capnp::data::Reader<'a>>>;\n",
       "pub type WhichBuilder<'a,> = "
       "Which<::capnp::Result<::capnp::text::Builder<'a>>,::capnp::Result<::capnp::data::Builder<'a>>>;\n",
       1},
      // A group always gets a type parameter, generic fields or not.
      {"Pair", "pub enum Which<A0> {\n    G(A0),\n    Other(()),\n}\n",
       "pub type WhichReader<'a,> = Which<crate::unions_capnp::pair::g::Reader<'a>>;\n",
       "pub type WhichBuilder<'a,> = Which<crate::unions_capnp::pair::g::Builder<'a>>;\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.struct_name);
    UnionText reader = union_of(c.struct_name, Side::Reader);
    UnionText builder = union_of(c.struct_name, Side::Builder);
    // Both sides must give the same enum: what differs between reader and builder is put in
    // through the aliases' type arguments.
    EXPECT_EQ(stringify(reader.enum_decl), c.enum_decl);
    EXPECT_EQ(stringify(builder.enum_decl), c.enum_decl);
    EXPECT_EQ(stringify(reader.type_alias), c.reader_alias);
    EXPECT_EQ(stringify(builder.type_alias), c.builder_alias);
    EXPECT_EQ(reader.default_decls.size(), c.default_decls);
  }
}

TEST(Union, WhichGetterMatchesOnTheDiscriminant) {
  const Fixture& fx = unions();
  UnionText reader;
  // The offset is passed by hand as 2, where Shape's own is 4, so the 2 in the getter shows that
  // the argument is used. Empty parameter texts leave WhichReader without arguments.
  auto status = capture_errors(
      [&] { reader = generate_union(fx.ctx(), 2, union_fields("Shape"), Side::Reader, TypeParameterTexts()); });
  ASSERT_FALSE(status) << status->display();
  // Both arms read slot 0, since the members of a union share their storage, and the last arm
  // hands back a discriminant the schema doesn't know.
  EXPECT_EQ(stringify(reader.which_getter),
            "#[inline]\n"
            "pub fn which(self) -> ::core::result::Result<WhichReader, ::capnp::NotInSchema> {\n"
            "    match self.reader.get_data_field::<u16>(2) {\n"
            "        0 => {\n"
            "            ::core::result::Result::Ok(Circle(\n"
            "                self.reader.get_data_field::<f64>(0)\n"
            "            ))\n"
            "        }\n"
            "        1 => {\n"
            "            ::core::result::Result::Ok(Square(\n"
            "                self.reader.get_data_field::<f64>(0)\n"
            "            ))\n"
            "        }\n"
            "        x => ::core::result::Result::Err(::capnp::NotInSchema(x))\n"
            "    }\n"
            "}\n");

  // Arms and variants follow the member list, not the discriminants.
  std::vector<Field::Reader> reversed = union_fields("Shape");
  std::reverse(reversed.begin(), reversed.end());
  UnionText builder = union_of("Shape", Side::Builder, reversed);
  EXPECT_EQ(stringify(builder.enum_decl), "pub enum Which {\n    Square(f64),\n    Circle(f64),\n}\n");
  // Shape's f64 fills the first 64 bits, which are u16 slots 0 to 3, so the discriminant lands in
  // slot 4.
  EXPECT_EQ(stringify(builder.which_getter),
            "#[inline]\n"
            "pub fn which(self) -> ::core::result::Result<WhichBuilder, ::capnp::NotInSchema> {\n"
            "    match self.builder.get_data_field::<u16>(4) {\n"
            "        1 => {\n"
            "            ::core::result::Result::Ok(Square(\n"
            "                self.builder.get_data_field::<f64>(0)\n"
            "            ))\n"
            "        }\n"
            "        0 => {\n"
            "            ::core::result::Result::Ok(Circle(\n"
            "                self.builder.get_data_field::<f64>(0)\n"
            "            ))\n"
            "        }\n"
            "        x => ::core::result::Result::Err(::capnp::NotInSchema(x))\n"
            "    }\n"
            "}\n");
}

TEST(Union, VoidAndGroupArms) {
  // Void has no data to read, so its arm yields the unit value.
  std::string mixed = stringify(union_of("Mixed", Side::Reader).which_getter);
  EXPECT_TRUE(has_lines(mixed, {"        3 => {", "            ::core::result::Result::Ok(Self_(", "                ()",
                                "            ))", "        }"}));
  // The group's a, a UInt32, takes u16 slots 0 and 1, which puts the discriminant in slot 2. The
  // arm reads no field and converts the whole builder into the group's.
  std::string pair = stringify(union_of("Pair", Side::Builder).which_getter);
  EXPECT_TRUE(has_lines(pair, {"    match self.builder.get_data_field::<u16>(2) {", "        0 => {",
                               "            ::core::result::Result::Ok(G(", "                self.builder.into()",
                               "            ))", "        }"}));
}

}  // namespace
}  // namespace velmic
