// Generation on several threads writes exactly what one thread writes, and
// fails exactly where one thread fails, on every request the project keeps
// and on the schemas it compiles.
#include "generator/module_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "generator/command.h"
#include "generator/text/text.h"
#include "generator/text/text_arena.h"
#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

namespace fs = std::filesystem;
using testing::quote;
using testing::read_file;
using testing::shell;
using testing::TempDir;

struct Generated {
  std::string result;  // "success", or the error
  std::map<std::string, std::string> files;
};

Generated generate(const fs::path& request, unsigned jobs) {
  TempDir out;
  Status status = CodeGenerationCommand().output_directory(out.path()).jobs(jobs).run_file(request);
  Generated generated{status ? status->debug() : "success", {}};
  for (const auto& entry : fs::recursive_directory_iterator(out.path())) {
    if (entry.is_regular_file()) {
      generated.files[fs::relative(entry.path(), out.path()).string()] = read_file(entry.path());
    }
  }
  return generated;
}

// The saved requests: the fuzz seeds, the fuzz findings and the test data.
std::vector<fs::path> saved_requests() {
  std::vector<fs::path> requests;
  const fs::path source = VELMIC_SOURCE_DIR;
  for (const char* dir : {"fuzz/corpus/requests", "tests/data", "tests/data/regressions"}) {
    for (const auto& entry : fs::directory_iterator(source / dir)) {
      if (entry.is_regular_file()) requests.push_back(entry.path());
    }
  }
  return requests;
}

// `capnp compile` of the schemas capnp installs, the example's and the fuzz
// schemas, each into a request file under `dir`.
std::vector<fs::path> compiled_requests(const TempDir& dir) {
  const std::string source = VELMIC_SOURCE_DIR;
  const std::string compiles[] = {
      "--src-prefix=/usr/include -I/usr/include /usr/include/capnp/*.capnp /usr/include/capnp/compat/*.capnp",
      "--src-prefix=" + quote(source + "/example/schemas") + " " + quote(source) + "/example/schemas/*.capnp",
      "--src-prefix=" + quote(source + "/fuzz/schemas") + " -I" + quote(source + "/fuzz/schemas") + " -I" +
          quote(source + "/capnp") + " " + quote(source) + "/fuzz/schemas/*.capnp",
  };
  std::vector<fs::path> requests;
  for (const auto& arguments : compiles) {
    fs::path request = dir / ("compiled" + std::to_string(requests.size()) + ".bin");
    auto result = shell("capnp compile -o - " + arguments + " >" + quote(request.string()));
    EXPECT_EQ(result.status, 0) << result.err;
    requests.push_back(request);
  }
  return requests;
}

TEST(ModuleWriter, SeveralThreadsWriteWhatOneWrites) {
  ThreadsAsAsked as_asked;  // small requests too
  TempDir dir;
  std::vector<fs::path> requests = saved_requests();
  for (const auto& request : compiled_requests(dir)) requests.push_back(request);
  size_t generating = 0;
  for (const auto& request : requests) {
    SCOPED_TRACE(request.filename().string());
    Generated one = generate(request, 1);
    if (one.result == "success") ++generating;
    for (unsigned jobs : {2u, 5u, 64u}) {
      Generated several = generate(request, jobs);
      EXPECT_EQ(several.result, one.result) << jobs << " threads";
      EXPECT_TRUE(several.files == one.files) << jobs << " threads";
    }
  }
  // The comparison is worth something only if most requests generate.
  EXPECT_GE(generating, 15u);
}

// Structs nested `depth` deep, each renamed to a name `length` long: the
// top one's text holds the long paths over and over, many times what its
// job's ring holds, so it goes to the writer while it is generated.
std::string deeply_nested(size_t depth, size_t length) {
  std::string schema = "@0xc1d2e3f4a5b60701;\nusing Rust = import \"/rust.capnp\";\nstruct Before { x @0 :Int8; }\n";
  for (size_t level = 0; level < depth; ++level) {
    std::string name = "N" + std::to_string(level) + "x";
    name.resize(length, 'a');
    schema += "struct A $Rust.name(\"" + name + "\") {\n";
  }
  schema += std::string(depth, '}') + "\nstruct After { y @0 :Int8; }\n";
  return schema;
}

