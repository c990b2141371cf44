// The checks of generated text that other tests build on: a check that
// passed whatever the text held would let every test using it pass too.
#include "tests/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmic {
namespace {

TEST(Support, HasLinesFindsWholeLinesOneAfterTheOther) {
  const std::string text = "fn a() {\n    b();\n}\nfn c() {}";
  struct Case {
    std::vector<std::string> lines;
    bool found;
  };
  const Case cases[] = {
      {{"fn a() {", "    b();", "}"}, true},
      {{"fn c() {}"}, true},                                    // the last line, without a newline
      {{"b();"}, false},                                        // a fragment of a line
      {{"    b();", "fn c() {}"}, false},                       // a line between them
      {{"}", "    b();"}, false},                               // out of order
      {{"fn a() {", "    b();", "}", "fn c() {}", ""}, false},  // past the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(has_lines(text, c.lines)), c.found) << ::testing::PrintToString(c.lines);
  }
  EXPECT_FALSE(has_lines("", {"x"}));

  // Blocks each after the one before.
  EXPECT_TRUE(has_lines_in_order(text, {{"fn a() {"}, {"}", "fn c() {}"}}));
  EXPECT_FALSE(has_lines_in_order(text, {{"fn c() {}"}, {"fn a() {"}}));
  EXPECT_FALSE(has_lines_in_order(text, {{"    b();"}, {"    b();"}}));

  // A failure says where the nearest match breaks off, or which line holds
  // the expected one with more.
  const std::string broken = has_lines(text, {"fn a() {", "    b();", "fn c() {}"}).message();
  EXPECT_NE(broken.find("the nearest match, at line 1, breaks off at line 3: `}` where `fn c() {}` was expected"),
            std::string::npos)
      << broken;
  const std::string partial = has_lines(text, {"b();"}).message();
  EXPECT_NE(partial.find("line 2 holds it: `    b();`"), std::string::npos) << partial;
}

}  // namespace
}  // namespace velmic
