/*
 * Generates Rust from small enum schemas and checks the resulting text. A Fixture holds the parsed
 * schema; the first three tests take the whole output of generate(), compare it in full or by
 * chosen lines, and pass that same output to a Rust syntax check for the 2021 and 2024 editions.
 * The last test calls generate_enum directly with its own Lines, so that it can see what an error
 * leaves behind. Encoded nodes are folded to a row count for the full comparison, while the syntax
 * check gets the unfolded code.
 */
#include "generator/emit/enum.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "generator/error.h"
#include "generator/text/template.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;
using testing::rust_parses_2021_and_2024;

// Collapses every run of "::capnp::word(...)," lines into one line
// "<N words>" at the run's indentation, so expected texts need not spell out
// encoded schema nodes byte by byte.
std::string elide_words(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  std::string row;
  size_t run = 0;
  std::string run_indent;
  // Ends the current run: with run at 3 and an indent of four spaces it appends "    <3 words>".
  // With run at 0 it adds nothing, so it can be called before each ordinary row.
  auto flush = [&] {
    if (run > 0) out += run_indent + "<" + std::to_string(run) + " words>\n";
    run = 0;
  };
  while (std::getline(in, row)) {
    size_t start = row.find_first_not_of(' ');
    // 13 is the length of "::capnp::word". The npos test has to come first, because compare throws
    // when its start lies past the end of the row; blank rows are therefore kept as they are.
    if (start != std::string::npos && row.compare(start, 13, "::capnp::word") == 0) {
      // The first row of a run sets the indentation; that of later rows is not looked at.
      if (run++ == 0) run_indent = row.substr(0, start);
      continue;
    }
    // Flushed before the row is added, so that the count stands where the folded rows stood.
    flush();
    out += row + "\n";
  }
  // A text that ends in a word row has no later row to trigger the flush, and its last run would
  // be lost.
  flush();
  return out;
}

// The word count of a node's encoded form: the node with everything it
// points to, plus the root pointer.
std::string encoded_words(const Fixture& fx, std::string_view name) {
  return std::to_string(fx.node(name).totalSize().wordCount + 1);
}

TEST(Enum, RendersDeclarationConversionsAndModule) {
  Fixture fx({{"test.capnp", R"(
    @0xe1e2e3e4e5e6e7e8;
    using Rust = import "/rust.capnp";
    enum Colour @0xd0e1f2a3b4c5d6e7 {
      red @0;
      greenish @1 $Rust.name("lime");
      self @2;
    }
  )"}});
  // Used twice below, as the declared length of ENCODED_NODE and as the number of folded rows, so
  // an array whose length and contents disagree fails the comparison.
  std::string n = encoded_words(fx, "Colour");
  // The raw string opens with a line break, so the generated code must start with an empty line
  // too. Enumerant 1 appears as Lime, from its annotation, and that annotation is the first on
  // child 1, hence the arm (Some(1), 0) with the text type.
  std::string expected = R"(
#[repr(u16)]
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum Colour {
    Red = 0,
    Lime = 1,
    Self_ = 2,
}

impl ::capnp::introspect::Introspect for Colour {
    fn introspect() -> ::capnp::introspect::Type { ::capnp::introspect::TypeVariant::Enum(::capnp::introspect::RawEnumSchema::new(&colour::ARENA, colour::get_annotation_types)).into() }
}
impl ::core::convert::From<Colour> for ::capnp::dynamic_value::Reader<'_> {
    fn from(e: Colour) -> Self { ::capnp::dynamic_value::Enum::new(e.into(), ::capnp::introspect::RawEnumSchema::new(&colour::ARENA, colour::get_annotation_types).into()).into() }
}
impl ::core::convert::TryFrom<u16> for Colour {
    type Error = ::capnp::NotInSchema;
    fn try_from(value: u16) -> ::core::result::Result<Self, <Colour as ::core::convert::TryFrom<u16>>::Error> {
        match value {
            0 => ::core::result::Result::Ok(Self::Red),
            1 => ::core::result::Result::Ok(Self::Lime),
            2 => ::core::result::Result::Ok(Self::Self_),
            n => ::core::result::Result::Err(::capnp::NotInSchema(n)),
        }
    }
}
impl From<Colour> for u16 {
    #[inline]
    fn from(x: Colour) -> u16 { x as u16 }
}
impl ::capnp::traits::HasTypeId for Colour {
    const TYPE_ID: u64 = 0xd0e1_f2a3_b4c5_d6e7u64;
}
mod colour {
pub(crate) static ENCODED_NODE: [::capnp::Word; )" +
                         n + R"(] = [
    <)" + n + R"( words>
];
pub(crate) fn get_annotation_types(child_index: Option<u16>, index: u32) -> ::capnp::introspect::Type {
        match (child_index, index) {
            (Some(1), 0) => <::capnp::text::Owned as ::capnp::introspect::Introspect>::introspect(),
            _ => ::capnp::introspect::panic_invalid_annotation_indices(child_index, index),
        }
}
pub(crate) static ARENA: ::capnp::private::arena::GeneratedCodeArena = ::capnp::private::arena::GeneratedCodeArena::new(&ENCODED_NODE);
}
)";
  std::string code = fx.generate();
  EXPECT_EQ(elide_words(code), expected);
  std::string diagnostics;
  EXPECT_TRUE(rust_parses_2021_and_2024(code, &diagnostics)) << diagnostics;
}

