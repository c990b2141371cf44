/*
 * Tests the generator command end to end: request bytes reach it through a file or a socket, and
 * the outcome is checked in the returned Status, where std::nullopt means success, and in the
 * files left on disk. Requests come from three sources: real schemas run through the compiler,
 * messages assembled by hand so that a test can control or damage one part, and bare framing bytes
 * with no valid message behind them. Expected file contents come from generated_header, which
 * takes the schema name and a version text. A separate table test covers the path stem function on
 * its own.
 */
#include "generator/command.h"

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "generator/error.h"
#include "generator/files/rust_path.h"
#include "generator/request/schema.h"
#include "tests/support.h"

namespace velmic {
namespace {

// Runs the command on `bytes`, served from a file.
Status run_on(const CodeGenerationCommand& command, std::string_view bytes) {
  TempDir dir;
  write_file(dir / "request.bin", bytes);
  // The descriptor is handed over: run closes it, so closing it here as well would be a double
  // close.
  return command.run(::open((dir / "request.bin").c_str(), O_RDONLY | O_CLOEXEC));
}

// Copies the words, because the array they come from dies with the caller's scope. The explicit
// size matters: messages are full of zero bytes, at which a plain C string would end.
std::string words_to_bytes(kj::ArrayPtr<const capnp::word> words) {
  auto bytes = words.asBytes();
  return std::string(reinterpret_cast<const char*>(bytes.begin()), bytes.size());
}

// What the request holds in its version field: a null pointer, which reads as 0.0.0; the value
// 1.2.3; or a pointer that leads outside the message, which the command reports as <unknown>.
enum class Version { Absent, Set, Unreadable };

// A request with one file node per name, each requested, built by hand,
// with `doc_bytes` of documentation that generation never reads.
std::string hand_built_request(const std::vector<std::string>& files, Version version, size_t doc_bytes = 0) {
  capnp::MallocMessageBuilder builder;
  auto request = builder.initRoot<CodeGeneratorRequest>();
  auto nodes = request.initNodes(static_cast<unsigned>(files.size()));
  auto requested = request.initRequestedFiles(static_cast<unsigned>(files.size()));
  for (unsigned i = 0; i < files.size(); ++i) {
    // The id ties a requested file to its node, so both lists must use the same one: the second
    // file is 0x8001 in each.
    nodes[i].setId(0x8000 + i);
    nodes[i].setDisplayName(files[i]);
    nodes[i].setFile();
    requested[i].setId(0x8000 + i);
    requested[i].setFilename(files[i]);
  }
  if (version != Version::Absent) {
    auto v = request.initCapnpVersion();
    v.setMajor(1);
    v.setMinor(2);
    v.setMicro(3);
  }
  if (doc_bytes > 0) request.initSourceInfo(1)[0].setDocComment(std::string(doc_bytes, 'x'));
  auto words = capnp::messageToFlatArray(builder);
  if (version == Version::Unreadable) {
    // Segment table (1 word), root pointer, then the root's pointers; the
    // version is the third. Point it far outside the segment.
    auto* data = reinterpret_cast<uint64_t*>(words.begin());
    // Checks the layout that the overwrite below depends on: a struct pointer with offset 0, no
    // data words and 4 pointers. If the schema's root gains data or pointers, this fails instead
    // of letting the wrong word be damaged. It is an EXPECT because ASSERT macros need a function
    // returning void.
    EXPECT_EQ(data[1], 0x0004000000000000u) << "root is not the first object";
    // Index 4 is the third root pointer: one table word, one root pointer, then two pointers
    // skipped. The new value is a struct pointer with one data word and an offset of 0x00400000 >>
    // 2 = 1048576 words, far beyond this small message.
    data[1 + 1 + 2] = 0x0000000100400000u;
  }
  return words_to_bytes(words);
}

TEST(PathToStemString, FollowsRustPathRules) {
  struct Case {
    std::string path, stem;
  };
  // The last dot starts the extension, unless it is the name's first character: "a.b.capnp" gives
  // "a.b", ".bashrc" stays whole, and "..x" splits at its second dot to give ".". A trailing "/"
  // or "/." is ignored.
  const Case cases[] = {
      {"a.b.capnp", "a.b"},
      {"foo.capnp", "foo"},
      {".bashrc", ".bashrc"},
      {"foo.", "foo"},
      {"noext", "noext"},
      {"..x", "."},
      {"dir/x.capnp/", "x"},
      {"dir/x.capnp/.", "x"},
      {"./x.capnp", "x"},
      {"/abs/p.q", "p"},
      {"my-schema.capnp", "my-schema"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_to_stem_string(c.path), c.stem) << c.path;

  // Here the second field holds the expected error message. The last case shows that a name that
  // is not UTF-8 is reported by its stem alone, with the bad byte escaped, without directory or
  // extension.
  const Case errors[] = {
      {"", "file has no stem: \"\""},         {"..", "file has no stem: \"..\""},
      {"/", "file has no stem: \"/\""},       {".", "file has no stem: \".\""},
      {"a/..", "file has no stem: \"a/..\""}, {"d/\xff.capnp", "bad filename: \"\\xFF\""},
  };
  for (const auto& c : errors) {
    auto status = capture_errors([&] { path_to_stem_string(c.path); });
    EXPECT_EQ(status, Error::failed(c.stem)) << c.path;
  }
}

TEST(CodeGenerationCommand, WritesHyphenatedAndNestedFilesAndStoresTheRawRequest) {
  std::string bytes = testing::compile_request(
      {{"my-schema.capnp", "@0xa1b2c3d4e5f60718;\n"}, {"sub/dir/x.capnp", "@0xa1b2c3d4e5f60719;\n"}});
  TempDir out;
  CodeGenerationCommand command;
  command.output_directory(out / "gen").raw_code_generator_request_path(out / "raw.bin");
  ASSERT_EQ(run_on(command, bytes), std::nullopt);

  // The installed compiler sets the version, so it is read out of the first file and then expected
  // in both. That keeps the test independent of the compiler release; 25 is the length of the
  // marker text.
  std::string version = read_file(out / "gen/my_schema_capnp.rs");
  ASSERT_NE(version.find("// capnp binary version: "), std::string::npos);
  version = version.substr(version.find("// capnp binary version: ") + 25);
  version = version.substr(0, version.find('\n'));
  EXPECT_EQ(read_file(out / "gen/my_schema_capnp.rs"), generated_header("my-schema.capnp", version));
  EXPECT_EQ(read_file(out / "gen/sub/dir/x_capnp.rs"), generated_header("sub/dir/x.capnp", version));
  EXPECT_EQ(read_file(out / "raw.bin"), bytes);
}

TEST(CodeGenerationCommand, VersionLine) {
  TempDir out;
  struct Case {
    Version version;
    std::string text;
  };
  for (const Case& c :
       {Case{Version::Set, "1.2.3"}, Case{Version::Absent, "0.0.0"}, Case{Version::Unreadable, "<unknown>"}}) {
    // Clears the previous round's output, so a stale file cannot satisfy the check. The command
    // then has to create the whole directory path again.
    fs::remove_all(out.path());
    ASSERT_EQ(run_on(CodeGenerationCommand().output_directory(out / "o"), hand_built_request({"x.capnp"}, c.version)),
              std::nullopt);
    EXPECT_EQ(read_file(out / "o/x_capnp.rs"), generated_header("x.capnp", c.text));
  }
}

// Requests of a few bytes and of megabytes are read into buffers of
// different kinds; either is read whole.
TEST(CodeGenerationCommand, ReadsSmallAndLargeRequestsWhole) {
  // The large case adds 5 << 20 = 5242880 bytes of text, still well below the 64 MiB limit on a
  // request.
  for (size_t doc_bytes : {size_t{0}, size_t{5} << 20}) {
    SCOPED_TRACE(doc_bytes);
    TempDir out;
    std::string bytes = hand_built_request({"x.capnp"}, Version::Set, doc_bytes);
    ASSERT_EQ(
        run_on(CodeGenerationCommand().output_directory(out / "o").raw_code_generator_request_path(out / "raw"), bytes),
        std::nullopt);
    EXPECT_EQ(read_file(out / "o/x_capnp.rs"), generated_header("x.capnp", "1.2.3"));
    EXPECT_EQ(read_file(out / "raw"), bytes);
  }
}

TEST(CodeGenerationCommand, EmptyRequestStillStoresTheRawRequest) {
  TempDir out;
  std::string bytes = hand_built_request({}, Version::Set);
  ASSERT_EQ(
      run_on(CodeGenerationCommand().output_directory(out / "o").raw_code_generator_request_path(out / "raw"), bytes),
      std::nullopt);
  // The output directory is not created when there is no file to put in it.
  EXPECT_FALSE(fs::exists(out / "o"));
  EXPECT_EQ(read_file(out / "raw"), bytes);
}

TEST(CodeGenerationCommand, LeavesUnchangedOutputUntouched) {
  std::string bytes = hand_built_request({"same.capnp", "changed.capnp"}, Version::Set);
  TempDir out;
  write_file(out / "same_capnp.rs", generated_header("same.capnp", "1.2.3"));
  // Seeded with the header of the other schema, so this file differs from what the command
  // generates and must be rewritten, while the first one already matches.
  write_file(out / "changed_capnp.rs", generated_header("same.capnp", "1.2.3"));
  // Backdating both files makes a rewrite visible: any write moves the modification time to the
  // present, even if the contents stay the same.
  const timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
  for (const char* name : {"same_capnp.rs", "changed_capnp.rs"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (out / name).c_str(), old_times, 0), 0);
  }
  ASSERT_EQ(run_on(CodeGenerationCommand().output_directory(out.path()), bytes), std::nullopt);

  struct stat same, changed;
  ASSERT_EQ(::stat((out / "same_capnp.rs").c_str(), &same), 0);
  ASSERT_EQ(::stat((out / "changed_capnp.rs").c_str(), &changed), 0);
  EXPECT_EQ(same.st_mtim.tv_sec, 946684800);
  EXPECT_NE(changed.st_mtim.tv_sec, 946684800);
  EXPECT_EQ(read_file(out / "changed_capnp.rs"), generated_header("changed.capnp", "1.2.3"));
}

TEST(CodeGenerationCommand, OutputThatCannotBeWritten) {
  std::string bytes = hand_built_request({"a.capnp", "b.capnp"}, Version::Set);
  TempDir out;
  // A directory where the second file goes: the first file is written, the
  // second cannot be opened.
  fs::create_directories(out / "b_capnp.rs");
  ::testing::internal::CaptureStderr();
  auto status =
      run_on(CodeGenerationCommand().output_directory(out.path()).raw_code_generator_request_path(out / "r"), bytes);
  // Ends the capture before any check runs, so that failure messages reach the real stderr.
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, Error::failed("Is a directory (os error 21)"));
  EXPECT_EQ(
      err, "could not open file \"" + (out / "b_capnp.rs").string() + "\" for writing: Is a directory (os error 21)\n");
  EXPECT_EQ(read_file(out / "a_capnp.rs"), generated_header("a.capnp", "1.2.3"));
  // The raw request is stored only after the generated files, so a failure among them leaves none
  // behind.
  EXPECT_FALSE(fs::exists(out / "r"));

