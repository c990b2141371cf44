// velmic under Bazel and Meson. The Bazel rules in bazel/ build a small
// repository (tests/data/bazel_workspace) offline in the Linux sandbox: two
// schema libraries, one importing the other through its src_prefix and
// embedding a file, with a hyphen and a dot in their names, and a schema a
// genrule writes. The rules' modules must be the command line's, byte for
// byte, and the action must rerun only when a file it read changes, fail on
// a file no library declares (in the sandbox and outside it) and on an import
// from a library that is not among its library's deps, and be served whole
// from a disk cache in any output base. Meson's custom_target reads velmic's
// depfile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

bool have(const char* program) { return shell("command -v " + std::string(program) + " >/dev/null").status == 0; }

// Every regular file below `dir` by its relative path, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = read_file(entry.path());
  }
  return files;
}

void append_to(const fs::path& path, const std::string& text) { write_file(path, read_file(path) + text); }

// One Bazel server for one copy of the test repository, under an output
// root of its own (parallel tests never share one), shut down at the end.
class BazelWorkspace {
 public:
  BazelWorkspace() {
    auto copied =
        shell("cp -R " + quote(std::string(VELMIC_TEST_DATA) + "/bazel_workspace/.") + " " + quote(root().string()));
    EXPECT_EQ(copied.status, 0) << copied.err;
    write_file(root() / "WORKSPACE",
               "local_repository(name = \"velmic_rules\", path = \"" + std::string(VELMIC_SOURCE_DIR) +
                   "/bazel\")\n"
                   "load(\"@velmic_rules//:defs.bzl\", \"velmic_tools\")\n"
                   "velmic_tools(name = \"velmic_tools\", velmic = \"" VELMIC_CLI_BIN "\", rust_capnp = \"" +
                   std::string(VELMIC_SOURCE_DIR) + "/capnp/rust.capnp\")\n");
  }
  ~BazelWorkspace() { bazel("shutdown"); }
  BazelWorkspace(const BazelWorkspace&) = delete;
  BazelWorkspace& operator=(const BazelWorkspace&) = delete;

  const fs::path& root() const { return root_.path(); }

  testing::ShellResult bazel(const std::string& arguments) const {
    return shell("cd " + quote(root().string()) + " && bazel --nohome_rc --noworkspace_rc --output_user_root=" +
                 quote(output_root_.path().string()) + " --max_idle_secs=120 " + arguments);
  }

  // A spawn of a build: an action that ran or was served from a cache.
  struct Spawn {
    std::string mnemonic;      // "VelmicRust", "CapnpCompile", "Genrule"
    std::string runner;        // "linux-sandbox", "local", "remote cache hit"
    std::string command_line;  // as a JSON array
  };
  struct Build {
    testing::ShellResult result;
    std::vector<Spawn> spawns;
    // The runners of the spawns of `mnemonic`, in order.
    std::vector<std::string> runners(const std::string& mnemonic = "VelmicRust") const {
      std::vector<std::string> runners;
      for (const auto& spawn : spawns) {
        if (spawn.mnemonic == mnemonic) runners.push_back(spawn.runner);
      }
      return runners;
    }
  };

  // Builds `target` with `flags`, in the Linux sandbox unless they say otherwise.
  Build build(const std::string& target, const std::string& flags = "--spawn_strategy=linux-sandbox") const {
    fs::path log = root() / "execution.json";
    // The system bazelrc of Debian asks for --sandbox_debug, which keeps
    // every sandbox and prints its set-up.
    Build build{
        bazel("build --nosandbox_debug " + flags + " --execution_log_json_file=" + quote(log.string()) + " " + target),
        {}};
    std::string text = fs::exists(log) ? read_file(log) : "";
    // One JSON object per spawn, each starting with its command line.
    const std::string start = "\"commandArgs\": ";
    for (size_t at = text.find(start); at != std::string::npos;) {
      size_t next = text.find(start, at + 1);
      std::string spawn = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
      at = next;
      build.spawns.push_back({json_string(spawn, "mnemonic"), json_string(spawn, "runner"),
                              spawn.substr(start.size(), spawn.find(']') + 1 - start.size())});
    }
    return build;
  }

 private:
  // The value of the first "key": "value" in `text`.
  static std::string json_string(const std::string& text, const std::string& key) {
    std::string prefix = "\"" + key + "\": \"";
    size_t at = text.find(prefix);
    if (at == std::string::npos) return {};
    at += prefix.size();
    return text.substr(at, text.find('"', at) - at);
  }

  TempDir output_root_;  // removed last, once the server has stopped
  TempDir root_;
};

#define ASSERT_BUILT(build) ASSERT_EQ((build).result.status, 0) << (build).result.out << (build).result.err

// A rule of the test repository and the command line that writes the same.
struct Rule {
  const char* label;
  const char* output;  // below bazel-bin
  const char* options;
};
const Rule APP = {"//app:schemas_rs", "app/schemas_rs",
                  "--src-prefix base/schemas --src-prefix app --include-file schemas.rs --doc-comments"
                  " --default-parent-module schema base/schemas/common/base-types.capnp app/app.v2.capnp"};
