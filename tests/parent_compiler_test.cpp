// What a capnp command line tells the plugin it starts about where the schema
// files are: every way capnp takes its options, and command lines that do
// not compile.
#include "driver/parent_compiler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support.h"

namespace velmic {
namespace {

TEST(ParentCompiler, TheSearchOfEachCommandLine) {
  struct Case {
    std::vector<std::string> argv;
    // The files, then the import path before the standard directories;
    // nothing when it is not a compile.
    std::optional<std::pair<std::vector<fs::path>, std::vector<fs::path>>> search;
    bool standard = true;
  };
  const Case cases[] = {
      {{"capnp", "compile", "-o", "velmic-rust:out", "a.capnp"}, {{{"a.capnp"}, {}}}},
      {{"/usr/bin/capnp",
        "-I",
        "g",
        "--verbose",
        "compile",
        "-Ia",
        "-I",
        "b",
        "--import-path=c",
        "--import-path",
        "d",
        "-ovelmic-rust:out",
        "--output",
        "x:y",
        "--src-prefix=s",
        "--src-prefix",
        "-I",
        "a.capnp",
        "--",
        "-o.capnp"},
       {{{"a.capnp", "-o.capnp"}, {"g", "a", "b", "c", "d"}}}},
      {{"capnp", "compile", "a.capnp", "--no-standard-import", "-I", "i"}, {{{"a.capnp"}, {"i"}}}, false},
      {{"/usr/bin/capnpc", "-o", "velmic-rust", "a.capnp", "b.capnp"}, {{{"a.capnp", "b.capnp"}, {}}}},
      {{"capnp", "id"}, std::nullopt},
      {{"capnp", "-I", "compile"}, std::nullopt},
      {{"capnp", "compile", "a.capnp", "-I"}, std::nullopt},
      {{"sh", "-c", "capnp compile -o- a.capnp | capnpc-velmic-rust"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.argv) line += "[" + arg + "]";
    auto search = compile_search(c.argv, "/work");
    ASSERT_EQ(search.has_value(), c.search.has_value()) << line;
    if (!search) continue;
    EXPECT_EQ(search->current_directory, fs::path("/work")) << line;
    EXPECT_EQ(search->files, c.search->first) << line;
    std::vector<fs::path> import_path = c.search->second;
    if (c.standard) {
      for (const auto& directory : standard_import_directories()) import_path.push_back(directory);
    }
    EXPECT_EQ(search->import_path, import_path) << line;
  }
}

}  // namespace
}  // namespace velmic
