// Imports the modules name but nothing defines: one warning per such file,
// for every way generated code names another file's items (checked against
// the generated code itself), and none for an import that is requested,
// provided by a crate, or used only for its annotations.
#include "generator/model/dangling_imports.h"

#include <gtest/gtest.h>
#include <velmic/code_generation_command.h>

#include <string>
#include <vector>

#include "generator/model/output_plan.h"
#include "generator/text/rust_text.h"
#include "generator/text/unicode.h"
#include "tests/support.h"

namespace velmic {
namespace {

constexpr uint64_t LIB_ID = 0xe1e2e3e4e5e6e7e1;

// The cases rely on the types here: tag has the type Thing from this schema, note has the built-in
// Text, and marked takes its type from the generic struct around it. The id has to equal LIB_ID,
// which keys the crate map.
const std::string LIB =
    "@0xe1e2e3e4e5e6e7e1;\n"
    "struct Thing {}\n"
    "enum Color { red @0; }\n"
    "interface Base {}\n"
    "annotation tag(struct) :Thing;\n"
    "annotation note(struct, field) :Text;\n"
    "struct Gen(T) { annotation marked(struct, enum) :T; }\n";

// A schema with file id `id` that imports lib.capnp as L.
std::string main_schema(const std::string& body, const std::string& id = "0xd1d2d3d4d5d6d7d1") {
  // The import is declared even when the body does not use it. Two such schemas in one run need
  // different file ids, hence the parameter.
  return "@" + id + ";\nusing L = import \"lib.capnp\";\n" + body + "\n";
}

// The command has to be the one the fixture was built with, because the output plan and the
// context both depend on it.
std::vector<std::string> warnings_in(const testing::Fixture& fx,
                                     const CodeGenerationCommand& command = CodeGenerationCommand()) {
  std::vector<std::string> warnings;
  Status status = capture_errors([&] {
    auto words = testing::to_words(fx.request_bytes());
    warnings = dangling_import_warnings(command, fx.ctx(), plan_outputs(command, fx.ctx()), words.asPtr());
  });
  // Without this check an error would look like an empty list of warnings, which several cases
  // expect.
  EXPECT_EQ(status, std::nullopt);
  return warnings;
}

// The schema compiler can find everything in files, but the run writes only what is in requested.
// An import in the first and not in the second is what can dangle.
std::vector<std::string> warnings_of(const testing::SchemaFiles& files, std::vector<std::string> requested,
                                     const CodeGenerationCommand& command = CodeGenerationCommand()) {
  testing::Fixture fx(files, std::move(requested), command);
  return warnings_in(fx, command);
}

// Two fields of the same import still give one warning. An applied annotation counts by its type:
// tag leads to Thing and warns, while note is Text and does not. Gen(Text).marked warns although
// its type is bound to Text, because the generated code still names the import.
TEST(DanglingImports, EveryWayCodeNamesAnImportedItemWarnsOnce) {
  struct Case {
    const char* name;
    std::string body;
    size_t warnings;
  };
  const Case cases[] = {
      {"a field's type", "struct S { t @0 :L.Thing; u @1 :L.Thing; }", 1},
      {"a list's elements", "struct S { t @0 :List(List(L.Color)); }", 1},
      {"a brand's binding", "struct Box(T) { v @0 :T; }\nstruct S { b @0 :Box(L.Thing); }", 1},
      {"a nested struct's field", "struct Outer { struct Inner { t @0 :L.Color; } }", 1},
      {"a group's field", "struct S { g :group { t @0 :L.Thing; } }", 1},
      {"a superclass", "interface I extends(L.Base) {}", 1},
      {"a method's parameters", "interface I { m @0 L.Thing -> (); }", 1},
      {"a method's results", "interface I { m @0 () -> L.Thing; }", 1},
      {"a streaming method", "interface I { m @0 () -> stream; }", 0},
      {"a constant's type", "const c :L.Color = red;", 1},
      {"an annotation's type", "annotation a(struct) :L.Thing;", 1},
      {"an applied annotation's type", "struct S $L.tag() {}", 1},
      {"an applied generic annotation", "enum E $L.Gen(Text).marked(\"x\") { a @0; }", 1},
      {"an applied annotation of text", "struct S $L.note(\"x\") { f @0 :Int32 $L.note(\"y\"); }", 0},
      {"the Rust annotations", "using Rust = import \"/rust.capnp\";\nstruct S $Rust.name(\"T\") {}", 0},
      {"an import nothing uses", "struct S {}", 0},
  };
  for (const auto& c : cases) {
    testing::Fixture fx({{"main.capnp", main_schema(c.body)}, {"lib.capnp", LIB}}, {"main.capnp"});
    EXPECT_EQ(warnings_in(fx).size(), c.warnings) << c.name;
    // Exactly when the module names the import's.
    EXPECT_EQ(fx.generate().find("crate::lib_capnp::") != std::string::npos, c.warnings == 1) << c.name;
  }
}

TEST(DanglingImports, TheWarningNamesTheModuleTheFileAndTheWaysOut) {
  testing::SchemaFiles files = {{"main.capnp", main_schema("struct S { t @0 :L.Thing; }")},
                                {"other.capnp", main_schema("const c :L.Color = red;", "0xd1d2d3d4d5d6d7d2")},
                                {"lib.capnp", LIB}};
  const std::string rest =
      " crate::lib_capnp, the module of \"lib.capnp\", which this run does not write and no crate provides: add "
      "\"lib.capnp\" to the schema files, or name the crate that provides it (file id 0xe1e2e3e4e5e6e7e1)";
  EXPECT_EQ(warnings_of(files, {"main.capnp"}), std::vector<std::string>{"\"main.capnp\" refers to" + rest});
  // The first requested file is named and the rest are counted: other.capnp leads here although
  // main.capnp comes first in files.
  EXPECT_EQ(warnings_of(files, {"other.capnp", "main.capnp"}),
            std::vector<std::string>{"\"other.capnp\" and 1 other file refer to" + rest});
  EXPECT_TRUE(warnings_of(files, {"main.capnp", "lib.capnp"}).empty());
  // Crates are keyed by file id, and a crate for the import silences the warning just as
  // requesting the import does.
  EXPECT_TRUE(
      warnings_of(files, {"main.capnp"}, CodeGenerationCommand().crates_provide_map({{LIB_ID, "lib"}})).empty());
}

// A file name from the request may hold anything; the warning shows it
// escaped, so that it can be a line of a build script's output.
TEST(DanglingImports, AHostileFileNameIsEscaped) {
  // The schema text holds an escape that the schema compiler turns into a newline, so the import
  // matches the file name with a real newline in it. Printed raw, that newline would put cargo:x=y
  // at the start of a line, where Cargo looks for instructions.
  auto warnings = warnings_of({{"main.capnp",
                                "@0xd1d2d3d4d5d6d7d1;\nusing L = import \"l\\ncargo:x=y\u202e.capnp\";\n"
                                "struct S { t @0 :L.Thing; }\n"},
                               {"l\ncargo:x=y\u202e.capnp", LIB}},
                              {"main.capnp"});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("\"l\\ncargo:x=y\\u{202e}.capnp\""), std::string::npos) << warnings[0];
  // Decoding first lets the check see U+202E as one character instead of its three UTF-8 bytes.
  auto chars = decode_utf8(warnings[0]);
  ASSERT_TRUE(chars);
  for (char32_t c : *chars) EXPECT_FALSE(is_control(c) || is_bidi_control(c)) << warnings[0];
}

}  // namespace
}  // namespace velmic
