#include "generator/model/doc_comment.h"

#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <velmic/compiler_command.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "generator/command.h"
#include "generator/request/request_reader.h"
#include "generator/text/template.h"
#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;
using testing::quote;
using testing::shell;

TEST(DocComment, LinesAreCleanedForRust) {
  const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string comment;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"   \n\t\n \r\n", {}},
      {"\n\nHello\n\n", {"Hello"}},
      {"a\n  \nb\n", {"a", "", "b"}},
      {"trailing  \t \r\n", {"trailing"}},
      {"crlf\r\nends\r\n", {"crlf", "ends"}},
      // Tabs reach the next multiple of four columns, counted in characters.
      {"\tx\nab\tc\nabcd\te\n\xE6\xBC\xA2\tx", {"    x", "ab  c", "abcd    e", "\xE6\xBC\xA2   x"}},
      {std::string("lone\rcr nul\0 del\x7F esc\x1B", 22),
       {"lone" + replacement + "cr nul" + replacement + " del" + replacement + " esc" + replacement}},
      // Long runs of printable ASCII are looked at eight bytes at a time.
      {"0123456789\x01"
       "abcdefgh\x7F"
       "ijklmnop\xC3\xA9",
       {"0123456789" + replacement + "abcdefgh" + replacement + "ijklmnop\xC3\xA9"}},
      // The bidi controls go; marks that only set direction stay.
      {"a\u202Ab\u202Ec\u2066d\u2069e\u200Ff",
       {"a" + replacement + "b" + replacement + "c" + replacement + "d" + replacement + "e\u200Ff"}},
      // Each invalid sequence is one replacement, as Rust's from_utf8_lossy makes it.
      {"a\xFF"
       "b",
       {"a" + replacement + "b"}},
      {"\xE2\x82 \xF0\x9F\x98", {replacement + " " + replacement}},
      {"\xED\xA0\x80 \xC0\xAF", {replacement + replacement + replacement + " " + replacement + replacement}},
      {"CJK \xE6\xBC\xA2\xE5\xAD\x97 \xE3\x81\x8B\xE3\x81\xAA",
       {"CJK \xE6\xBC\xA2\xE5\xAD\x97 \xE3\x81\x8B\xE3\x81\xAA"}},
  };
  for (const auto& c : cases) EXPECT_EQ(doc_comment_lines(c.comment), c.lines) << ::testing::PrintToString(c.comment);
}

