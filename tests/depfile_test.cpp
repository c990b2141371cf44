// The depfile's text: escapes both Make and Ninja undo, paths that one of them
// would read as something else refused by name, and a file rewritten only when
// its text changes. tests/build_tools_test.cpp reads depfiles back through
// the real tools.
#include "generator/files/depfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "generator/error.h"
#include "generator/text/rust_text.h"
#include "tests/support.h"

namespace velmic {
namespace {

using Paths = std::vector<fs::path>;

// Prerequisites follow one to a line, and each is repeated as a rule with nothing to do, so Make
// does not stop when that file is later deleted. With no prerequisites the target line ends at its
// colon. A space, # and : get a backslash and $ is doubled, so $$ becomes $$$$, while % stays as
// it is in a prerequisite.
TEST(Depfile, TextEscapesWhatBothToolsUnescape) {
  struct Case {
    Paths targets, prerequisites;
    std::string text;
  };
  const Case cases[] = {
      {{"out/a_capnp.rs"}, {}, "out/a_capnp.rs:\n"},
      {{"out/a_capnp.rs", "out/mods.rs"},
       {"a.capnp", "/usr/include/capnp/c++.capnp", "caf\xc3\xa9 50%.bin"},
       "out/a_capnp.rs out/mods.rs: \\\n"
       "  a.capnp \\\n"
       "  /usr/include/capnp/c++.capnp \\\n"
       "  caf\xc3\xa9\\ 50%.bin\n"
       "a.capnp:\n"
       "/usr/include/capnp/c++.capnp:\n"
       "caf\xc3\xa9\\ 50%.bin:\n"},
      {{"my out/a b_capnp.rs"},
       {"d$e.capnp", "h#x.capnp", "c:d.capnp", "$$"},
       "my\\ out/a\\ b_capnp.rs: \\\n"
       "  d$$e.capnp \\\n"
       "  h\\#x.capnp \\\n"
       "  c\\:d.capnp \\\n"
       "  $$$$\n"
       "d$$e.capnp:\n"
       "h\\#x.capnp:\n"
       "c\\:d.capnp:\n"
       "$$$$:\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(depfile_text(c.targets, c.prerequisites, "x.d"), c.text) << c.text;
  }
}

TEST(Depfile, PathsOneToolWouldMisreadAreRefusedByName) {
  struct Case {
    std::string path;
    // Selects the list that the path joins, since % is refused only in a target.
    bool target;
    std::string reason;
  };
  // A colon inside a path can be escaped, as c:d.capnp shows in the test above, but one at the end
  // is refused. U+0085 takes two bytes, c2 85, and still counts as a control character.
  const Case cases[] = {
      {"a\nall: evil.capnp", false, "Make and Ninja cannot read a control character in a path"},
      {"tab\t.capnp", false, "Make and Ninja cannot read a control character in a path"},
      {"c1\xc2\x85.capnp", true, "Make and Ninja cannot read a control character in a path"},
      {"it's.capnp", false, "Ninja ends a path at \"'\""},
      {"a&b.capnp", false, "Ninja ends a path at \"&\""},
      {"a;b.capnp", false, "Ninja ends a path at \";\""},
      {"a*.capnp", false, "Ninja ends a path at \"*\""},
      {"a|b.capnp", false, "Ninja ends a path at \"|\""},
      {"a\\ b.capnp", false, "Ninja ends a path at \"\\\\\""},
      {"a`b`.capnp", false, "Ninja ends a path at \"`\""},
      {"a[1].capnp", false, "Make reads \"[\" as a wildcard"},
      {"x=y.capnp", false, "Make reads \"=\" as a variable assignment"},
      {"out/50%_capnp.rs", true, "Make reads \"%\" in a target as a pattern"},
      {"~root/a.capnp", false, "Make reads a leading \"~\" as a home directory"},
      {"lib(a.capnp)", false, "Make reads NAME(MEMBER) as an archive member"},
      {"dir:", false, "Ninja cannot read a path that ends in \":\""},
      {"", false, "a path cannot be empty"},
  };
  for (const auto& c : cases) {
    // Both lists start with a path that is accepted, so the error can only come from the one
    // added.
    Paths targets{"out/a_capnp.rs"}, prerequisites{"a.capnp"};
    (c.target ? targets : prerequisites).push_back(c.path);
    Status status = capture_errors([&] { depfile_text(targets, prerequisites, "out/deps.d"); });
    EXPECT_EQ(status,
              Error::failed("cannot name " + rust_debug_string(c.path) + " in the depfile \"out/deps.d\": " + c.reason))
        << c.path;
  }
  // What only a target may not hold, a prerequisite may.
  EXPECT_EQ(capture_errors([] { depfile_text({"out/a_capnp.rs"}, {"50%.capnp", "(a).capnp"}, "x.d"); }), std::nullopt);
}

TEST(Depfile, IsRewrittenOnlyWhenItsTextChanges) {
  TempDir dir;
  // The directories new/dir do not exist yet, so the first write has to create them.
  fs::path path = dir / "new/dir/deps.d";
  // Captures path by reference, so assigning to it near the end redirects the later write.
  auto write = [&](const Paths& prerequisites) {
    return capture_errors([&] { write_depfile(path, {"out/a_capnp.rs"}, prerequisites); });
  };
  ASSERT_EQ(write({"a.capnp"}), std::nullopt);
  EXPECT_EQ(read_file(path), "out/a_capnp.rs: \\\n  a.capnp\na.capnp:\n");

  struct stat before, after;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // Moving the time back an hour makes a rewrite visible even where file times are coarse. The
  // value is read back because the file system may round it.
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  auto old_time = fs::last_write_time(path);
  ASSERT_EQ(write({"a.capnp"}), std::nullopt);
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(fs::last_write_time(path), old_time);
  // An equal inode shows that the file was not replaced by a new one carrying the old time.
  EXPECT_EQ(after.st_ino, before.st_ino);

  ASSERT_EQ(write({"a.capnp", "b.capnp"}), std::nullopt);
  EXPECT_EQ(read_file(path), "out/a_capnp.rs: \\\n  a.capnp \\\n  b.capnp\na.capnp:\nb.capnp:\n");

  // A directory at the path makes the write fail; 21 is EISDIR on Linux, and the error names the
  // path.
  fs::create_directories(dir / "taken.d");
  path = dir / "taken.d";
  EXPECT_EQ(write({"a.capnp"}), Error::failed("could not write the depfile " + rust_debug_string(path.native()) +
                                              ": Is a directory (os error 21)"));
}

}  // namespace
}  // namespace velmic
