#include "generator/text/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "generator/error.h"
#include "generator/text/output_budget.h"
#include "generator/text/template.h"
#include "generator/text/text_arena.h"
#include "tests/page_mappings.h"

namespace velmic {
namespace {

TEST(Text, RendersDepthBlankLinesAndEmptySequences) {
  EXPECT_EQ(stringify(seq({})), "\n");
  EXPECT_EQ(stringify(indent(indent(line("x")))), "        x\n");
  EXPECT_EQ(stringify(indent(indent(seq({blank_line(), line("")})))), "\n        \n");
  EXPECT_EQ(stringify(seq({line("a"), indent({line("b"), blank_line()}), line("c")})), "a\n    b\n\nc\n");
  EXPECT_EQ(stringify(indent(Lines{line("y")})), stringify(indent(seq({line("y")}))));
  EXPECT_EQ(to_lines(seq({line("a"), indent(line("b"))}), 1), (std::vector<std::string>{"    a", "        b"}));

  // Depths 0 to 11 and back to 0, rendered into a buffer of exactly the
  // text's size and into a stream's roomy one: the indentation is right
  // whether or not there is room to spare past the line.
  FormattedText deep = line("11");
  std::string expected = std::string(44, ' ') + "11\n";
  for (int depth = 10; depth >= 0; --depth) {
    deep = seq({line(std::to_string(depth)), indent(deep), line("")});
    expected =
        std::string(4 * depth, ' ') + std::to_string(depth) + "\n" + expected + std::string(4 * depth, ' ') + "\n";
  }
  EXPECT_EQ(stringify(deep), expected);
  std::string streamed;
  render_pieces(deep, 1 << 20, [&](std::string_view piece) {
    streamed += piece;
    return true;
  });
  EXPECT_EQ(streamed, expected);
}

TEST(Text, EqualityIsStructural) {
  EXPECT_EQ(line("a"), line("a"));
  EXPECT_NE(line("a"), indent(line("a")));
  EXPECT_NE(line(""), blank_line());
  EXPECT_EQ(blank_line(), blank_line());
  EXPECT_NE(seq({line("a")}), seq({line("a"), line("a")}));
  EXPECT_NE(seq({line("a")}), line("a"));
  EXPECT_EQ(seq({line("a"), indent(line("b"))}), seq({line("a"), indent(line("b"))}));
  Lines list{line("a"), seq({line("b")})};
  EXPECT_TRUE(contains(list, line("a")));
  EXPECT_FALSE(contains(list, line("b")));
}

// Copies share nodes; a copy must outlive its original and survive being
// placed in several trees, and rendering one copy must not disturb another
// copy of any of its parts.
TEST(Text, CopiesAreIndependentValues) {
  FormattedText shared = seq({line("fn f() {"), indent(line("body")), line("}")});
  FormattedText copy;
  {
    FormattedText original = indent(shared);
    copy = original;
  }
  const std::string inner = "fn f() {\n    body\n}\n";
  const std::string indented = "    fn f() {\n        body\n    }\n";
  EXPECT_EQ(stringify(copy), indented);

  FormattedText twice = seq({shared, blank_line(), indent(shared)});
  const std::string expected = inner + "\n" + indented;
  EXPECT_EQ(stringify(FormattedText(twice)), expected);
  EXPECT_EQ(stringify(std::move(twice)), expected);
  EXPECT_EQ(stringify(shared), inner);
  EXPECT_EQ(stringify(copy), indented);
}

// Every way of rendering gives the same text: whole, and in pieces of any
// size.
TEST(Text, RenderingInPiecesJoinsToTheWholeText) {
  std::vector<std::function<FormattedText()>> trees = {
      [] {
        Lines body;
        for (int i = 0; i < 500; ++i) body.push_back(i % 7 == 0 ? blank_line() : line("line " + std::to_string(i)));
        return seq({line("start"), indent(seq(std::move(body))), line(std::string(3000, 'x')), line("end")});
      },
      [] {
        return seq({seq({}), indent(seq({}))});
      },
      [] { return line("one"); },
  };
  for (const auto& make : trees) {
    const std::string whole = stringify(make());
    for (size_t piece_bytes : {size_t{1}, size_t{10}, size_t{4096}, size_t{1} << 20}) {
      std::string joined;
      size_t pieces = 0;
      auto sink = [&](std::string_view piece) {
        // Pieces hold whole lines, and only a line longer than the piece
        // size makes one longer.
        EXPECT_EQ(piece.back(), '\n');
        EXPECT_TRUE(piece.size() <= piece_bytes || piece.find('\n') == piece.size() - 1);
        joined += piece;
        ++pieces;
        return true;
      };
      EXPECT_TRUE(render_pieces(make(), piece_bytes, sink));
      EXPECT_EQ(joined, whole) << "piece size " << piece_bytes;
      if (piece_bytes == 1) {
        EXPECT_EQ(pieces, static_cast<size_t>(std::count(whole.begin(), whole.end(), '\n')));
      }
    }
  }
}

// A stream renders trees one after another as one text.
TEST(Text, StreamJoinsTreesIntoOneText) {
  const std::string long_line(100, 'y');
  // Each tree ends with a line longer than most piece sizes.
  auto make = [&](int n) { return seq({line(fmt("m{}", {n})), indent(line(long_line))}); };
  std::string expected;
  for (int n = 0; n < 5; ++n) expected += stringify(make(n));
  for (size_t piece_bytes : {size_t{1}, size_t{50}, size_t{300}}) {
    std::string joined;
    TextStream stream(piece_bytes, [&](std::string_view piece) {
      EXPECT_TRUE(piece.size() <= piece_bytes || piece.find('\n') == piece.size() - 1);
      joined += piece;
      return true;
    });
    const FormattedText kept = make(0);
    EXPECT_TRUE(stream.write(kept));
    for (int n = 1; n < 5; ++n) EXPECT_TRUE(stream.write(make(n)));
    EXPECT_TRUE(stream.finish());
    EXPECT_EQ(joined, expected) << "piece size " << piece_bytes;
  }
  std::string nothing;
  TextStream empty(10, [&](std::string_view piece) {
    nothing += piece;
    return true;
  });
  EXPECT_TRUE(empty.write(seq({})));
  EXPECT_TRUE(empty.finish());
  EXPECT_EQ(nothing, "\n");
}

TEST(Text, SinkStopsTheRendering) {
  Lines lines;
  for (int i = 0; i < 100; ++i) lines.push_back(line(std::to_string(i)));
  FormattedText tree = seq(std::move(lines));
  for (bool keep : {true, false}) {
    int calls = 0;
    auto stop_at_third = [&](std::string_view) { return ++calls < 3; };
    bool done = keep ? render_pieces(tree, 1, stop_at_third) : render_pieces(FormattedText(tree), 1, stop_at_third);
    EXPECT_FALSE(done);
    EXPECT_EQ(calls, 3);
  }
  EXPECT_EQ(stringify(tree).substr(0, 6), "0\n1\n2\n");
}

// Trees far larger than one block of nodes, with lines far longer than a
// block holds, built and dropped repeatedly.
TEST(Text, LargeTreesAndLongLines) {
  const std::string long_text(700 * 1024, 'w');
  for (int round = 0; round < 3; ++round) {
    Lines lines;
    size_t expected_size = 0;
    for (int i = 0; i < 70000; ++i) {
      std::string text = "let value_" + std::to_string(i) + " = " + std::to_string(i * round) + ";";
      expected_size += 4 + text.size() + 1;
      lines.push_back(line(text));
    }
    FormattedText tree = seq({line(long_text), indent(seq(std::move(lines))), line(long_text)});
    std::string text = stringify(tree);
    EXPECT_EQ(text.size(), 2 * (long_text.size() + 1) + expected_size);
    EXPECT_EQ(text.substr(long_text.size() + 1, 21), "    let value_0 = 0;\n");
    EXPECT_EQ(text.substr(text.size() - long_text.size() - 3, 2), ";\n");
  }
}

// A line longer than a chunk of nodes has memory of its own, in ordinary
// pages: in huge pages a 2.5 MB line held 4 MiB, and a request of long
// nested names stopped at the budget having taken 1.6 times it. The memory
// is advised out of huge pages, which only counts where the system would
// otherwise put them into every mapping ("always"); the advice itself shows
// under every setting.
TEST(Text, LongLinesHoldWhatTheyNeed) {
  FormattedText held = line(std::string(2'500'000, 'w'));
  const auto mapping = testing::mapping_at(held.text().data());
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->huge_page_kilobytes, 0u);
  if (testing::transparent_huge_pages()) {
    EXPECT_TRUE(mapping->has_flag("nh")) << mapping->flags;
    EXPECT_FALSE(mapping->huge_page_eligible.value_or(false));
  }
}

// Under a budget, rendering counts the bytes it makes, indentation aside,
// and an arena made under it counts the memory it holds until it goes; past
// the limit, each names its own.
TEST(Text, BudgetCountsWhatIsRenderedAndWhatIsHeld) {
  const std::string over = " would be more than 256 times the size of the request (limit of 4194304 bytes";
  // 16 lines of their own, which render as 1 MiB.
  auto mebibyte = [] {
    Lines lines;
    for (int i = 0; i < 16; ++i) lines.push_back(line(std::string(64 * 1024 - 1, 'x')));
    return seq(std::move(lines));
  };
  {
    OutputBudget budget(0);  // the slack alone: 4 MiB
    FormattedText tree = mebibyte();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(stringify(tree).size(), size_t{1} << 20);
    Status status = capture_errors([&] { render_pieces(tree, 1 << 18, [](std::string_view) { return true; }); });
    EXPECT_EQ(status, Error::failed("the output" + over + ", not counting indentation)"));
  }
  {
    // Indentation grows with depth, which has limits of its own: 65,536
    // lines 16 levels deep, past the limit with it, pass, whole or in pieces.
    OutputBudget budget(0);
    FormattedText deep = seq(Lines(256, seq(Lines(256, line("x")))));
    for (int level = 0; level < 16; ++level) deep = indent(deep);
    EXPECT_EQ(stringify(deep).size(), size_t{66} << 16);
    size_t streamed = 0;
    EXPECT_TRUE(render_pieces(deep, 1 << 18, [&](std::string_view piece) {
      streamed += piece.size();
      return true;
    }));
    EXPECT_EQ(streamed, size_t{66} << 16);
  }
  {
    OutputBudget budget(0);
    // An arena that goes gives its memory back.
    for (int i = 0; i < 16; ++i) {
      TextArena arena;
      TextInArena in_arena(arena);
      EXPECT_EQ(capture_errors([&] { mebibyte(); }), std::nullopt);
    }
    TextArena arena;
    TextInArena in_arena(arena);
    Status status = capture_errors([&] {
      for (int i = 0; i < 16; ++i) mebibyte();
    });
    EXPECT_EQ(status, Error::failed("the text held in memory" + over + ")"));
  }
}

#ifdef VELMIC_TRACE_SOURCE

// Built with VELMIC_TRACE_SOURCE, a line names the velmic source line that
// made it, unless a comment there would change what the line means. The
// other tests here expect untraced text; run these with
// --gtest_filter='TracedText.*'; the suite runs them from a traced copy
// of the text layer (velmic-traced-text-tests).
TEST(TracedText, LinesEndWithWhereTheyWereMade) {
  struct Case {
    const char* text;
    bool traced;
  };
  // In order: a literal or comment left open goes on into the next line.
  const Case cases[] = {
      {"fn f<'a>(x: &'a str) -> char {", true},
      {R"(let s = "a // b\" c";)", true},
      {R"(let c = '"'; let q = '\''; let e = 'é';)", true},
      {R"##(let r#type = r#"a " b"#;)##", true},
      {R"(let m = "open)", false},
      {R"(inside\)", false},
      {R"(closed"; /* open /* nested */)", false},
      {"*/ f();", true},
      {"// a comment", true},
      {"//// a comment", true},
      {"/// a doc comment", false},
      {"//! a doc comment", false},
  };
  const std::string made_at = std::string("  // @") + __FILE__ + ":" + std::to_string(__LINE__ + 4);
  Lines lines{blank_line(), line("")};
  std::string expected = "\n\n";
  for (const Case& c : cases) {
    lines.push_back(line(c.text));
    expected += c.text + (c.traced ? made_at : "") + "\n";
  }
  const FormattedText tree = seq(lines);

  // Every way of rendering agrees, a stream across separate trees too.
  EXPECT_EQ(stringify(tree), expected);
  EXPECT_EQ(stringify(FormattedText(tree)), expected);
  for (size_t piece_bytes : {size_t{1}, size_t{1} << 20}) {
    std::string joined;
    TextStream stream(piece_bytes, [&](std::string_view piece) {
      joined += piece;
      return true;
    });
    for (const FormattedText& each : lines) stream.write(each);
    stream.finish();
    EXPECT_EQ(joined, expected);
  }
}

// Every form of `line(...)` records its caller, and the record goes with
// the line into copies and trees without counting in comparisons.
TEST(TracedText, LinesRecordTheirCaller) {
  const uint32_t here = __LINE__;
  const FormattedText made[] = {
      line("a"),
      line("b{}", {1}),
      line(std::string("c{}"), {2}),
  };
  for (size_t i = 0; i < std::size(made); ++i) {
    EXPECT_EQ(std::string(made[i].made_at().file), __FILE__);
    EXPECT_EQ(made[i].made_at().line, here + 2 + i);
  }
  const FormattedText tree = seq({indent(made[1])});
  EXPECT_EQ(tree.children()[0].children()[0].made_at().line, here + 3);
  EXPECT_EQ(line("a"), made[0]);
  EXPECT_EQ(blank_line().made_at().file, nullptr);
}

#endif

TEST(Template, FollowsThePlaceholderConvention) {
  EXPECT_EQ(fmt("impl <{}> {}::traits::Pipelined for Owned<{0}> {2} { type Pipeline = Pipeline{}; }",
                {"T", "::capnp", "where ", "<T>"}),
            "impl <T> ::capnp::traits::Pipelined for Owned<T> where  { type Pipeline = Pipeline<T>; }");
  EXPECT_EQ(fmt("{} {1} {0} {}", {"a", "b"}), "a b a b");
  EXPECT_EQ(fmt("{ x } {", {}), "{ x } {");
  EXPECT_EQ(fmt("{{}}", {"A"}), "{A}");
  EXPECT_EQ(fmt("{1", {}), "{1");
  EXPECT_EQ(fmt("n={} m={} u={}", {42, -7, uint64_t{18446744073709551615u}}), "n=42 m=-7 u=18446744073709551615");
  EXPECT_EQ(fmt("{10}", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, "ten"}), "ten");
  std::string appended = "x";
  fmt_into(appended, "[{}]", {"y"});
  EXPECT_EQ(appended, "x[y]");
}

// Templates that are not literals, and templates with more placeholders than
// are split ahead, fill the same way.
TEST(Template, TemplatesOfEveryFormFillAlike) {
  const std::string runtime = "{} {1} {0} {}";
  EXPECT_EQ(fmt(runtime, {"a", "b"}), "a b a b");
  EXPECT_EQ(fmt(std::string_view(runtime), {"a", "b"}), "a b a b");
  const char* pointer = "<{}>";
  EXPECT_EQ(fmt(pointer, {"c"}), "<c>");

  std::string expected;
  for (int i = 0; i < 30; ++i) expected += std::to_string(i) + ",";
  EXPECT_EQ(fmt("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},",
                {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}),
            expected);

  // Around the size of the table a literal is split into: eleven
  // placeholders fit it, twelve do not; a placeholder too long for a step
  // is read when filled.
  EXPECT_EQ(fmt("{}{}{}{}{}{}{}{}{}{}{}!", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, "a"}), "0123456789a!");
  EXPECT_EQ(fmt("{}{}{}{}{}{}{}{}{}{}{}{}!", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, "a", "b"}), "0123456789ab!");
  EXPECT_EQ(fmt("<{" + std::string(300, '0') + "1}>", {"a", "b"}), "<b>");
}

}  // namespace
}  // namespace velmic
