// Where a request's modules go: names that would write outside the output
// directory, hide code in a header comment or put two things in one place
// are refused before anything is written.
#include "generator/model/output_plan.h"

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "generator/request/schema.h"
#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::quote;
using testing::shell;

struct Requested {
  uint64_t id;
  std::string name;
};

// A request of bare file nodes, one for each distinct id, each requested
// under its name.
std::string request_of(const std::vector<Requested>& files) {
  capnp::MallocMessageBuilder builder;
  auto request = builder.initRoot<CodeGeneratorRequest>();
  // Entries that share an id get one node, named after the first of them, while the requested list
  // below keeps every entry: one.capnp and two.capnp, both with id 1, give one node called
  // one.capnp and two requested names.
  std::vector<Requested> nodes;
  for (const auto& file : files) {
    bool seen = false;
    for (const auto& node : nodes) seen = seen || node.id == file.id;
    if (!seen) nodes.push_back(file);
  }
  // A Cap'n Proto list gets its size when it is initialized, so the distinct nodes are gathered
  // before the list is made.
  auto node_list = request.initNodes(static_cast<unsigned>(nodes.size()));
  for (unsigned i = 0; i < nodes.size(); ++i) {
    node_list[i].setId(nodes[i].id);
    node_list[i].setDisplayName(nodes[i].name);
    node_list[i].setFile();
  }
  auto requested = request.initRequestedFiles(static_cast<unsigned>(files.size()));
  for (unsigned i = 0; i < files.size(); ++i) {
    requested[i].setId(files[i].id);
    requested[i].setFilename(files[i].name);
  }
  // The flat array holds the segment table and the segments, so it can be stored as a request file
  // as it is. asBytes only points into words, so the bytes are copied into the string before words
  // is destroyed.
  auto words = capnp::messageToFlatArray(builder);
  auto bytes = words.asBytes();
  return std::string(reinterpret_cast<const char*>(bytes.begin()), bytes.size());
}

// Runs velmic on the stored request in `dir`, writing into dir/out.
testing::ShellResult velmic_on(const TempDir& dir, const std::string& request, const std::string& options = "") {
  // The shell first enters the temporary directory, so the request is named r.bin and the output
  // directory out, and the expected messages need no temporary path. The options are appended
  // unquoted, so that the shell splits them into arguments; a value with blanks would need its own
  // quotes.
  write_file(dir / "r.bin", request);
  return shell("cd " + quote(dir.path().string()) + " && " + quote(VELMIC_CLI_BIN) + " --request r.bin -o out " +
               options);
}

std::string stop_message(const std::string& error) { return "velmic: Failed: " + error + "\n"; }

TEST(OutputPlan, HostileFileNamesAreRefusedBeforeAnythingIsWritten) {
  const std::string composed = "\xc3\xa9.capnp";     // é as one character
  const std::string decomposed = "e\xcc\x81.capnp";  // e and a combining acute accent
  struct Case {
    std::vector<Requested> files;
    std::string error;
  };
  // Where ok.capnp comes first, its module could be written before the bad name is reached, so the
  // missing output directory shows that the names are checked first. a-b.capnp and a_b.capnp both
  // give the path out/a_b_capnp.rs. The literal with \xae is split because a hex escape takes
  // every hex digit that follows, and b is one.
  const Case cases[] = {
      {{{1, "ok.capnp"}, {2, "/tmp/x/a.capnp"}},
       "the schema file name \"/tmp/x/a.capnp\" is absolute: its module would be written outside the output "
       "directory"},
      {{{1, "ok.capnp"}, {2, "../a.capnp"}},
       "the schema file name \"../a.capnp\" has a \"..\" component: its module would be written outside the output "
       "directory"},
      {{{1, "ok.capnp"}, {2, "sub/../../a.capnp"}},
       "the schema file name \"sub/../../a.capnp\" has a \"..\" component: its module would be written outside the "
       "output directory"},
      {{{1, "ok.capnp"}, {2, "a\npub mod x {}\n.capnp"}},
       "the schema file name \"a\\npub mod x {}\\n.capnp\" holds a control character"},
      {{{1, "a\rb.capnp"}}, "the schema file name \"a\\rb.capnp\" holds a control character"},
      {{{1,
         "a\xe2\x80\xae"
         "b.capnp"}},
       "the schema file name \"a\\u{202e}b.capnp\" holds a control character"},
      {{{1, "a\xff.capnp"}}, "the schema file name \"a\\xFF.capnp\" is not valid UTF-8"},
      {{{1, "a-b.capnp"}, {2, "a_b.capnp"}},
       "the schema files \"a-b.capnp\" and \"a_b.capnp\" would both be written to \"out/a_b_capnp.rs\""},
      {{{1, "a.b.capnp"}, {2, "a_b.capnp"}},
       "the schema files \"a.b.capnp\" and \"a_b.capnp\" would both be the Rust module crate::a_b_capnp"},
      {{{1, composed}, {2, decomposed}},
       "the schema files \"" + composed +
           "\" and \"e\\u{301}.capnp\" would both be the Rust module crate::" + decomposed.substr(0, 3) + "_capnp"},
      {{{1, "one.capnp"}, {1, "two.capnp"}},
       "the request \"r.bin\" names one schema file (@0x1) both \"one.capnp\" and \"two.capnp\""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto result = velmic_on(dir, request_of(c.files));
    EXPECT_EQ(result.status, 1) << c.error;
    EXPECT_EQ(result.err, stop_message(c.error));
    EXPECT_FALSE(fs::exists(dir / "out")) << c.error;
  }
}

TEST(OutputPlan, AFileRequestedTwiceUnderOneNameIsWrittenOnce) {
  // capnp lists a file given twice on its command line twice.
  TempDir dir;
  // With the module not yet written, --check exits with 1 and lists it. The heading followed by
  // one path shows that the two entries became one module instead of being refused as a clash.
  auto result = velmic_on(dir, request_of({{1, "a.capnp"}, {1, "a.capnp"}}), "--check");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, std::string(testing::CHECK_HEADING) + "out/a_capnp.rs\n");
  EXPECT_EQ(velmic_on(dir, request_of({{1, "a.capnp"}, {1, "a.capnp"}})).status, 0);
  EXPECT_TRUE(fs::exists(dir / "out/a_capnp.rs"));
}

