#include "generator/names.h"

#include <gtest/gtest.h>

#include "generator/error.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;

TEST(Names, CaseConversions) {
  struct Case {
    const char* in;
    const char* snake;
    const char* module;
    const char* upper;
    const char* capitalized;
  };
  const Case cases[] = {
      {"fooBarBaz", "foo_bar_baz", "foo_bar_baz", "FOOBARBAZ", "FooBarBaz"},
      {"Person", "person", "person", "PERSON", "Person"},
      {"XMLReader", "x_m_l_reader", "x_m_l_reader", "XMLREADER", "XMLReader"},
      {"foo2Bar", "foo2_bar", "foo2_bar", "FOO2BAR", "Foo2Bar"},
      {"foo_Bar", "foo__bar", "foo__bar", "FOO_BAR", "Foo_Bar"},
      {"", "", "", "", ""},
      // Non-ASCII uppercase letters start a word but are not lowered.
      {"straßeÄpfel", "straße_Äpfel", "straße_Äpfel", "STRAßEÄPFEL", "StraßeÄpfel"},
      {"éclair", "éclair", "éclair", "éCLAIR", "éclair"},
      // Keywords, in any case, get "_"; a name that only contains one does not.
      {"Type", "type", "type_", "TYPE", "Type"},
      {"Match", "match", "match_", "MATCH", "Match"},
      {"matchAll", "match_all", "match_all", "MATCHALL", "MatchAll"},
      {"Self", "self", "self_", "SELF", "Self"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(camel_to_snake_case(c.in), c.snake);
    EXPECT_EQ(module_name(c.in), c.module);
    EXPECT_EQ(snake_to_upper_case(c.in), c.upper);
    EXPECT_EQ(capitalize_first_letter(c.in), c.capitalized);
  }
}

TEST(Names, KeywordsOfEveryEdition) {
  // The classic keyword list gets "_"; words reserved by later editions are
  // written as raw identifiers, which keep naming the same item.
  for (const char* word : {"abstract", "alignof", "as", "be", "become", "box", "break", "const", "continue", "crate",
                           "do", "else", "enum", "extern", "false", "final", "fn", "for", "if", "impl", "in",
                           "let", "loop", "macro", "match", "mod", "move", "mut", "offsetof", "once", "override",
                           "priv", "proc", "pub", "pure", "ref", "return", "self", "sizeof", "static", "struct",
                           "super", "trait", "true", "type", "typeof", "unsafe", "unsized", "use", "virtual",
                           "where", "while", "yield"}) {
    EXPECT_EQ(module_name(word), std::string(word) + "_");
  }
  EXPECT_EQ(module_name("async"), "r#async");
  EXPECT_EQ(module_name("Await"), "r#await");
  EXPECT_EQ(module_name("dyn"), "r#dyn");
  EXPECT_EQ(module_name("try"), "r#try");
  EXPECT_EQ(module_name("gen"), "r#gen");
  EXPECT_EQ(module_name("tryAgain"), "try_again");
  EXPECT_EQ(module_name("union"), "union");

  EXPECT_EQ(variant_name("self"), "Self_");
  EXPECT_EQ(variant_name("Self"), "Self_");
  EXPECT_EQ(variant_name("selfie"), "Selfie");
  EXPECT_EQ(capnp_name_to_rust_name("Self", true), "Self_");
  EXPECT_EQ(capnp_name_to_rust_name("MyEnum", true), "MyEnum");
  EXPECT_EQ(capnp_name_to_rust_name("MyEnum", false), "my_enum");
}

const char* ANNOTATED = R"(
@0xd1c2b3a4f5e60718;
using Rust = import "/rust.capnp";
annotation number @0xe1c2b3a4f5e60719 (field) :UInt32;
struct S {
  plain @0 :UInt32;
  renamed @1 :UInt32 $Rust.name("überName_2");
  twice @2 :UInt32 $Rust.name("first") $Rust.name("second");
  hyphen @3 :UInt32 $Rust.name("bad-name");
  notText @4 :UInt32 $number(5);
  optText @5 :Text $Rust.option;
  optList @6 :List(UInt8) $Rust.option;
  optIface @7 :I $Rust.option;
  optNumber @8 :UInt32 $Rust.option;
  noOption @9 :I;
}
enum E { red @0; green @1 $Rust.name("Verde"); }
interface I {}
)";

