// The depfile read by the real build tools: a Ninja rule with `deps = gcc`
// and a Make rule that includes it rerun velmic when, and only when, a file
// the run read changes, including files whose names hold a space, '$' or '#'.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

// The velmic run of both build files.
std::string velmic_command(const std::string& depfile) {
  return quote(VELMIC_CLI_BIN) + " -I imports --src-prefix schemas -o gen --depfile " + depfile + " schemas/top.capnp";
}

size_t runs(const TempDir& root) {
  if (!fs::exists(root / "runs")) return 0;
  std::string log = read_file(root / "runs");
  return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
}

struct Tool {
  const char* name;
  const char* file;  // the build file
  std::string text;
  std::string build;  // the command that builds, run in the root
};

// restat: a module whose text did not change keeps its time, and Ninja then
// takes the run's inputs as the time it is up to date with.
const Tool NINJA = {"ninja", "build.ninja",
                    "rule velmic\n"
                    "  command = " +
                        velmic_command("$out.d") +
                        " && echo run >> runs\n"
                        "  deps = gcc\n"
                        "  depfile = $out.d\n"
                        "  restat = 1\n"
                        "build gen/top_capnp.rs: velmic schemas/top.capnp\n",
                    "ninja -v"};
// Make compares times only, so the recipe marks the module made.
const Tool MAKE = {"make", "Makefile",
                   "gen/top_capnp.rs: schemas/top.capnp\n"
                   "\t" +
                       velmic_command("gen/top.d") +
                       "\n"
                       "\ttouch $@\n"
                       "\techo run >> runs\n"
                       "-include gen/top.d\n",
                   "env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make"};

// Builds with `tool` again and again, changing one file before each build.
void expect_reruns_only_for_files_read(const Tool& tool) {
  if (shell("command -v " + std::string(tool.name)).status != 0) GTEST_SKIP() << "no " << tool.name;
  TempDir root;
  write_import_chain(root.path());
  write_file(root / tool.file, tool.text);
  auto build = [&] { return shell("cd " + quote(root.path().string()) + " && " + tool.build); };

  auto result = build();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  ASSERT_EQ(runs(root), 1u);
  EXPECT_TRUE(fs::exists(root / "gen/top_capnp.rs"));
  result = build();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(runs(root), 1u) << "nothing changed, yet velmic ran again\n" << result.out;

  size_t expected = 1;
  for (const auto& change : testing::IMPORT_CHAIN_CHANGES) {
    touch(root / change.file);
    if (change.reruns) ++expected;
    result = build();
    ASSERT_EQ(result.status, 0) << change.file << "\n" << result.out << result.err;
    EXPECT_EQ(runs(root), expected) << change.file << "\n" << result.out;
  }
  result = build();
  EXPECT_EQ(runs(root), expected) << "nothing changed, yet velmic ran again\n" << result.out;
}

TEST(BuildTools, NinjaWithDepsGccRerunsOnlyWhenAFileTheRunReadChanges) { expect_reruns_only_for_files_read(NINJA); }

TEST(BuildTools, MakeIncludingTheDepfileRerunsOnlyWhenAFileTheRunReadChanges) {
  expect_reruns_only_for_files_read(MAKE);
}

}  // namespace
}  // namespace velmic