TEST(OutputPlan, TheIncludeFileTheRawRequestAndTheDepfileCannotReplaceAModule) {
  struct Case {
    std::string options, error;
  };
  // The include file is named relative to the output directory, the raw request and the depfile
  // relative to the working directory, so m.rs and out/m.rs are one file. Paths that differ only
  // by a dot component, as out/./a_capnp.rs, count as the same. The include file with a ..
  // component is refused for its form, although it too would lead to the module.
  const Case cases[] = {
      {"--include-file a_capnp.rs", "the include file \"a_capnp.rs\" would replace the module of \"a.capnp\""},
      {"--include-file ./sub/../a_capnp.rs",
       "the include file must be a relative path below the output directory, not \"./sub/../a_capnp.rs\""},
      {"--raw-request out/a_capnp.rs",
       "the raw request file \"out/a_capnp.rs\" would replace the module of \"a.capnp\""},
      {"--raw-request out/./a_capnp.rs",
       "the raw request file \"out/./a_capnp.rs\" would replace the module of \"a.capnp\""},
      {"--include-file m.rs --raw-request out/m.rs",
       "the raw request file \"out/m.rs\" would replace the include file"},
      {"--depfile out/a_capnp.rs", "the depfile \"out/a_capnp.rs\" would replace the module of \"a.capnp\""},
      {"--include-file m.rs --depfile out/m.rs", "the depfile \"out/m.rs\" would replace the include file"},
      {"--raw-request r2.bin --depfile ./r2.bin", "the depfile \"./r2.bin\" would replace the raw request file"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto result = velmic_on(dir, request_of({{1, "a.capnp"}}), c.options);
    EXPECT_EQ(result.status, 1) << c.options;
    EXPECT_EQ(result.err, stop_message(c.error));
    EXPECT_FALSE(fs::exists(dir / "out")) << c.options;
  }
}

TEST(OutputPlan, AFailedRequestLeavesNoDirectories) {
  // The requested file's node is missing: nothing is created for it.
  capnp::MallocMessageBuilder builder;
  // The node list is left unset, so id 7 is requested but cannot be looked up. The two directories
  // in the file name give the run something to leave behind if it made them too early.
  auto request = builder.initRoot<CodeGeneratorRequest>();
  auto requested = request.initRequestedFiles(1);
  requested[0].setId(7);
  requested[0].setFilename("deep/sub/a.capnp");
  auto words = capnp::messageToFlatArray(builder);
  auto bytes = words.asBytes();
  TempDir dir;
  auto result = velmic_on(dir, std::string(reinterpret_cast<const char*>(bytes.begin()), bytes.size()));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, stop_message("node not found: 7"));
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(OutputPlan, TheRawRequestFileIsCheckedFirstAndNamedInErrors) {
  TempDir dir;
  // Without the FIFO the name would be free and the runs below would test something else, so a
  // failure here ends the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A FIFO is refused at once, instead of blocking, before any module is written.
  auto result = velmic_on(dir, request_of({{1, "a.capnp"}}), "--raw-request fifo");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, stop_message("could not store the raw request in \"fifo\": not a regular file"));
  EXPECT_FALSE(fs::exists(dir / "out"));
  // The depfile, written last, is checked first too.
  result = velmic_on(dir, request_of({{1, "a.capnp"}}), "--depfile fifo");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, stop_message("could not write the depfile \"fifo\": not a regular file"));
  EXPECT_FALSE(fs::exists(dir / "out"));

  // The parent directory does not exist, so the message ends with the system's text for ENOENT,
  // which is error 2 on Linux.
  result = velmic_on(dir, request_of({{1, "a.capnp"}}), "--raw-request missing/r.bin");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.err,
      stop_message("could not store the raw request in \"missing/r.bin\": No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(dir / "out"));
  // One below the output directory that no module creates is refused too.
  result = velmic_on(dir, request_of({{1, "a.capnp"}}), "--raw-request out/missing/r.bin");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, stop_message("could not store the raw request in \"out/missing/r.bin\": No such file or "
                                     "directory (os error 2)"));
  EXPECT_FALSE(fs::exists(dir / "out"));
  // A directory that the modules create is fine.
  result = velmic_on(dir, request_of({{1, "a.capnp"}}), "--raw-request out/raw.bin");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "out/raw.bin"), read_file(dir / "r.bin"));

  // A stored request that is not a message is named too.
  write_file(dir / "garbage.bin", std::string(64, '\x7f'));
  // The command is spelled out because velmic_on always names its request r.bin, and the message
  // must show the name that was given.
  result = shell("cd " + quote(dir.path().string()) + " && " + quote(VELMIC_CLI_BIN) + " --request garbage.bin -o out");
  EXPECT_EQ(result.status, 1);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // wording after it open.
  EXPECT_EQ(result.err.rfind("velmic: Failed: the request \"garbage.bin\" is ", 0), 0u) << result.err;
}

}  // namespace
}  // namespace velmic
