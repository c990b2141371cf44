/*
 * Checks how schema names become Rust names, from bare strings up to annotations read out of
 * compiled schemas. The early tests hand strings to the conversion functions and compare results
 * with tables. The later ones compile small schemas and read names, option flags and parent
 * modules from their fields, enumerants and nodes. Expected failures run inside capture_errors,
 * whose status is compared with the exact error, so the wording of messages is part of what is
 * tested. Where a rule depends on what Rust accepts as an identifier, the table is also compared
 * with an installed rustc.
 */
#include "generator/model/names.h"

#include <capnp/message.h>
#include <gtest/gtest.h>

#include "generator/error.h"
#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;

// The four conversions each start from the same input; they are not chained. That is why the
// upper-case column has no word breaks: "fooBarBaz" gives "FOOBARBAZ", since snake_to_upper_case
// changes letters but inserts nothing, while camel_to_snake_case puts "_" before each capital
// after the first character. An underscore already there is kept, so "foo_Bar" becomes "foo__bar".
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
      // "_" alone cannot name anything.
      {"_", "_", "__", "_", "_"},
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
  for (const char* word :
       {"abstract", "alignof",  "as",      "be",       "become",  "box",   "break", "const", "continue",
        "crate",    "do",       "else",    "enum",     "extern",  "false", "final", "fn",    "for",
        "if",       "impl",     "in",      "let",      "loop",    "macro", "match", "mod",   "move",
        "mut",      "offsetof", "once",    "override", "priv",    "proc",  "pub",   "pure",  "ref",
        "return",   "self",     "sizeof",  "static",   "struct",  "super", "trait", "true",  "type",
        "typeof",   "unsafe",   "unsized", "use",      "virtual", "where", "while", "yield"}) {
    // The suffix form is expected for the whole list, including words such as "alignof" and
    // "pure", so dropping one from the keyword list would change module names in generated code.
    EXPECT_EQ(module_name(word), std::string(word) + "_");
  }
  EXPECT_EQ(module_name("async"), "r#async");
  // Keywords are matched after the conversion to snake case: "Await" becomes "await" first and is
  // then written raw.
  EXPECT_EQ(module_name("Await"), "r#await");
  EXPECT_EQ(module_name("dyn"), "r#dyn");
  EXPECT_EQ(module_name("try"), "r#try");
  EXPECT_EQ(module_name("gen"), "r#gen");
  // The match is against the whole converted name, so "try_again" is left alone although it begins
  // with a keyword.
  EXPECT_EQ(module_name("tryAgain"), "try_again");
  // Rust gives "union" a meaning only in certain positions, so it is a valid module name as it
  // stands.
  EXPECT_EQ(module_name("union"), "union");

  // Capitalizing comes before the keyword check: "self" turns into "Self", which Rust does not
  // allow as a raw identifier, so it takes the suffix instead of "r#".
  EXPECT_EQ(variant_name("self"), "Self_");
  EXPECT_EQ(variant_name("Self"), "Self_");
  EXPECT_EQ(variant_name("selfie"), "Selfie");
  EXPECT_EQ(variant_name("_"), "__");
  EXPECT_EQ(capnp_name_to_rust_name("Self", NameStyle::Verbatim), "Self_");
  EXPECT_EQ(capnp_name_to_rust_name("MyEnum", NameStyle::Verbatim), "MyEnum");
  EXPECT_EQ(capnp_name_to_rust_name("MyEnum", NameStyle::Module), "my_enum");
}

TEST(Names, DeclaredNamesThatAreKeywords) {
  // Keywords of any edition become raw identifiers, except those that cannot
  // be raw; words Rust never reserved, and other cases, stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"type", "r#type"},   {"match", "r#match"}, {"async", "r#async"},   {"gen", "r#gen"},
      {"yield", "r#yield"}, {"self", "self_"},    {"super", "super_"},    {"crate", "crate_"},
      {"_", "__"},          {"Type", "Type"},     {"alignof", "alignof"}, {"union", "union"},
  };
  // Verbatim keeps the case of the name, so "Type" is no keyword here although the module style
  // turns it into "type_".
  for (const auto& [name, rust] : cases) EXPECT_EQ(capnp_name_to_rust_name(name, NameStyle::Verbatim), rust) << name;
}