TEST(ModuleWriter, APartTooLargeToHoldIsStreamedInItsPlace) {
  ThreadsAsAsked as_asked;
  TempDir dir;
  fs::path request = dir / "deep.bin";
  testing::write_file(request, testing::compile_request({{"deep.capnp", deeply_nested(200, 1000)}}));
  Generated one = generate(request, 1);
  ASSERT_EQ(one.result, "success");
  ASSERT_GT(one.files["deep_capnp.rs"].size(), size_t{20} << 20);
  for (unsigned jobs : {2u, 4u}) {
    Generated several = generate(request, jobs);
    EXPECT_EQ(several.result, one.result) << jobs << " threads";
    EXPECT_TRUE(several.files == one.files) << jobs << " threads";
  }
}

// `count` byte values that differ from one another, as a Data literal.
std::string data_literal(size_t count) {
  static const char* const digits = "0123456789abcdef";
  std::string hex = "0x\"";
  for (size_t i = 0; i < count; ++i) {
    auto byte = static_cast<unsigned>((i * 7919) >> 3 & 0xff);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex + "\"";
}

// Constants whose word arrays are each more than a job's ring holds, between
// small declarations, in two modules: jobs ahead of the writer fill their
// rings and wait, the writer's own does too and writes the jobs before it,
// and one job's text runs over a module's end. Every count writes what one
// thread writes, and a check on several threads finds exactly the module
// that changed.
TEST(ModuleWriter, DeclarationsLargerThanARingStreamOnEveryCount) {
  ThreadsAsAsked as_asked;
  std::string first = "@0xc1d2e3f4a5b60702;\nstruct Blob { data @0 :Data; }\n";
  for (int i = 0; i < 6; ++i) {
    first += "const big" + std::to_string(i) + " :Blob = (data = " + data_literal(250000 + 1000 * i) + ");\n";
    first += "struct Small" + std::to_string(i) + " { x @0 :Int8; }\n";
  }
  std::string second = "@0xc1d2e3f4a5b60703;\nconst tail :Data = " + data_literal(200000) + ";\nstruct Last { y @0 :Int8; }\n";
  TempDir dir;
  fs::path request = dir / "big.bin";
  testing::write_file(request, testing::compile_request({{"first.capnp", first}, {"second.capnp", second}}));
  Generated one = generate(request, 1);
  ASSERT_EQ(one.result, "success");
  ASSERT_GT(one.files["first_capnp.rs"].size(), size_t{8} << 20);
  for (unsigned jobs : {2u, 3u, 8u}) {
    Generated several = generate(request, jobs);
    EXPECT_EQ(several.result, one.result) << jobs << " threads";
    EXPECT_TRUE(several.files == one.files) << jobs << " threads";
  }

  fs::path out = dir / "out";
  ASSERT_EQ(CodeGenerationCommand().output_directory(out).jobs(1).run_file(request), std::nullopt);
  std::string text = read_file(out / "second_capnp.rs");
  text[text.size() / 2] ^= 1;
  testing::write_file(out / "second_capnp.rs", text);
  for (unsigned jobs : {1u, 4u}) {
    std::vector<fs::path> changed;
    EXPECT_EQ(CodeGenerationCommand().output_directory(out).jobs(jobs).check_file(request, changed), std::nullopt);
    EXPECT_EQ(changed, std::vector<fs::path>{out / "second_capnp.rs"}) << jobs << " threads";
  }
}

// Whatever the threads and however a run ends, the text memory it took is
// all given back: a process that generates again and again must not grow.
TEST(ModuleWriter, EveryRunGivesBackItsTextMemory) {
  ThreadsAsAsked as_asked;  // small requests too
  TempDir dir;
  std::vector<fs::path> requests = saved_requests();
  for (const auto& request : compiled_requests(dir)) requests.push_back(request);
  const size_t before = text_memory_held();
  size_t failing = 0;
  for (const auto& request : requests) {
    SCOPED_TRACE(request.filename().string());
    for (unsigned jobs : {1u, 4u}) {
      if (generate(request, jobs).result != "success") ++failing;
      EXPECT_EQ(text_memory_held(), before) << jobs << " threads";
    }
  }
  EXPECT_GE(failing, 2u);  // runs that stop half way count too
}

}  // namespace
}  // namespace velmic
