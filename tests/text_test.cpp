#include "generator/text.h"

#include <gtest/gtest.h>

#include "generator/template.h"

namespace velmic {
namespace {

TEST(Text, RendersDepthBlankLinesAndEmptySequences) {
  EXPECT_EQ(stringify(seq({})), "\n");
  EXPECT_EQ(stringify(indent(indent(line("x")))), "        x\n");
  EXPECT_EQ(stringify(indent(indent(seq({blank_line(), line("")})))), "\n        \n");
  EXPECT_EQ(stringify(seq({line("a"), indent({line("b"), blank_line()}), line("c")})), "a\n    b\n\nc\n");
  EXPECT_EQ(stringify(indent(Lines{line("y")})), stringify(indent(seq({line("y")}))));
  EXPECT_EQ(to_lines(seq({line("a"), indent(line("b"))}), 1), (std::vector<std::string>{"    a", "        b"}));
}

TEST(Text, EqualityIsStructural) {
  EXPECT_EQ(line("a"), line("a"));
  EXPECT_NE(line("a"), indent(line("a")));
  EXPECT_NE(line(""), blank_line());
  EXPECT_EQ(blank_line(), blank_line());
  EXPECT_NE(seq({line("a")}), seq({line("a"), line("a")}));
  Lines list{line("a"), seq({line("b")})};
  EXPECT_TRUE(contains(list, line("a")));
  EXPECT_FALSE(contains(list, line("b")));
}

TEST(Template, FollowsThePlaceholderConvention) {
  EXPECT_EQ(fmt("impl <{}> {}::traits::Pipelined for Owned<{0}> {2} { type Pipeline = Pipeline{}; }",
                {"T", "::capnp", "where ", "<T>"}),
            "impl <T> ::capnp::traits::Pipelined for Owned<T> where  { type Pipeline = Pipeline<T>; }");
  EXPECT_EQ(fmt("{} {1} {0} {}", {"a", "b"}), "a b a b");
  EXPECT_EQ(fmt("{ x } {", {}), "{ x } {");
  EXPECT_EQ(fmt("n={} m={}", {42, -7}), "n=42 m=-7");
  EXPECT_EQ(fmt("{10}", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, "ten"}), "ten");
}

}  // namespace
}  // namespace velmic