TEST(Names, AnnotationsOnFieldsAndEnumerants) {
  Fixture fx({{"a.capnp", ANNOTATED}});
  auto name = [&](const char* field) { return get_field_name(fx.field("S", field)); };
  EXPECT_EQ(name("plain"), "plain");
  EXPECT_EQ(name("renamed"), "überName_2");
  EXPECT_EQ(name("twice"), "first");
  EXPECT_EQ(capture_errors([&] { name("hyphen"); }),
            Error::failed("rust.name annotation value must only contain alphanumeric characters and '_'"));
  // Only the name annotation's id matters: another annotation is ignored.
  EXPECT_EQ(name("notText"), "notText");

  auto enumerants = fx.node("E").getEnum().getEnumerants();
  EXPECT_EQ(get_enumerant_name(enumerants[0]), "red");
  EXPECT_EQ(get_enumerant_name(enumerants[1]), "Verde");

  const std::string option_error =
      "$Rust.option annotation only supported on pointer fields (support for optional interfaces isn't implemented "
      "yet)";
  EXPECT_TRUE(is_option_field(fx.field("S", "optText")));
  EXPECT_TRUE(is_option_field(fx.field("S", "optList")));
  EXPECT_FALSE(is_option_field(fx.field("S", "noOption")));
  for (const char* field : {"optIface", "optNumber"}) {
    SCOPED_TRACE(field);
    EXPECT_EQ(capture_errors([&] { is_option_field(fx.field("S", field)); }), Error::failed(option_error));
  }
  // A group cannot be optional (an annotation of the same id that allows groups).
  Fixture group_fx({{"g.capnp", "@0xd1c2b3a4f5e6071b;\n"
                                "annotation opt @0xabfef22c4ee1964e (group) :Void;\n"
                                "struct S { g :group $opt { x @0 :Text; } }\n"}});
  EXPECT_EQ(capture_errors([&] { is_option_field(group_fx.field("S", "g")); }), Error::failed(option_error));
}

TEST(Names, ParentModuleSegments) {
  Fixture fx({{"a.capnp", R"(
@0xd1c2b3a4f5e6071a;
annotation t1 @0xabee386cd1450364 (struct) :Text;
struct A $t1("a::b") {}
struct B $t1("a::") {}
struct C $t1("") {}
struct D $t1("x") {}
)"}});
  auto segments = [&](const char* node) { return get_parent_module(fx.node(node).getAnnotations()[0]); };
  using V = std::vector<std::string>;
  EXPECT_EQ(segments("A"), (V{"a", "b"}));
  EXPECT_EQ(segments("B"), (V{"a", ""}));
  EXPECT_EQ(segments("C"), (V{""}));
  EXPECT_EQ(segments("D"), (V{"x"}));

  // Node annotations are read while the scope map is built.
  auto bytes = testing::compile_request({{"b.capnp", R"(
@0xd1c2b3a4f5e6071c;
annotation badName @0xc2fe4c6d100166d0 (struct) :UInt8;
struct E $badName(1) {}
)"}});
  EXPECT_EQ(testing::context_error(bytes), Error::failed("expected rust.name annotation value to be of type Text"));
  bytes = testing::compile_request({{"c.capnp", R"(
@0xd1c2b3a4f5e6071d;
annotation badParent @0xabee386cd1450364 (enum) :Bool;
enum E $badParent(true) { a @0; }
)"}});
  EXPECT_EQ(testing::context_error(bytes),
            Error::failed("expected rust.parentModule annotation value to be of type Text"));
}

}  // namespace
}  // namespace velmic