const Rule APP_ALONE = {"//app:app_rs", "app/app_rs",
                        "--src-prefix app --crate-provides base_schemas=0xc3a0d1e2f3a4b5c1 app/app.v2.capnp"};
// A schema written by a genrule, imported by a source schema.
const Rule MADE = {"//made:made_rs", "made/made_rs",
                   "-I bazel-bin/made/schemas --src-prefix bazel-bin/made/schemas --src-prefix made"
                   " bazel-bin/made/schemas/made-here.capnp made/user.capnp"};

// What velmic's command line writes for `rule`, from the sources.
std::map<std::string, std::string> cli_modules(const BazelWorkspace& workspace, const Rule& rule) {
  TempDir out;
  auto result = shell("cd " + quote(workspace.root().string()) + " && " + quote(VELMIC_CLI_BIN) +
                      " -I base/schemas -I " + quote(std::string(VELMIC_SOURCE_DIR) + "/capnp") + " -o " +
                      quote(out.path().string()) + " " + rule.options);
  EXPECT_EQ(result.status, 0) << result.err;
  return files_below(out.path());
}

std::map<std::string, std::string> rule_modules(const BazelWorkspace& workspace, const Rule& rule = APP) {
  return files_below(workspace.root() / "bazel-bin" / rule.output);
}

// Bazel is slow to start, so the suite's test script runs these tests in
// one of its builds only, setting VELMIC_SKIP_BAZEL_TESTS in the others.
#define SKIP_WITHOUT_BAZEL()                                                               \
  if (const char* skip = std::getenv("VELMIC_SKIP_BAZEL_TESTS"); skip != nullptr && *skip) \
    GTEST_SKIP() << "VELMIC_SKIP_BAZEL_TESTS is set";                                      \
  if (!have("bazel")) GTEST_SKIP() << "no bazel"

TEST(BuildSystems, BazelRuleWritesTheCommandLinesModulesAndRerunsOnlyWhenAFileItReadChanges) {
  SKIP_WITHOUT_BAZEL();
  BazelWorkspace workspace;
  auto build = workspace.build(std::string(APP.label) + " " + APP_ALONE.label + " " + MADE.label);
  ASSERT_BUILT(build);
  EXPECT_EQ(build.runners(), std::vector<std::string>(3, "linux-sandbox"));
  // base, app, made and user, each compiled once.
  EXPECT_EQ(build.runners("CapnpCompile"), std::vector<std::string>(4, "linux-sandbox"));
  for (const Rule& rule : {APP, APP_ALONE, MADE}) {
    EXPECT_EQ(rule_modules(workspace, rule), cli_modules(workspace, rule)) << rule.label;
  }
  // common/base_types_capnp.rs, app.v2_capnp.rs, schemas.rs
  EXPECT_EQ(rule_modules(workspace).size(), 3u);
  // No path of the host on the command line: the tools and capnp's schemas
  // are named inside the execution root.
  for (const auto& spawn : build.spawns) {
    if (spawn.mnemonic == "Genrule") continue;  // bash
    EXPECT_EQ(spawn.command_line.find("\"/"), std::string::npos) << spawn.command_line;
  }

  build = workspace.build(APP.label);
  ASSERT_BUILT(build);
  EXPECT_TRUE(build.spawns.empty()) << "nothing changed, yet an action ran";

  struct Change {
    const char* file;
    const char* appended;  // null: only the modification time changes
    bool reruns;
  };
  // Bazel keys actions by the contents of their inputs, not by times.
  const Change changes[] = {
      {"base/schemas/common/base-types.capnp", "# edited\n", true},  // imported through the prefix
      {"base/schemas/common/greeting.txt", "again\n", true},         // embedded
      {"base/schemas/common/base-types.capnp", nullptr, false},      // touched only
      {"base/schemas/common/unrelated.capnp", "# edited\n", false},  // beside an import, in no library
      {"app/NOTES.txt", "edited\n", false},
      {"app/app.v2.capnp", "# edited\n", true},
  };
  for (const auto& change : changes) {
    if (change.appended != nullptr) {
      append_to(workspace.root() / change.file, change.appended);
    } else {
      touch(workspace.root() / change.file);
    }
    build = workspace.build(APP.label);
    ASSERT_BUILT(build) << change.file;
    EXPECT_EQ(build.runners().size(), change.reruns ? 1u : 0u) << change.file;
  }
  EXPECT_EQ(rule_modules(workspace), cli_modules(workspace, APP)) << "the modules are stale after the edits";
}

