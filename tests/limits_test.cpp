// Requests small for the work or the output they would cause: module paths
// thousands of segments deep, a name read once and repeated everywhere, one
// declaration generated into many modules. Each stops the real program with
// an error that names the limit reached, and leaves no module half written.
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "generator/text/output_budget.h"
#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

// velmic run on the stored request `request` in `dir`, writing into dir/out.
testing::ShellResult run_velmic(const TempDir& dir, const std::string& request, const std::string& options = "") {
  write_file(dir / "request.bin", request);
  return shell("cd " + quote(dir.path().string()) + " && " + quote(VELMIC_CLI_BIN) + " --request request.bin -o out " +
               options);
}

// The temporary files a run left in `dir`.
std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".velmic-")) names.push_back(name);
  }
  return names;
}

// A file whose rust.parentModule is "a::a::...", `segments` long.
std::string parent_module_schema(unsigned segments) {
  std::string path = "a";
  for (unsigned k = 1; k < segments; ++k) path += "::a";
  return "@0xb1c2d3e4f5a60301;\nusing Rust = import \"/rust.capnp\";\n$Rust.parentModule(\"" + path +
         "\");\nstruct S {}\n";
}

// The include file nests a block per segment of a module's path, so a deep
// path once overflowed the stack and made the include file grow with the
// square of its depth.
TEST(Limits, ModulePathsStopAt128Segments) {
  for (unsigned segments : {128u, 30000u}) {
    SCOPED_TRACE(segments);
    TempDir dir;
    auto result = run_velmic(dir, testing::compile_request({{"m.capnp", parent_module_schema(segments)}}),
                             "--include-file all.rs");
    if (segments == 128) {
      EXPECT_EQ(result.status, 0) << result.err;
      // Below the crate root, 128 segments and the file's module.
      EXPECT_TRUE(has_lines(read_file(dir / "out/all.rs"), {std::string(4 * 129, ' ') + "include!(\"m_capnp.rs\");"}));
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err,
                "velmic: Failed: invalid module path in rust.parentModule annotation: more than 128 segments\n");
      EXPECT_FALSE(fs::exists(dir / "out"));
    }
  }

  TempDir dir;
  write_file(dir / "request.bin", testing::compile_request({{"m.capnp", "@0xb1c2d3e4f5a60302;\nstruct S {}\n"}}));
  auto generate = [&](unsigned segments) {
    std::vector<std::string> path(segments, "a");
    return CodeGenerationCommand()
        .output_directory(dir / "out")
        .default_parent_module(path)
        .run_file(dir / "request.bin");
  };
  EXPECT_EQ(generate(128), std::nullopt);
  EXPECT_EQ(generate(129), Error::failed("invalid module path for the default parent module: more than 128 segments"));
}

std::string to_bytes(capnp::MessageBuilder& message) {
  auto words = capnp::messageToFlatArray(message);
  auto bytes = words.asBytes();
  return std::string(reinterpret_cast<const char*>(bytes.begin()), bytes.size());
}

// `request`, of the one file m.capnp, with `copies` more files "m{k}.capnp",
// all requested, whose file nodes each nest m.capnp's declaration `name`: it
// is generated into every module.
std::string nested_in_many_files(const std::string& request, std::string_view name, unsigned copies) {
  auto words = testing::to_words(request);
  capnp::FlatArrayMessageReader reader(words);
  auto original = reader.getRoot<CodeGeneratorRequest>();
  auto file = original.getRequestedFiles()[0];
  capnp::MallocMessageBuilder message;
  auto edited = message.initRoot<CodeGeneratorRequest>();
  edited.setCapnpVersion(original.getCapnpVersion());
  auto nodes = edited.initNodes(original.getNodes().size() + copies);
  auto requested = edited.initRequestedFiles(copies + 1);
  requested.setWithCaveats(0, file);
  unsigned next = 0;
  Node::NestedNode::Reader declaration;
  for (auto node : original.getNodes()) {
    for (auto nested : node.getNestedNodes()) {
      if (node.getId() == file.getId() && std::string_view(nested.getName().cStr()) == name) declaration = nested;
    }
    nodes.setWithCaveats(next++, node);
  }
  for (unsigned k = 1; k <= copies; ++k) {
    std::string file_name = "m" + std::to_string(k) + ".capnp";
    auto node = nodes[next++];
    node.setId(file.getId() + k);
    node.setDisplayName(file_name);
    node.setFile();
    node.initNestedNodes(1).setWithCaveats(0, declaration);
    requested[k].setId(node.getId());
    requested[k].setFilename(file_name);
  }
  return to_bytes(message);
}

// A struct of `fields` fields whose type is an enum with a name `length`
// characters long: the name is read once, and written over and over.
std::string long_enum_name_request(unsigned length, unsigned fields) {
  std::string name = "E" + std::string(length - 1, 'x');
  std::string schema = "@0xb1c2d3e4f5a60303;\nenum " + name + " { a @0; }\nusing T = " + name + ";\nstruct S {\n";
  for (unsigned k = 0; k < fields; ++k) schema += "  f" + std::to_string(k) + " @" + std::to_string(k) + " :T;\n";
  return testing::compile_request({{"m.capnp", schema + "}\n"}});
}

// A module that a stopped run did not finish keeps what it held, and no
// temporary file stays behind.
TEST(Limits, OutputStopsInProportionToTheRequest) {
  struct Case {
    std::string name;
    std::string request;
    std::string limit_reached;
    std::string note;  // on what counts
    std::string unfinished_module;
  };
  const Case cases[] = {
      // The whole struct is one declaration, built before it is rendered.
      {"a 100,000-character enum name in 200 fields", long_enum_name_request(100000, 200), "the text held in memory",
       "", "m_capnp.rs"},
      // Each module is about 400 kB, written in pieces: the run stops in the
      // middle of one, well before the last.
      {"a struct of 10 such fields in 40 files", nested_in_many_files(long_enum_name_request(10000, 10), "S", 40),
       "the output", ", not counting indentation", "m40_capnp.rs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "out" / c.unfinished_module, "old\n");
    auto result = run_velmic(dir, c.request);
    EXPECT_EQ(result.status, 1);
    uint64_t limit = OutputBudget::limit_for(c.request.size());
    EXPECT_EQ(result.err, "velmic: Failed: " + c.limit_reached + " would be more than 256 times the size of the " +
                              "request (limit of " + std::to_string(limit) + " bytes" + c.note + ")\n");
    EXPECT_TRUE(read_file(dir / "out" / c.unfinished_module) == "old\n");
    EXPECT_EQ(temporary_files(dir / "out"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace velmic