TEST(Enum, WithoutEnumerantsKeepsOnlyTheCatchAllArm) {
  Fixture fx({{"test.capnp", "@0xe1e2e3e4e5e6e7e8;\nenum Nothing {}\n"}});
  std::string code = fx.generate();
  // With no enumerants there is no numbered arm, and a u16 of whatever value falls through to n
  // and is returned as NotInSchema.
  EXPECT_TRUE(has_lines_in_order(
      code, {{"pub enum Nothing {", "}"},
             {"        match value {", "            n => ::core::result::Result::Err(::capnp::NotInSchema(n)),",
              "        }"}}));
  std::string diagnostics;
  EXPECT_TRUE(rust_parses_2021_and_2024(code, &diagnostics)) << diagnostics;
}

TEST(Enum, NamesThatAreKeywordsAreWrittenInEveryPath) {
  struct Case {
    const char* name;
    const char* type_name;
    const char* module;  // never the type's own name: they share a namespace
  };
  // Keywords that Rust accepts as raw identifiers take r# as a type and a trailing underscore as a
  // module. self, super, crate and _ cannot be raw, so the type takes the underscore and the
  // module a second one: self_, self__. colour and alignof are no keywords, yet their modules
  // still need the underscore to differ from the type.
  const Case cases[] = {
      {"type", "r#type", "type_"},     {"match", "r#match", "match_"},
      {"async", "r#async", "async_"},  {"gen", "r#gen", "gen_"},
      {"self", "self_", "self__"},     {"super", "super_", "super__"},
      {"crate", "crate_", "crate__"},  {"_", "__", "___"},
      {"colour", "colour", "colour_"}, {"alignof", "alignof", "alignof_"},
  };
  // The enum at the top and nested; as a field, a default, a list element, a
  // union member, a group member and a constant.
  const std::string schema = R"(
    @0xe1e2e3e4e5e6e7e8;
    using Rust = import "/rust.capnp";
    enum E $Rust.name("{}") { red @0; }
    struct S {
      enum Inner $Rust.name("{}") { blue @0; }
      e @0 :E = red;
      list @1 :List(Inner);
      union { u @2 :E; v @3 :Void; }
      g :group { inner @4 :Inner; }
    }
    const c :E = red;
  )";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both enums get the same name. They do not clash, since one sits in e_capnp and the other in
    // the module s inside it.
    Fixture fx({{"e.capnp", fmt(schema, {c.name, c.name})}});
    std::string code = fx.generate();
    std::string top = fmt("crate::e_capnp::{}", {c.type_name});
    std::string inner = fmt("crate::e_capnp::s::{}", {c.type_name});
    // Here {0} repeats the first argument, so the module name fills both places. The path is
    // relative, as the impl stands beside the module.
    std::string introspect =
        fmt("    fn introspect() -> ::capnp::introspect::Type { ::capnp::introspect::TypeVariant::Enum("
            "::capnp::introspect::RawEnumSchema::new(&{}::ARENA, {0}::get_annotation_types)).into() }",
            {c.module});
    // Member 0 of S is e, of type E, so the arm "0 =>" naming Inner belongs to the group g, whose
    // sole member is inner.
    for (const std::string& expected : {
             fmt("pub enum {} {", {c.type_name}),
             fmt("mod {} {", {c.module}),
             fmt("impl ::core::convert::TryFrom<u16> for {} {", {c.type_name}),
             introspect,
             fmt("        pub fn get_e(self) -> ::core::result::Result<{},::capnp::NotInSchema> {", {top}),
             fmt("        pub fn set_e(&mut self, value: {})  {", {top}),
             fmt("        pub fn get_list(self) -> ::capnp::Result<::capnp::enum_list::Reader<'a,{}>> {", {inner}),
             fmt("        U(::core::result::Result<{},::capnp::NotInSchema>),", {top}),
             fmt("            pub fn get_inner(self) -> ::core::result::Result<{},::capnp::NotInSchema> {", {inner}),
             fmt("                    0 => <{} as ::capnp::introspect::Introspect>::introspect(),", {inner}),
             fmt("pub const C: {} = {0}::Red;", {top}),
         }) {
      EXPECT_TRUE(has_lines(code, {expected}));
    }
    // gen is a keyword from the 2024 edition on, so its raw form has to parse in both editions.
    std::string diagnostics;
    EXPECT_TRUE(rust_parses_2021_and_2024(code, &diagnostics)) << diagnostics;
  }
}

TEST(Enum, FailureLeavesTheOutputUntouched) {
  Fixture fx({{"test.capnp", R"(
    @0xe1e2e3e4e5e6e7e8;
    using Rust = import "/rust.capnp";
    enum Bad { fine @0; broken @1 $Rust.name("not-an-identifier"); }
  )"}});
  // The line already present shows both kinds of damage: rows left over from the failed enum, and
  // earlier output being cleared. The bad name is on the second enumerant, so the failure comes
  // after a valid one.
  Lines output{line("before")};
  auto status = capture_errors([&] { generate_enum(fx.ctx(), fx.id("Bad"), fx.node("Bad"), output); });
  // Stops the test here if no error was captured, as the next line dereferences status.
  ASSERT_TRUE(status);
  EXPECT_EQ(status->display(), "Failed: rust.name annotation value must only contain alphanumeric characters and '_'");
  EXPECT_EQ(output, Lines{line("before")});
}

}  // namespace
}  // namespace velmic
