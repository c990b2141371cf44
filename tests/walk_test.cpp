/*
 * Checks that a NodeWalk refuses an id already on its path, a path deeper than its limit and, when
 * given a second message, an id it has visited before, even one since left.
 */
#include "generator/model/walk.h"

#include <gtest/gtest.h>

#include <string>

#include "generator/error.h"
#include "generator/request/schema.h"

namespace velmic {
namespace {

// The error `enter(id)` raises, or "" when it steps onto the node.
std::string enter(NodeWalk& walk, uint64_t id) {
  auto status = capture_errors([&] { walk.enter(id); });
  return status ? status->display() : "";
}

TEST(NodeWalk, CyclesOnThePathAndTheDepthLimit) {
  // Past the ids held inline, and back below them.
  NodeWalk walk("cycle at {}");
  for (uint64_t id = 1; id <= 20; ++id) ASSERT_EQ(enter(walk, id), "");
  for (int i = 0; i < 3; ++i) walk.leave();
  EXPECT_EQ(walk.depth(), 17u);
  // Ids 19 and 18 were left above, so this walk, given one message, lets them be entered again.
  EXPECT_EQ(enter(walk, 19), "");
  EXPECT_EQ(enter(walk, 18), "");
  EXPECT_EQ(enter(walk, 18), "Failed: cycle at 18");
  EXPECT_EQ(enter(walk, 3), "Failed: cycle at 3");
  EXPECT_EQ(walk.first(), 1u);

  NodeWalk deep("cycle at {}");
  for (uint64_t id = 1; id <= MAX_NESTING_DEPTH; ++id) ASSERT_EQ(enter(deep, id), "");
  EXPECT_EQ(enter(deep, 1000), "Failed: nesting deeper than 256 levels at node 1000");
}

TEST(NodeWalk, EachNodeOnce) {
  NodeWalk walk("cycle at {}", "{} again");
  EXPECT_EQ(enter(walk, 1), "");
  EXPECT_EQ(enter(walk, 2), "");
  walk.leave();
  EXPECT_EQ(enter(walk, 3), "");
  EXPECT_EQ(enter(walk, 2), "Failed: 2 again");
  // Node 1 is both visited and still on the path; the cycle message wins.
  EXPECT_EQ(enter(walk, 1), "Failed: cycle at 1");
}

}  // namespace
}  // namespace velmic