// For each name, whether rustc takes it as one identifier token (keywords
// included): all run at once, each in a crate of its own.
std::vector<bool> rustc_takes_as_identifiers(const std::string& rustc, const std::vector<std::string>& names) {
  TempDir dir;
  // The commands below use relative file names, so the script has to enter the temporary directory
  // first.
  std::string command = "cd " + quote(dir.path().string()) + "\n";
  for (size_t i = 0; i < names.size(); ++i) {
    std::string crate = "c" + std::to_string(i);
    // An `ident` fragment matches exactly one identifier or keyword token, so the crate compiles
    // just when the name is such a token. An empty name passes no token and "_" is not an `ident`,
    // so both fail to match.
    write_file(dir / (crate + ".rs"),
               "macro_rules! one_identifier { ($i:ident) => {}; }\none_identifier!(" + names[i] + ");\n");
    // Each compile runs in a background subshell and leaves an ".ok" file if rustc succeeds. The
    // marker is needed because the script as a whole cannot return one exit status per name.
    command += "(" + quote(rustc) + " --edition 2021 --crate-type lib --emit metadata --out-dir out " + crate +
               ".rs >/dev/null 2>&1 && touch " + crate + ".ok) &\n";
  }
  // Without the `wait` the shell could return while compiles are still running, and names whose
  // marker is not yet written would count as refused.
  shell(command + "wait");
  std::vector<bool> taken;
  // Answers are pushed in the order of `names`, so the caller can pair them by index.
  for (size_t i = 0; i < names.size(); ++i) taken.push_back(fs::exists(dir / ("c" + std::to_string(i) + ".ok")));
  return taken;
}

// Builds a name annotation directly in a message, which lets a test try any text without running
// the schema compiler. The text must be followed by a NUL byte, as Cap'n Proto requires of a
// Text::Reader; a std::string argument meets this, a view into the middle of a string would not.
// The result is a std::string, so it does not depend on the message that ends with this call.
std::string name_value(std::string_view text) {
  capnp::MallocMessageBuilder message;
  auto annotation = message.initRoot<Annotation>();
  annotation.setId(NAME_ANNOTATION_ID);
  annotation.initValue().setText(capnp::Text::Reader(text.data(), text.size()));
  return name_annotation_value(annotation.asReader());
}

// Holds two answers for each name: what rustc says and what the generator says. They differ on
// purpose in two rows: "a·b" is an identifier to Rust but refused here, and "_" is the reverse.
TEST(Names, NameValuesMustBeRustIdentifiers) {
  const std::string not_alphanumeric = "rust.name annotation value must only contain alphanumeric characters and '_'";
  struct Case {
    std::string name;
    bool rust_identifier;  // rustc's answer, checked below
    std::string error;     // empty: accepted
  };
  auto not_identifier = [](const std::string& name) {
    return "rust.name annotation value \"" + name + "\" is not a Rust identifier";
  };
  const Case cases[] = {
      {"x", true, ""},
      {"überName_2", true, ""},
      {"名前", true, ""},
      {"_9", true, ""},
      // Alphabetic or numeric, but not in identifiers; or a leading digit.
      {"x²", false, not_identifier("x²")},
      {"½x", false, not_identifier("½x")},
      {"xⒶy", false, not_identifier("xⒶy")},
      {"a🄰b", false, not_identifier("a🄰b")},
      {"9lives", false, not_identifier("9lives")},
      {"٣", false, not_identifier("٣")},
      {"", false, not_identifier("")},
      // Characters that were never allowed keep their message, also where
      // Rust would take them.
      {"x-y", false, not_alphanumeric},
      {"a·b", true, not_alphanumeric},
      // Not an identifier, but accepted: every use appends "_" to it.
      {"_", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For an accepted name the inner comparison also shows that the value comes back unchanged;
    // for a refused one the captured error is what counts.
    Status status = capture_errors([&] { EXPECT_EQ(name_value(c.name), c.name); });
    EXPECT_EQ(status, c.error.empty() ? Status() : Status(Error::failed(c.error)));
  }
  // As the scope map reads them from a schema, one schema per value.
  for (const char* name : {"x²", "9lives"}) {
    // The same refusal must come out when the value travels through a compiled schema. Each name
    // gets a schema of its own because a single error is compared per request.
    std::string schema = "@0xd1c2b3a4f5e60720;\nusing Rust = import \"/rust.capnp\";\n";
    schema += std::string("enum E $Rust.name(\"") + name + "\") { a @0; }\n";
    auto bytes = testing::compile_request({{"n.capnp", schema}});
    EXPECT_EQ(testing::context_error(bytes), Error::failed(not_identifier(name))) << name;
  }

  std::string rustc = find_rust_tool("rustc");
  // The skip comes after the checks above, so a machine without rustc still runs those and leaves
  // out just the comparison with the compiler.
  if (rustc.empty()) GTEST_SKIP() << "no rustc to ask";
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.name);
  std::vector<bool> taken = rustc_takes_as_identifiers(rustc, names);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(taken[i], cases[i].rust_identifier) << names[i];
}

