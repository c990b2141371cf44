// A module's text arrives in pieces and reaches its file only when it
// differs from what the file holds; an unfinished text leaves the file as it
// was.
#include "generator/files/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support.h"

namespace velmic {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Writing a file stamps it with the current time, so a file that still shows this past second has
// not been written again.
constexpr time_t OLD_TIME = 946684800;

// Stamps both the access and the modification time with zero nanoseconds, so a comparison in whole
// seconds is exact. The helper returns void because a failed ASSERT leaves its function with a
// plain return.
void set_old_time(const fs::path& path) {
  const timespec times[2] = {{OLD_TIME, 0}, {OLD_TIME, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

time_t modified(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mtim.tv_sec;
}

// Feeds the pieces in order and hands back what finish() reports, which the tests expect to be
// whether the text differs from the file. With no pieces add() is not called at all, and finish()
// must still deliver an empty text.
bool deliver(const fs::path& path, const std::vector<std::string>& pieces, OutputFile::Mode mode) {
  OutputFile file(path.string(), mode);
  for (const auto& piece : pieces) file.add(piece);
  return file.finish();
}

// A directory is iterated in no specified order, so the names are sorted before they are compared
// with a list. Names with a leading dot are included, which is how a leftover temporary file would
// show.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFile, WritesOnlyWhatDiffers) {
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"no file yet", std::nullopt, {"fn a() {}\n", "fn b() {}\n"}},
      {"same text", "fn a() {}\nfn b() {}\n", {"fn a() {}\n", "fn b() {}\n"}},
      {"file holds a prefix", "fn a() {}\n", {"fn a() {}\n", "fn b() {}\n"}},
      {"file holds more", "fn a() {}\nfn b() {}\nfn c() {}\n", {"fn a() {}\n", "fn b() {}\n"}},
      {"differs within the second piece", "fn a() {}\nfn x() {}\n", {"fn a() {}\n", "fn b() {}\n"}},
      {"differs in the first byte", "gn a() {}\nfn b() {}\n", {"fn a() {}\n", "fn b() {}\n"}},
      {"empty text", "x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const auto& piece : c.pieces) text += piece;
    // An empty optional equals no string, so a missing file counts as different. In "file holds a
    // prefix" 10 existing bytes stand against 20 bytes of text, so same is false.
    bool same = c.existing == text;
    for (auto mode : {OutputFile::Mode::CheckOnly, OutputFile::Mode::Write}) {
      TempDir dir;
      fs::path path = dir / "m_capnp.rs";
      if (c.existing) {
        write_file(path, *c.existing);
        set_old_time(path);
      }
      // CheckOnly has to give the same answer as Write, though it must change nothing.
      EXPECT_EQ(deliver(path, c.pieces, mode), !same);
      if (mode == OutputFile::Mode::Write) {
        EXPECT_EQ(read_file(path), text);
        if (same) {
          // The content would be equal after a rewrite too; only the untouched time shows that
          // there was none.
          EXPECT_EQ(modified(path), OLD_TIME);
        }
      } else if (c.existing) {
        EXPECT_EQ(read_file(path), *c.existing);
      } else {
        EXPECT_FALSE(fs::exists(path));
      }
      // No temporary file stays behind.
      std::vector<std::string> expected;
      if (c.existing || mode == OutputFile::Mode::Write) expected.push_back("m_capnp.rs");
      EXPECT_EQ(entries(dir.path()), expected);
    }
  }
}

TEST(OutputFile, AnUnfinishedTextLeavesTheFileAsItWas) {
  TempDir dir;
  fs::path path = dir / "m_capnp.rs";
  write_file(path, "old text\n");
  {
    // The inner block ends the object's life without finish(), so its destructor has run before
    // the checks that follow.
    OutputFile file(path.string(), OutputFile::Mode::Write);
    file.add("new text\n");
    // Generation fails here: the file is never finished.
  }
  EXPECT_EQ(read_file(path), "old text\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"m_capnp.rs"});
}

TEST(OutputFile, LinksAreWrittenThroughNotReplaced) {
  TempDir dir;
  write_file(dir / "target.rs", "old\n");
  // The link's relative target is resolved from the link's own directory, so it reaches target.rs
  // whatever the working directory is.
  fs::create_symlink("target.rs", dir / "symbolic_capnp.rs");
  fs::create_hard_link(dir / "target.rs", dir / "hard_capnp.rs");

  EXPECT_TRUE(deliver(dir / "symbolic_capnp.rs", {"via symbolic link\n"}, OutputFile::Mode::Write));
  // Renaming a new file over the path would have turned the link into a regular file.
  EXPECT_TRUE(fs::is_symlink(dir / "symbolic_capnp.rs"));
  EXPECT_EQ(read_file(dir / "hard_capnp.rs"), "via symbolic link\n");

  EXPECT_TRUE(deliver(dir / "hard_capnp.rs", {"via hard link\n"}, OutputFile::Mode::Write));
  // The two names are target.rs and hard_capnp.rs; a symbolic link does not count. Replacing the
  // file would have left the count at 1 and the old text in target.rs.
  EXPECT_EQ(fs::hard_link_count(dir / "target.rs"), 2u);
  EXPECT_EQ(read_file(dir / "target.rs"), "via hard link\n");
}

// A run removes what killed runs left in the directory it writes to, and
// nothing else: not the files of processes that still run, nor anything
// whose name only looks like one of velmic's.
TEST(OutputFile, RemovesOnlyTheTemporaryFilesOfEndedProcesses) {
  // The child exists only to supply the id of an ended process. It must be waited for, because an
  // unreaped child still holds its id; _exit keeps it from running the parent's exit handlers and
  // flushing copied buffers.
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string gone = std::to_string(ended);
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  // The first two differ only in the counter, which may go up to 2^64 - 1. Process 1 is running
  // whoever owns it, so its file stays. 4294967295 is 2^32 - 1, which turns into -1 in a signed
  // 32-bit process id. The later names miss the exact form by a leading zero, a suffix, a missing
  // or negative counter, or another prefix.
  const Case cases[] = {
      {".velmic-" + gone + "-0.tmp", true},
      {".velmic-" + gone + "-18446744073709551615.tmp", true},
      {".velmic-" + self + "-0.tmp", false},
      {".velmic-1-0.tmp", false},
      // Ids that are no process's: signalling them would reach a group.
      {".velmic-0-0.tmp", false},
      {".velmic-4294967295-0.tmp", false},
      {".velmic-0" + gone + "-0.tmp", false},
      {".velmic-" + gone + "-0.tmp~", false},
      {".velmic-" + gone + "-01.tmp", false},
      {".velmic-" + gone + ".tmp", false},
      {".velmic-" + gone + "--1.tmp", false},
      {"velmic-" + gone + "-0.tmp", false},
      {".m_capnp.rs." + gone + ".0.tmp", false},
  };
  TempDir dir;
  for (const auto& c : cases) write_file(dir / c.name, "");
  // The same name that is removed one level up must survive here: the sweep covers the output
  // file's own directory and does not descend.
  fs::create_directory(dir / "sub");
  write_file(dir / "sub" / cases[0].name, "");

  EXPECT_TRUE(deliver(dir / "m_capnp.rs", {"text\n"}, OutputFile::Mode::Write));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir / "sub" / cases[0].name));
}

}  // namespace
}  // namespace velmic