// A comment is cut into paragraphs of prose, list items and verbatim text
// blocks, one blank line between each two but the items of one list.
TEST(DocComment, BlocksAreProseListsOrVerbatim) {
  struct Case {
    std::string comment;
    std::string block;
  };
  const Case cases[] = {
      {"", ""},
      {" \n\t\n", ""},
      {"One line.\n", "/// One line.\n"},
      {"x\n\n\n\ny\n\nz\n", "/// x\n///\n/// y\n///\n/// z\n"},
      // Lines indented deeper than the comment's margin stay as they are,
      // with the blank lines between them.
      {"Two lines\nof prose.\n\nThen  more:\n    indented\n\n      deeper\nafter\n",
       "/// Two lines\n/// of prose.\n///\n/// Then  more:\n///\n/// ```text\n///     indented\n///\n///       deeper\n"
       "/// ```\n///\n/// after\n"},
      {"  all indented\n  alike\n", "/// all indented\n/// alike\n"},
      // Lists: each marker, the number as written, the lines indented under
      // an item or following it (lazily) continue it, and a line indented to
      // its text after a blank line is a paragraph of it.
      {"Intro:\n- a\n* b\n+ c\n", "/// Intro:\n///\n/// - a\n/// - b\n/// - c\n"},
      {"3) three\n     continued\nlazily\n10. ten\n\n- x\n",
       "/// 3. three\n///    continued\n///    lazily\n/// 10. ten\n///\n/// - x\n"},
      {"- a\n\n  more of a\n- b\n\n    code after b\n",
       "/// - a\n///\n///   more of a\n/// - b\n///\n/// ```text\n///     code after b\n/// ```\n"},
      {"- a\n  - b\n  2. c\n", "/// - a\n///   \\- b\n///   2\\. c\n"},
      {"Not a list:\n    - a\n    1. b\n", "/// Not a list:\n///\n/// ```text\n///     - a\n///     1. b\n/// ```\n"},
      {"1234567890. no list\n", "/// 1234567890\\. no list\n"},
      // Lines laid out as Markdown structure, an underlined title with its
      // underline, and markers without text stay as they are.
      {"# heading\n> quote\n| a | b |\n", "/// ```text\n/// # heading\n/// > quote\n/// | a | b |\n/// ```\n"},
      {"Text\nTitle\n=====\n", "/// Text\n///\n/// ```text\n/// Title\n/// =====\n/// ```\n"},
      {"-\n*\n---\n+\n1.\n", "/// ```text\n/// -\n/// *\n/// ---\n/// +\n/// 1.\n/// ```\n"},
      {"-x, *y*\n#z, 1.5\n", "/// \\-x, \\*y\\*\n/// \\#z, 1.5\n"},
      // The author's fences, to their end or the comment's, with a fence
      // longer than any run of backticks inside.
      {"```rust\nassert!(false);\n\n```\nafter\n",
       "/// ````text\n/// ```rust\n/// assert!(false);\n///\n/// ```\n/// ````\n///\n/// after\n"},
      {"x\n~~~\nunclosed\n\ny\n", "/// x\n///\n/// ```text\n/// ~~~\n/// unclosed\n///\n/// y\n/// ```\n"},
      {"x\n\n    four ```` seven ```````\n",
       "/// x\n///\n/// ````````text\n///     four ```` seven ```````\n/// ````````\n"},
      // A fence indented four columns or more is an indented line like any.
      {"- a\n  ```\n  b\n  ```\nc\n",
       "/// - a\n///\n/// ````text\n///   ```\n///   b\n///   ```\n/// ````\n///\n/// c\n"},
      {"x\n\n    ```\n    code\ny\n", "/// x\n///\n/// ````text\n///     ```\n///     code\n/// ````\n///\n/// y\n"},
      // A line that begins with a code span opens no fence.
      {"```a``` b\n", "/// ```a``` b\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stringify(doc_comment_block(c.comment)), c.block.empty() ? "\n" : c.block) << c.comment;
}

// In prose every character that could begin Markdown where it stands is
// escaped, and web addresses become autolinks.
TEST(DocComment, ProseShowsItsTextLiterally) {
  struct Case {
    std::string line;
    std::string markdown;
  };
  const Case cases[] = {
      {"Use *y*, _z_ and snake_case_name.", "Use \\*y\\*, \\_z\\_ and snake_case_name."},
      {"__init__ and a_ b", "\\_\\_init\\_\\_ and a\\_ b"},
      {"[x], [a][b], [^1] and ![i](p)", "\\[x\\], \\[a\\]\\[b\\], \\[\\^1\\] and !\\[i\\](p)"},
      {"List<T> <!-- &amp; a|b ~s~ $x$", "List\\<T> \\<!-\\- \\&amp; a\\|b \\~s\\~ \\$x\\$"},
      {"a -- b --- c", "a -\\- b -\\-\\- c"},
      {"back\\slash\\", "back\\\\slash\\\\"},
      {"+x, =x and :x start lines", "\\+x, =x and :x start lines"},
      {"=x", "\\=x"},
      {":x", "\\:x"},
      {"See https://example.com/a_(b), or HTTP://X.ORG.", "See <https://example.com/a_(b)>, or <HTTP://X.ORG>."},
      {"(http://x.org/?q=1&r) and [https://y.org] and http://",
       "(<http://x.org/?q=1&r>) and \\[<https://y.org>\\] and http://"},
      {"xhttps://a.b's", "x<https://a.b's>"},
      // Closing brackets end the address once they outnumber their openers.
      {"http://a.b/(c)])) and http://a.b/[c])]", "<http://a.b/(c)>\\])) and <http://a.b/[c]>)\\]"},
      {"\xE6\xBC\xA2\xE5\xAD\x97\xEF\xBC\x81", "\xE6\xBC\xA2\xE5\xAD\x97\xEF\xBC\x81"},
  };
  for (const auto& c : cases) EXPECT_EQ(stringify(doc_comment_block(c.line)), "/// " + c.markdown + "\n") << c.line;
}

// A run of backticks and the next run of the same length in its paragraph
// are a code span, kept as written; a run without a partner is escaped.
TEST(DocComment, CodeSpansStayCode) {
  struct Case {
    std::string comment;
    std::string block;
  };
  const Case cases[] = {
      {"Use `x`, ``a`b`` and ```c `` d```.", "/// Use `x`, ``a`b`` and ```c `` d```.\n"},
      {"`[x]` `<T>` `a_b*c*` `https://e.com` `\\`", "/// `[x]` `<T>` `a_b*c*` `https://e.com` `\\`\n"},
      {"`one ``two", "/// \\`one \\`\\`two\n"},
      // Runs pair in order: the first ` closes at the next `, not at the end.
      {"`a` b` c ``d", "/// `a` b\\` c \\`\\`d\n"},
      // Escaped around a span, the author's backslash stays a backslash.
      {"\\`a`", "/// \\\\`a`\n"},
      // A span over a line break is one line: where a line begins inside
      // a span, Markdown would read block syntax.
      {"a `b\n<div>` c\nd", "/// a `b <div>` c\n/// d\n"},
      {"- a ``b\n  # c`` d", "/// - a ``b # c`` d\n"},
      // Spans pair within a paragraph or an item, never across blocks.
      {"`a\n\n`b", "/// \\`a\n///\n/// \\`b\n"},
      {"- `a\n- b`", "/// - \\`a\n/// - b\\`\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(stringify(doc_comment_block(c.comment)), c.block) << c.comment;
}

// A schema with a comment on every kind of declaration, and where the
// compiler keeps them: after `;`, after `{`, the file's after its id.
const char* const EVERY_KIND = R"(@0xb6c1f3a2d4e5f607;
# The file's comment.

struct Outer(T) {  # A generic struct.
  second @1 :Text;  # Declared first, ordinal 1.
  first @0 :T;  # Declared second, ordinal 0.
  group :group {  # A group.
    inner @2 :UInt8;  # A group's field.
  }
  choice :union {  # A named union.
    none @3 :Void;  # Nothing.
    some @4 :Outer(T);  # Something.
  }
  union {
    a @5 :Int32;  # Anonymous union's a.
    b @6 :Data;  # Anonymous union's b.
  }
  struct Nested {  # A nested struct.
    x @0 :Float64;  # Nested x.
  }
}

enum Color {  # An enum.
  red @0;  # Red.
  green @1;
  blue @2;  # Blue.
}

interface Service {  # An interface.
  call @0 (x :Int32) -> (y :Int32);  # A call.
  stream @1 (x :Int32) -> stream;  # A stream.
  plain @2 ();
}

const answer :Int32 = 42;  # A constant.
annotation note(*) :Text;  # An annotation: no comment.
)";

// Each run of `///` lines, at its indentation, with the head of the item
// after it ("pub fn get_x", "pub mod m", "Red", ...), attributes skipped.
std::vector<std::string> documented_items(const std::string& text) {
  static const std::regex head(R"(^ *((pub )?(mod|fn|enum|const) [A-Za-z_0-9]+|[A-Z][A-Za-z0-9_]*))");
  std::vector<std::string> items;
  std::istringstream lines(text);
  std::string doc;
  for (std::string code; std::getline(lines, code);) {
    if (code.find_first_not_of(' ') != std::string::npos &&
        code.substr(code.find_first_not_of(' ')).starts_with("///")) {
      doc += code + "\n";
      continue;
    }
    if (doc.empty() || code.find("#[") != std::string::npos) continue;
    std::smatch match;
    items.push_back(doc + (std::regex_search(code, match, head) ? match.str() : "unknown: " + code));
    doc.clear();
  }
  return items;
}

std::string without_doc_lines(const std::string& text) {
  static const std::regex doc_line(R"((^|\n) *///[^\n]*)");
  return std::regex_replace(text, doc_line, "");
}

TEST(DocComments, GoBeforeEveryAccessorVariantAndItemTheyDocument) {
  Fixture on({{"every.capnp", EVERY_KIND}}, {}, CodeGenerationCommand().doc_comments(true));
  Fixture off({{"every.capnp", EVERY_KIND}});
  const std::string text = on.generate();
  // Nothing else changes.
  EXPECT_EQ(without_doc_lines(text), off.generate());

  const std::string struct_doc = "/// A generic struct.\n";
  const std::string second = "        /// Declared first, ordinal 1.\n",
                    first = "        /// Declared second, ordinal 0.\n";
  const std::string group = "        /// A group.\n", choice = "        /// A named union.\n";
  const std::string a = "        /// Anonymous union's a.\n", b = "        /// Anonymous union's b.\n";
  const std::vector<std::string> expected = {
      struct_doc + "pub mod outer",
      // Reader: the fields in the order of the struct's list (by ordinal),
      // getters then has-methods; union members have no getter of their own.
      first + "        pub fn get_first",
      first + "        pub fn has_first",
      second + "        pub fn get_second",
      second + "        pub fn has_second",
      group + "        pub fn get_group",
      choice + "        pub fn get_choice",
      b + "        pub fn has_b",
      // Builder: getter, setter, initializers, has-method.
      first + "        pub fn get_first",
      first + "        pub fn initn_first",
      first + "        pub fn set_first",
      first + "        pub fn init_first",
      first + "        pub fn has_first",
      second + "        pub fn get_second",
      second + "        pub fn set_second",
      second + "        pub fn init_second",
      second + "        pub fn has_second",
      group + "        pub fn get_group",
      group + "        pub fn init_group",
      choice + "        pub fn get_choice",
      choice + "        pub fn init_choice",
      a + "        pub fn set_a",
      b + "        pub fn set_b",
      b + "        pub fn init_b",
      b + "        pub fn has_b",
      // Pipeline.
      first + "        pub fn get_first",
      group + "        pub fn get_group",
      choice + "        pub fn get_choice",
      // The Which enum's variants.
      a + "        A",
      b + "        B",
      // Nested nodes, groups and named unions, each with its members.
      "    /// A nested struct.\n    pub mod nested",
      "            /// Nested x.\n            pub fn get_x",
      "            /// Nested x.\n            pub fn get_x",
      "            /// Nested x.\n            pub fn set_x",
      "    /// A group.\n    pub mod group",
      "            /// A group's field.\n            pub fn get_inner",
      "            /// A group's field.\n            pub fn get_inner",
      "            /// A group's field.\n            pub fn set_inner",
      "    /// A named union.\n    pub mod choice",
      "            /// Something.\n            pub fn has_some",
      "            /// Nothing.\n            pub fn set_none",
      "            /// Something.\n            pub fn set_some",
      "            /// Something.\n            pub fn init_some",
      "            /// Something.\n            pub fn has_some",
      "            /// Nothing.\n            None",
      "            /// Something.\n            Some",
      // The enum and its documented enumerants.
      "/// An enum.\npub enum Color",
      "    /// Red.\n    Red",
      "    /// Blue.\n    Blue",
      // The interface: each documented method's request and server method.
      "/// An interface.\npub mod service",
      "        /// A call.\n        pub fn call_request",
      "        /// A stream.\n        pub fn stream_request",
      "        /// A call.\n        fn call",
      "        /// A stream.\n        fn stream",
      "/// A constant.\npub const ANSWER",
  };
  EXPECT_EQ(documented_items(text), expected) << text;
}

// Generates `request` with doc comments into dir/out, with the include file
// all.rs.
Status generate_documented(const TempDir& dir, const std::string& request) {
  write_file(dir / "request.bin", request);
  return CodeGenerationCommand()
      .output_directory(dir / "out")
      .include_file("all.rs")
      .doc_comments(true)
      .run_file(dir / "request.bin");
}

const testing::SchemaFiles SMALL = {{"small.capnp", R"(@0xe0e1e2e3e4e5e6e7;
# A small file.
#
# With a second paragraph.

enum Size {  # How big.
  small @0;  # Fits in a hand.
  large @1;
}

const limit :UInt8 = 9;  # The most there can be.
)"}};

TEST(DocComments, ExactTextOfAModuleAndTheIncludeFile) {
  TempDir dir;
  ASSERT_EQ(generate_documented(dir, testing::compile_request(SMALL)), std::nullopt);
  EXPECT_EQ(read_file(dir / "out/all.rs"),
            "// @generated by velmic: the modules of the schema files, each at the path its code uses.\n"
            "// DO NOT EDIT.\n"
            "\n"
            "/// A small file.\n"
            "///\n"
            "/// With a second paragraph.\n"
            "pub mod small_capnp {\n"
            "    include!(\"small_capnp.rs\");\n"
            "}\n");
  // The module after its header, without the enum's schema words.
  std::string module = read_file(dir / "out/small_capnp.rs");
  module = std::regex_replace(module.substr(module.find("\n\n") + 2), std::regex("\n *::capnp::word\\([^\n]*"), "");
  EXPECT_EQ(
      module,
      "\n"
      "/// How big.\n"
      "#[repr(u16)]\n"
      "#[derive(Clone, Copy, Debug, PartialEq, Eq)]\n"
      "pub enum Size {\n"
      "    /// Fits in a hand.\n"
      "    Small = 0,\n"
      "    Large = 1,\n"
      "}\n"
      "\n"
      "impl ::capnp::introspect::Introspect for Size {\n"
      "    fn introspect() -> ::capnp::introspect::Type { ::capnp::introspect::TypeVariant::Enum("
      "::capnp::introspect::RawEnumSchema::new(&size::ARENA, size::get_annotation_types)).into() }\n"
      "}\n"
      "impl ::core::convert::From<Size> for ::capnp::dynamic_value::Reader<'_> {\n"
      "    fn from(e: Size) -> Self { ::capnp::dynamic_value::Enum::new(e.into(), "
      "::capnp::introspect::RawEnumSchema::new(&size::ARENA, size::get_annotation_types).into()).into() }\n"
      "}\n"
      "impl ::core::convert::TryFrom<u16> for Size {\n"
      "    type Error = ::capnp::NotInSchema;\n"
      "    fn try_from(value: u16) -> ::core::result::Result<Self, <Size as ::core::convert::TryFrom<u16>>::Error> {\n"
      "        match value {\n"
      "            0 => ::core::result::Result::Ok(Self::Small),\n"
      "            1 => ::core::result::Result::Ok(Self::Large),\n"
      "            n => ::core::result::Result::Err(::capnp::NotInSchema(n)),\n"
      "        }\n"
      "    }\n"
      "}\n"
      "impl From<Size> for u16 {\n"
      "    #[inline]\n"
      "    fn from(x: Size) -> u16 { x as u16 }\n"
      "}\n"
      "impl ::capnp::traits::HasTypeId for Size {\n"
      "    const TYPE_ID: u64 = 0xa6d1_789b_0ec8_7413u64;\n"
      "}\n"
      "mod size {\n"
      "pub(crate) static ENCODED_NODE: [::capnp::Word; 25] = [\n"
      "];\n"
      "pub(crate) fn get_annotation_types(child_index: Option<u16>, index: u32) -> ::capnp::introspect::Type {\n"
      "    ::capnp::introspect::panic_invalid_annotation_indices(child_index, index)\n"
      "}\n"
      "pub(crate) static ARENA: ::capnp::private::arena::GeneratedCodeArena = "
      "::capnp::private::arena::GeneratedCodeArena::new(&ENCODED_NODE);\n"
      "}\n"
      "/// The most there can be.\n"
      "pub const LIMIT: u8 = 9;\n");
}

// With the option on, a schema without comments gives the same bytes, and
// the comments of a file imported but not requested are never used.
TEST(DocComments, SchemasWithoutCommentsGiveTheSameBytes) {
  const testing::SchemaFiles files = {
      {"plain.capnp",
       "@0xc1c2c3c4c5c6c7c8;\nusing import \"commented.capnp\".Base;\n"
       "struct S { a @0 :Int32; u :union { x @1 :Void; y @2 :Base; } }\n"
       "enum E { a @0; }\ninterface I { m @0 () -> (); }\nconst c :Int32 = 1;\n"},
      {"commented.capnp", "@0xd1d2d3d4d5d6d7d8;\n# Imported.\nstruct Base {  # Base.\n  b @0 :Int32;  # b.\n}\n"},
  };
  Fixture on(files, {"plain.capnp"}, CodeGenerationCommand().doc_comments(true));
  Fixture off(files, {"plain.capnp"});
  EXPECT_EQ(on.generate(), off.generate());
}

// A request may list comments for ids that name no node and more or fewer
// members than the node has; those are ignored.
TEST(DocComments, EntriesThatNameNothingAreIgnored) {
  const std::string bytes = testing::compile_request(
      {{"m.capnp",
        "@0xa1a2a3a4a5a6a7a8;\nstruct S {  # S.\n  a @0 :Int32;  # a.\n  b @1 :Int32;  # b.\n}\n"
        "enum E {  # E.\n  x @0;  # x.\n}\n"}});
  auto words = testing::to_words(bytes);
  capnp::FlatArrayMessageReader reader(words.asPtr());
  capnp::MallocMessageBuilder message;
  message.setRoot(reader.getRoot<CodeGeneratorRequest>());
  auto request = message.getRoot<CodeGeneratorRequest>();
  auto old_infos = reader.getRoot<CodeGeneratorRequest>().getSourceInfo();
  auto infos = request.initSourceInfo(old_infos.size() + 2);
  for (unsigned i = 0; i < old_infos.size(); ++i) {
    infos.setWithCaveats(i, old_infos[i]);
    std::string_view comment(old_infos[i].getDocComment().cStr());
    if (comment == "S.\n") {
      // Only the first field listed.
      infos[i].initMembers(1)[0].setDocComment(old_infos[i].getMembers()[0].getDocComment());
    } else if (comment == "E.\n") {
      // One member more than the enum has.
      auto longer = infos[i].initMembers(2);
      longer[0].setDocComment("x.\n");
      longer[1].setDocComment("Not an enumerant.\n");
    }
  }
  infos[old_infos.size()].setId(0);
  infos[old_infos.size()].initMembers(1)[0].setDocComment("Parameters.\n");
  infos[old_infos.size() + 1].setId(0x1234);
  infos[old_infos.size() + 1].setDocComment("No such node.\n");
  auto flat = capnp::messageToFlatArray(message);
  auto fx = Fixture::from_request(
      std::string_view(reinterpret_cast<const char*>(flat.asBytes().begin()), flat.asBytes().size()),
      CodeGenerationCommand().doc_comments(true));
  const std::vector<std::string> expected = {
      "/// S.\npub mod s",
      "        /// a.\n        pub fn get_a",
      "        /// a.\n        pub fn get_a",
      "        /// a.\n        pub fn set_a",
      "/// E.\npub enum E",
      "    /// x.\n    X",
  };
  EXPECT_EQ(documented_items(fx->generate()), expected);
}

// `velmic --doc-comments` and CompilerCommand::doc_comments reach the
// generator; without them nothing is documented.
TEST(DocComments, OptionReachesTheGeneratorFromTheCommandLineAndTheCompilerCommand) {
  TempDir dir;
  write_file(dir / "c.capnp", "@0xa1a2a3a4a5a6a7a9;\nconst answer :Int32 = 42;  # The answer.\n");
  auto velmic = [&](const std::string& args) {
    return shell("cd " + quote(dir.path().string()) + " && " + quote(VELMIC_CLI_BIN) + " " + args);
  };
  auto result = velmic("-o plain c.capnp");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "plain/c_capnp.rs").find("///"), std::string::npos);
  result = velmic("--doc-comments -o docs c.capnp");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(has_lines(read_file(dir / "docs/c_capnp.rs"), {"/// The answer.", "pub const ANSWER: i32 = 42;"}));
  result = velmic("--doc-comments --raw-request r.bin -o docs c.capnp");
  result = velmic("--doc-comments --check --request r.bin -o docs");
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(velmic("--help").out.find("--doc-comments"), std::string::npos);

  ASSERT_EQ(
      CompilerCommand().file(dir / "c.capnp").src_prefix(dir.path()).output_path(dir / "api").doc_comments(true).run(),
      std::nullopt);
  EXPECT_EQ(read_file(dir / "api/c_capnp.rs"), read_file(dir / "docs/c_capnp.rs"));
}

// Comments that Markdown, rustdoc, rustc or clippy would each read as
// something other than text.
const std::string HOSTILE[] = {
    "Text.\n\n    indented block after a blank\n    let x = 1;",
    "\tTab indented\n\tsecond",
    "```\nfn main() { panic!() }\n```",
    "```rust\nassert!(false);\n```",
    "```\nunclosed fence",
    "Runs ```` and ``````` of backticks\n````\n```````",
    "[x] and [a][b] and [c]: http://e.com and [^1]",
    "List<T> and <!-- comment and <div> and </p>",
    "A bare URL https://example.com/path?q=1. and www.example.com",
    "&amp; &lt; &#65; &nbsp;",
    "# heading\n## another",
    "line\n   \n\t\nafter whitespace-only lines",
    "crlf line\r\nsecond\r\n",
    "lone\rcr",
    std::string("nul\0byte", 8),
    "bidi \u202E reversed",
    "invalid \xFF byte",
    "\xE6\xBC\xA2\xE5\xAD\x97 \xE3\x81\x8B\xE3\x81\xAA\xE3\x80\x80\xEF\xBC\x81",
    "- list item\ncontinued lazily\n> quote\nlazy",
    "1. one\n2) two",
    "Title\n=====\nTitle\n-----",
    "*emph* _under_ **strong** ~strike~ ~~s~~ $x^2$",
    "| a | b |\n|---|---|",
    "trailing backslash\\\ntwo spaces  \nnext",
    "///not doc\n//! inner\n/* block */ */",
    "-- dashes --option",
    std::string(300, 'x'),
    // Code spans of every length, unmatched runs, and what a span holds.
    "`one` ``two`` ```three``` and ``a`b`` and ` `` ```` unmatched",
    "`[x]` `[a][b]` `<T>` `<!--` `&amp;` `https://e.com` `*a*` `\\` `a\\`",
    // A span over a line break, with block syntax where the line begins.
    "a `b\n<div>` c ``d\n<!-- e`` f `g\n```rust\nh`",
    "- a `b\n  # c` d ``e\n  > f`` `g\n  <div>` h",
    "```x``` at the start\n```rust y``` too",
    // Lists: every marker, continued by indented and lazy lines and by a
    // second paragraph, with block syntax where the continuations begin.
    "- bullet\n* star\n+ plus\n1. one\n2) two\n10. ten\n1234567890. too long for a list",
    "- item\n  # not a heading\n  > not a quote\n  2. not a list\n  - not nested\nlazy\n\n  second\n  ```rust\n- next",
    "Intro:\n    - a list\n    1. inside an indented block",
    "1) at the start of a sentence\nand 1. within one\n1. at the start again",
    "-\n\n*\n\n---\n\n+\n\n1.\n\nTitle\n-",
};

// One file per hostile comment, with a declaration of every kind that takes
// a comment; each comment is replaced by the hostile one.
std::string every_kind_schema(size_t index) {
  return fmt(R"(@0x{};
# File.

struct S {  # S.
  text @0 :Text;  # text.
  child @1 :S;  # child.
  list @2 :List(Int32);  # list.
  any @3 :AnyPointer;  # any.
  cap @4 :I;  # cap.
  group :group {  # group.
    x @5 :Int32;  # x.
  }
  named :union {  # named.
    a @6 :Void;  # a.
    b @7 :Text;  # b.
  }
  union {
    u @8 :Int32;  # u.
    v @9 :Data;  # v.
  }
  struct Inner {  # Inner.
    y @0 :Bool;  # y.
  }
}
struct G(T) {  # G.
  t @0 :T;  # t.
}
enum E {  # E.
  one @0;  # one.
  two @1;  # two.
}
interface I {  # I.
  m @0 (p :Int32) -> (r :Int32);  # m.
  s @1 () -> stream;  # s.
}
const c :Int32 = 0;  # c.
)",
             {hex_text(0xe1e2e3e4e5e6e700 + index)});
}

// The request of the files, every comment of file `hN.capnp` replaced by
// the hostile comment N written twice: once as the summary, once in the block.
std::string hostile_request() {
  testing::SchemaFiles files;
  for (size_t i = 0; i < std::size(HOSTILE); ++i) files[fmt("h{}.capnp", {i})] = every_kind_schema(i);
  const std::string bytes = testing::compile_request(files);
  auto words = testing::to_words(bytes);
  capnp::FlatArrayMessageReader reader(words.asPtr(), request_reader_options(words.size()));
  capnp::MallocMessageBuilder message;
  message.setRoot(reader.getRoot<CodeGeneratorRequest>());
  auto request = message.getRoot<CodeGeneratorRequest>();
  std::map<uint64_t, size_t> file_of;
  for (auto node : request.asReader().getNodes()) {
    std::string name = node.getDisplayName();
    if (name.starts_with("h")) file_of[node.getId()] = std::stoul(name.substr(1, name.find('.') - 1));
  }
  for (auto info : request.getSourceInfo()) {
    auto found = file_of.find(info.getId());
    if (found == file_of.end()) continue;
    std::string comment = HOSTILE[found->second] + "\n\n" + HOSTILE[found->second];
    capnp::Text::Reader text(comment.data(), comment.size());
    info.setDocComment(text);
    for (auto member : info.getMembers()) member.setDocComment(text);
  }
  auto flat = capnp::messageToFlatArray(message);
  return std::string(reinterpret_cast<const char*>(flat.asBytes().begin()), flat.asBytes().size());
}

// Every `///` block of `text` on a stand-in item of the kind that follows it
// (a module, enum, enum variant, function or constant), appended to `crate`.
void lift_doc_blocks(const std::string& text, std::string& crate, size_t& items) {
  std::istringstream lines(text);
  std::string doc;
  for (std::string code; std::getline(lines, code);) {
    code.erase(0, code.find_first_not_of(' '));
    if (code.starts_with("///")) {
      doc += code + "\n";
      continue;
    }
    if (doc.empty()) continue;
    const size_t n = items++;
    if (code.starts_with("pub mod ")) {
      crate += fmt("{}pub mod m{} {}\n", {doc, n, "{}"});
    } else if (code.starts_with("#[repr(u16)]")) {
      crate += fmt("{}pub enum E{} { A }\n", {doc, n});
    } else if (code.starts_with("#[inline]") || code.starts_with("pub fn ") || code.starts_with("fn ")) {
      crate += fmt("{}pub fn f{}() {}\n", {doc, n, "{}"});
    } else if (code.starts_with("pub const ")) {
      crate += fmt("{}pub const C{}: u8 = 0;\n", {doc, n});
    } else if (std::regex_search(code, std::regex("^[A-Z][A-Za-z0-9_]*(\\(| = )"))) {
      crate += fmt("pub enum V{} {\n{}    A,\n}\n", {n, doc});
    } else {
      ADD_FAILURE() << "a doc comment before " << code;
    }
    doc.clear();
  }
}

// rustdoc finds no doctest and no fault, rustc and clippy no warning, in
// the doc blocks of modules documented with hostile comments, lifted into a
// crate of stand-in items; rustfmt parses the modules whole.
TEST(DocComments, RustToolsAcceptEveryHostileComment) {
  const std::string rustdoc = testing::find_rust_tool("rustdoc"), rustc = testing::find_rust_tool("rustc"),
                    cargo = testing::find_rust_tool("cargo");
  if (rustdoc.empty() || rustc.empty() || cargo.empty()) GTEST_SKIP() << "no rustdoc, rustc and cargo that run";

  TempDir dir;
  ASSERT_EQ(generate_documented(dir, hostile_request()), std::nullopt);
  std::string crate = "//! Stand-in items.\n";
  size_t items = 0;
  for (size_t i = 0; i < std::size(HOSTILE); ++i) {
    std::string module = read_file(dir / "out" / fmt("h{}_capnp.rs", {i})), diagnostics;
    EXPECT_TRUE(testing::rust_parses_2021_and_2024(module, &diagnostics)) << i << ": " << diagnostics;
    const size_t before = items;
    lift_doc_blocks(module, crate, items);
    // Every comment shows something, on each of the module's 81 documented items.
    EXPECT_EQ(items - before, 81u) << i;
  }
  lift_doc_blocks(read_file(dir / "out/all.rs"), crate, items);
  EXPECT_EQ(items, std::size(HOSTILE) * 82);

  fs::path stand_ins = dir / "stand_ins";
  write_file(stand_ins / "Cargo.toml",
             "[package]\nname = \"stand_ins\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[workspace]\n");
  write_file(stand_ins / "src/lib.rs", crate);
  const std::string in_crate = "cd " + quote(stand_ins.string()) + " && ";
  auto doctests = shell(in_crate + quote(rustdoc) + " --edition 2021 --test src/lib.rs");
  EXPECT_EQ(doctests.status, 0) << doctests.out << doctests.err;
  EXPECT_NE(doctests.out.find("running 0 tests"), std::string::npos) << doctests.out;
  for (const std::string& check :
       {quote(rustdoc) + " --edition 2021 -W rustdoc::all -D warnings -o doc src/lib.rs",
        quote(rustc) + " --edition 2021 --crate-type lib -D warnings --out-dir lib src/lib.rs"}) {
    auto result = shell(in_crate + check);
    EXPECT_EQ(result.status, 0) << check << "\n" << result.err;
    EXPECT_EQ(result.err, "") << check;
  }
  const std::string cargo_env = "PATH=" + quote(fs::path(cargo).parent_path().string()) + ":\"$PATH\" ";
  if (shell(cargo_env + quote(cargo) + " clippy --version").status != 0) {
    GTEST_SKIP() << "no clippy";
  }
  auto clippy = shell(in_crate + cargo_env + quote(cargo) + " clippy --offline -q -- -D warnings");
  EXPECT_EQ(clippy.status, 0) << clippy.err;
  EXPECT_EQ(clippy.err, "");
}

// Cap'n Proto's installed schemas, documented and rendered by rustdoc, read
// as their authors wrote them: every paragraph prose, `code` as code, lists
// as lists, and no text block that holds only prose.
TEST(DocComments, RustToolsRenderCapnpSchemasAsWritten) {
  const std::string rustdoc = testing::find_rust_tool("rustdoc");
  if (rustdoc.empty()) GTEST_SKIP() << "no rustdoc that runs";
  TempDir dir;
  const fs::path include = "/usr/include";
  CompilerCommand command;
  command.src_prefix(include).import_path(include).output_path(dir / "out").doc_comments(true);
  for (const char* schemas : {"capnp", "capnp/compat"}) {
    for (const auto& entry : fs::directory_iterator(include / schemas)) {
      if (entry.path().extension() == ".capnp") command.file(entry.path());
    }
  }
  ASSERT_EQ(command.run(), std::nullopt);
  std::string crate = "//! Stand-in items.\n";
  size_t items = 0;
  for (const auto& module : fs::recursive_directory_iterator(dir / "out")) {
    if (module.is_regular_file()) lift_doc_blocks(read_file(module.path()), crate, items);
  }

  // A line of prose: unindented, and begun as a sentence is.
  static const std::regex text_block(R"(/// (```+)text\n((?:///.*\n)*?)/// \1\n)"),
      prose_line(R"(^/// [A-Za-z0-9("'])");
  size_t blocks = 0;
  std::vector<std::string> only_prose;
  for (auto match = std::sregex_iterator(crate.begin(), crate.end(), text_block); match != std::sregex_iterator();
       ++match, ++blocks) {
    const std::string body = (*match)[2];
    std::istringstream lines(body);
    bool prose = true;
    for (std::string text; std::getline(lines, text);) prose &= text == "///" || std::regex_search(text, prose_line);
    if (prose) only_prose.push_back(body);
  }
  EXPECT_GT(blocks, 0u);
  EXPECT_TRUE(only_prose.empty()) << only_prose.size() << " text blocks of prose, the first:\n" << only_prose[0];

  write_file(dir / "stand_ins/src/lib.rs", crate);
  auto result = shell("cd " + quote((dir / "stand_ins").string()) + " && " + quote(rustdoc) +
                      " --edition 2021 --crate-name stand_ins -W rustdoc::all -D warnings -o doc src/lib.rs");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::string html;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "stand_ins/doc/stand_ins")) {
    if (entry.path().extension() == ".html") html += read_file(entry.path());
  }
  // Node.displayName's second paragraph (rustdoc makes the apostrophes
  // curly), the code in Node.displayNamePrefixLength's, and Exception's
  // bulleted list.
  EXPECT_NE(html.find("<p>(On Zooko\u2019s triangle, this is the node\u2019s nickname.)</p>"), std::string::npos);
  EXPECT_NE(html.find("a shorter version of <code>displayName</code>"), std::string::npos);
  EXPECT_NE(html.find("<ul>\n<li>Bugs.</li>\n<li>Invalid input.</li>"), std::string::npos);
}

}  // namespace
}  // namespace velmic