// File stems are repaired where annotation values would be refused: a character that cannot be in
// an identifier becomes one "_". The replacement is per character, not per byte: "x²" gives "x_"
// and then "x__capnp", although "²" takes two bytes in UTF-8. The leading "_" is added for a digit
// but not for "-x", whose replaced hyphen already makes a valid start.
TEST(Names, FileModuleNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"app", "app_capnp"},  // unchanged
      {"base-types", "base_types_capnp"},
      {"with.dots", "with_dots_capnp"},
      {"a b+c", "a_b_c_capnp"},
      {"x²", "x__capnp"},
      {"9lives", "_9lives_capnp"},  // a digit cannot start an identifier
      {"٣", "_٣_capnp"},
      {"-x", "_x_capnp"},
      {"_x", "_x_capnp"},
      {"ünïcödé", "ünïcödé_capnp"},
      {"type", "type_capnp"},  // no keyword ends in "_capnp"
  };
  for (const auto& [stem, root] : cases) {
    EXPECT_EQ(file_module_name(stem), root) << stem;
    EXPECT_TRUE(is_identifier(file_module_name(stem))) << stem;
  }
}

TEST(Names, ModulePathSegments) {
  using V = std::vector<std::string>;
  // An empty expected message means the path is accepted. The messages show the segments joined
  // with "::", so "a", "", "b" reads "a::::b".
  const std::pair<V, const char*> cases[] = {
      {V{}, ""},
      {V{"a", "b"}, ""},
      {V{"r#type", "ünï", "r#gen", "alignof"}, ""},
      // Later editions' keywords are the crate's edition's business.
      {V{"gen", "async"}, ""},
      {V{"a", ""}, "invalid module path \"a::\" here: a segment is empty"},
      {V{"", "a"}, "invalid module path \"::a\" here: a segment is empty"},
      {V{"a", "", "b"}, "invalid module path \"a::::b\" here: a segment is empty"},
      {V{""}, "invalid module path \"\" here: a segment is empty"},
      {V{"9x"}, "invalid module path \"9x\" here: \"9x\" is not a Rust identifier"},
      {V{"a:b"}, "invalid module path \"a:b\" here: \"a:b\" is not a Rust identifier"},
      {V{"_"}, "invalid module path \"_\" here: \"_\" is not a Rust identifier"},
      {V{"r#"}, "invalid module path \"r#\" here: \"r#\" is not a Rust identifier"},
      {V{"a", "type"}, "invalid module path \"a::type\" here: \"type\" is a Rust keyword (write r#type)"},
      {V{"self"}, "invalid module path \"self\" here: \"self\" is a Rust keyword"},
      {V{"r#super"}, "invalid module path \"r#super\" here: \"r#super\" is a Rust keyword"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    // "here" is the caller's description of where the path came from, and it reappears in each
    // message.
    Status status = capture_errors([&] { check_module_path(c.first, "here"); });
    // Tests the first character of the expected message: a NUL there means the text is empty and
    // success is expected.
    EXPECT_EQ(status, *c.second ? Status(Error::failed(c.second)) : Status());
  }
}

// One field per case, so that a test can pick a case by field name. "twice" carries the same
// annotation two times, and "optIface" differs from "noOption" in nothing but the annotation.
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
  // When the annotation is repeated, the first one wins.
  EXPECT_EQ(name("twice"), "first");
  EXPECT_EQ(capture_errors([&] { name("hyphen"); }),
            Error::failed("rust.name annotation value must only contain alphanumeric characters and '_'"));
  // Only the name annotation's id matters: another annotation is ignored.
  EXPECT_EQ(name("notText"), "notText");

  auto enumerants = fx.node("E").getEnum().getEnumerants();
  EXPECT_EQ(get_enumerant_name(enumerants[0]), "red");
  EXPECT_EQ(get_enumerant_name(enumerants[1]), "Verde");

  // An interface is stored as a pointer too, yet it is refused like the plain number, hence the
  // one message for both.
  const std::string option_error =
      "$Rust.option annotation only supported on pointer fields (support for optional interfaces isn't implemented "
      "yet)";
  EXPECT_TRUE(is_option_field(fx.field("S", "optText")));
  EXPECT_TRUE(is_option_field(fx.field("S", "optList")));
  // An interface without the annotation is simply not an option field; its type leads to an error
  // only once the annotation is present.
  EXPECT_FALSE(is_option_field(fx.field("S", "noOption")));
  for (const char* field : {"optIface", "optNumber"}) {
    SCOPED_TRACE(field);
    EXPECT_EQ(capture_errors([&] { is_option_field(fx.field("S", field)); }), Error::failed(option_error));
  }
  // A group cannot be optional (an annotation of the same id that allows groups).
  Fixture group_fx({{"g.capnp",
                     "@0xd1c2b3a4f5e6071b;\n"
                     "annotation opt @0xabfef22c4ee1964e (group) :Void;\n"
                     "struct S { g :group $opt { x @0 :Text; } }\n"}});
  // The annotation is called "opt" in this schema, so it is recognized by its id and not by its
  // name.
  EXPECT_EQ(capture_errors([&] { is_option_field(group_fx.field("S", "g")); }), Error::failed(option_error));
}