TEST(BuildSystems, BazelRuleFailsNamingFilesNoDependencyDeclaresInsideAndOutsideTheSandbox) {
  SKIP_WITHOUT_BAZEL();
  BazelWorkspace workspace;
  // leaky.capnp imports helper.capnp and embeds secret.txt, both beside it
  // and declared by nothing: in the sandbox capnp cannot see them, outside
  // it velmic's depfile shows that the run read them. uses-base.capnp
  // imports a schema of a library its own library does not depend on: its
  // library's compile fails, though the rule compiles both together.
  struct Case {
    const char* target;
    const char* flags;
    std::vector<const char*> messages;
  };
  const Case cases[] = {
      {"//leaky:leaky_rs",
       "--spawn_strategy=linux-sandbox",
       {"Import failed: helper.capnp", "Couldn't read file for embed: secret.txt"}},
      {"//leaky:leaky_rs",
       "--spawn_strategy=local",
       {"velmic: leaky/helper.capnp was read but is not declared",
        "velmic: leaky/secret.txt was read but is not declared"}},
      {"//leaky:no_deps_rs", "--spawn_strategy=linux-sandbox", {"Import failed: /common/base-types.capnp"}},
      {"//leaky:no_deps_rs", "--spawn_strategy=local", {"Import failed: /common/base-types.capnp"}},
  };
  for (const auto& test : cases) {
    auto build = workspace.build(test.target, test.flags);
    EXPECT_NE(build.result.status, 0) << test.target << " " << test.flags;
    for (const char* message : test.messages) {
      EXPECT_NE(build.result.err.find(message), std::string::npos) << test.target << " " << test.flags << "\n"
                                                                   << build.result.err;
    }
  }
}

TEST(BuildSystems, BazelDiskCacheServesEveryActionAfterACleanAndInAnotherOutputBase) {
  SKIP_WITHOUT_BAZEL();
  TempDir cache;
  std::string flags = "--spawn_strategy=linux-sandbox --disk_cache=" + quote(cache.path().string());
  BazelWorkspace workspace;
  auto build = workspace.build(APP.label, flags);
  ASSERT_BUILT(build);
  EXPECT_EQ(build.runners(), std::vector<std::string>{"linux-sandbox"});
  EXPECT_EQ(build.runners("CapnpCompile").size(), 2u);
  auto modules = rule_modules(workspace);

  auto expect_all_served = [&](const BazelWorkspace& built) {
    EXPECT_EQ(build.runners(), std::vector<std::string>{"remote cache hit"});
    EXPECT_EQ(build.runners("CapnpCompile"), std::vector<std::string>(2, "remote cache hit"));
    EXPECT_EQ(build.spawns.size(), 3u);
    EXPECT_EQ(rule_modules(built), modules);
  };
  ASSERT_EQ(workspace.bazel("clean").status, 0);
  build = workspace.build(APP.label, flags);
  ASSERT_BUILT(build);
  expect_all_served(workspace);

  // Another checkout under another output base, so another execution root:
  // the same keys.
  BazelWorkspace other;
  build = other.build(APP.label, flags);
  ASSERT_BUILT(build);
  expect_all_served(other);
}

// Meson's custom_target with `depfile:` gives the depfile to Ninja, which
// reruns velmic when, and only when, a file the run read changes.
TEST(BuildSystems, MesonCustomTargetWithTheDepfileRerunsOnlyWhenAFileTheRunReadChanges) {
  if (!have("meson") || !have("ninja")) GTEST_SKIP() << "no meson or ninja";
  TempDir root;
  write_import_chain(root.path());
  write_file(root / "meson.build",
             "project('schemas')\n"
             "velmic = find_program('" VELMIC_CLI_BIN
             "')\n"
             "custom_target('schema-modules',\n"
             "  input : files('schemas/top.capnp'),\n"
             "  output : ['top_capnp.rs', 'modules.rs'],\n"
             "  depfile : 'schema-modules.d',\n"
             "  command : [velmic, '-I', meson.current_source_dir() / 'imports',\n"
             "             '--src-prefix', meson.current_source_dir() / 'schemas',\n"
             "             '-o', '@OUTDIR@', '--include-file', 'modules.rs',\n"
             "             '--depfile', '@DEPFILE@', '--', '@INPUT@'],\n"
             "  build_by_default : true)\n");
  std::string in_root = "cd " + quote(root.path().string()) + " && ";
  auto result = shell(in_root + "meson setup out");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // The number of velmic runs in one build.
  auto build = [&] {
    auto built = shell(in_root + "ninja -C out");
    EXPECT_EQ(built.status, 0) << built.out << built.err;
    return built.out.find("Generating schema-modules") == std::string::npos ? 0 : 1;
  };

  EXPECT_EQ(build(), 1);
  EXPECT_TRUE(fs::exists(root / "out/top_capnp.rs"));
  EXPECT_TRUE(fs::exists(root / "out/modules.rs"));
  EXPECT_EQ(build(), 0) << "nothing changed, yet velmic ran again";
  for (const auto& change : testing::IMPORT_CHAIN_CHANGES) {
    touch(root / change.file);
    EXPECT_EQ(build(), change.reruns ? 1 : 0) << change.file;
  }
  EXPECT_EQ(build(), 0) << "nothing changed, yet velmic ran again";
}

}  // namespace
}  // namespace velmic