  // An output directory below a regular file cannot be created.
  write_file(out / "plain", "");
  EXPECT_EQ(run_on(CodeGenerationCommand().output_directory(out / "plain/gen"), bytes),
            Error::failed("could not create directory \"" + (out / "plain/gen").string() +
                          "\": Not a directory (os error 20)"));
}

// Encodes a number as the framing does, lowest byte first: 511 is 0x1FF and becomes FF 01 00 00.
std::string u32le(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

// A message starts with its segment count minus one, then each segment's size in words, padded to
// a whole 8-byte word. The oversized cases end right after the table, so they get their own error
// instead of "premature EOF" only if the limits are checked before any segment is read.
TEST(CodeGenerationCommand, RejectsBadFramingWithoutAllocatingForIt) {
  const std::string premature = "premature EOF";
  const std::string too_large = "the request is too large: it declares 8388609 words, more than 8388608 (64 MiB)";
  auto too_many = [](std::string count) {
    return "the request is not a valid Cap'n Proto message: it declares " + count + " segments, more than 511";
  };
  struct Case {
    std::string name, bytes, message;
  };
  // In "count wraps", 0xffffffff + 1 is 4294967296, which would become 0 in 32 bits. In "sum too
  // large", each segment is within the limit, but 4194305 + 4194304 = 8388609 is one word over;
  // its last u32le(0) is padding. "short table" declares 3 segments but gives only 2 sizes.
  const Case cases[] = {
      {"empty stream", "", premature},
      {"half a table", u32le(0), premature},
      {"short segment", u32le(0) + u32le(10) + std::string(16, '\0'), premature},
      {"short table", u32le(2) + u32le(1) + u32le(1), premature},
      {"count wraps", u32le(0xffffffff) + u32le(0), too_many("4294967296")},
      {"512 segments", u32le(511) + u32le(0), too_many("512")},
      {"one huge segment", u32le(0) + u32le(8388609), too_large},
      {"sum too large", u32le(1) + u32le(4194305) + u32le(4194304) + u32le(0), too_large},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_on(CodeGenerationCommand(), c.bytes), Error::failed(c.message)) << c.name;
  }
}

TEST(CodeGenerationCommand, ReadsOneMessageAndClosesTheStream) {
  // The writer keeps its end open, as a compiler still running would: the
  // command must stop after the message and close its end.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::string bytes = hand_built_request({}, Version::Set) + "trailing";
  // Nobody reads the socket yet, so the whole message must fit in its buffer or this write would
  // block forever; hence the request without files.
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(CodeGenerationCommand().run(fds[0]), std::nullopt);
  errno = 0;
  // Sending fails only if the command has closed its end. MSG_NOSIGNAL turns the SIGPIPE that
  // would kill the test process into an EPIPE error.
  EXPECT_EQ(::send(fds[1], "x", 1, MSG_NOSIGNAL), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

}  // namespace
}  // namespace velmic