TEST(Names, ParentModuleSegments) {
  // On fields, which the scope map does not read: it rejects empty segments.
  Fixture fx({{"a.capnp", R"(
@0xd1c2b3a4f5e6071a;
annotation t1 @0xabee386cd1450364 (field) :Text;
struct S {
  a @0 :UInt8 $t1("a::b");
  b @1 :UInt8 $t1("a::");
  c @2 :UInt8 $t1("");
  d @3 :UInt8 $t1("x");
}
)"}});
  // Index 0 is enough because each field of this schema carries exactly one annotation.
  auto segments = [&](const char* field) { return get_parent_module(fx.field("S", field).getAnnotations()[0]); };
  using V = std::vector<std::string>;
  EXPECT_EQ(segments("a"), (V{"a", "b"}));
  // Splitting keeps the empty piece after a trailing "::". Dropping it would turn "a::" into the
  // valid path "a", and the empty-segment check could no longer refuse it.
  EXPECT_EQ(segments("b"), (V{"a", ""}));
  EXPECT_EQ(segments("c"), (V{""}));
  EXPECT_EQ(segments("d"), (V{"x"}));

  // Node annotations are read while the scope map is built.
  auto bytes = testing::compile_request({{"b.capnp", R"(
@0xd1c2b3a4f5e6071c;
annotation badName @0xc2fe4c6d100166d0 (struct) :UInt8;
struct E $badName(1) {}
)"}});
  // The annotation has the name annotation's id but a number as its value. On a node this fails
  // while the context is built, so the error is taken from there and no getter is called.
  EXPECT_EQ(testing::context_error(bytes), Error::failed("expected rust.name annotation value to be of type Text"));
  bytes = testing::compile_request({{"c.capnp", R"(
@0xd1c2b3a4f5e6071d;
annotation badParent @0xabee386cd1450364 (enum) :Bool;
enum E $badParent(true) { a @0; }
)"}});
  // The same type check for the parent module id, this time on an enum, with a message that names
  // the other annotation.
  EXPECT_EQ(testing::context_error(bytes),
            Error::failed("expected rust.parentModule annotation value to be of type Text"));
}

}  // namespace
}  // namespace velmic
