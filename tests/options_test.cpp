/*
 * Checks how option text becomes words and how words become settings. split_words is compared with
 * literal words or with the message of the UsageError it throws, and parse_options runs on a list
 * of option definitions. In the tests of refusals an ADD_FAILURE follows the call, because a call
 * that throws nothing would otherwise skip the catch block and pass.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmic {
namespace {

using Words = std::vector<std::string>;

TEST(Options, WordsAreSplitAsAShellSplitsThem) {
  struct Case {
    std::string text;
    Words words;
  };
  // Inside double quotes a backslash is dropped before a quote, a backslash or a dollar sign but
  // kept before x; inside single quotes it is plain text. Quoted and bare pieces that touch join
  // into one word, and an empty pair of quotes still gives a word.
  const Case cases[] = {
      {" a\tb\n c ", {"a", "b", "c"}},
      {"--include-file 'my mods.rs'", {"--include-file", "my mods.rs"}},
      {"\"a \\\"b\\\" \\\\ \\$ \\x\"", {"a \"b\" \\ $ \\x"}},
      {"'a \\ \"b\"'", {"a \\ \"b\""}},
      {"my\\ mods.rs a\\'b", {"my mods.rs", "a'b"}},
      {"x'y z'\"w\"", {"xy zw"}},
      {"'' \"\"", {"", ""}},
      {"$HOME `pwd`", {"$HOME", "`pwd`"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_words(c.text), c.words) << c.text;
}

TEST(Options, AQuoteLeftOpenOrABackslashAtTheEndIsRefusedSayingHowToQuote) {
  const std::string how = ": a value with blanks is quoted as in a shell, 'my mods.rs', \"my mods.rs\" or my\\ mods.rs";
  struct Case {
    std::string text, message;
  };
  // The message shows the text from the open quote on, cut to 40 characters: a quote and 50 x's
  // appear as the quote and 39 x's.
  const Case cases[] = {
      {"--include-file 'my mods.rs", "the ' at \"'my mods.rs\" opens a quote that is not closed" + how},
      {"a \"b\\\"", "the \" at \"\\\"b\\\\\\\"\" opens a quote that is not closed" + how},
      {"'" + std::string(50, 'x'), "the ' at \"'" + std::string(39, 'x') + "\" opens a quote that is not closed" + how},
      {"a\\", "a backslash ends the text" + how},
  };
  for (const auto& c : cases) {
    try {
      split_words(c.text);
      ADD_FAILURE() << c.text;
    } catch (const UsageError& error) {
      EXPECT_EQ(error.message, c.message) << c.text;
    }
  }
}

TEST(Options, JobsZeroIsTheDefault) {
  for (const Words& args : {Words{"--jobs", "0"}, Words{"-j0"}, Words{}}) {
    GenerationSettings settings;
    // Starting from 7 shows that parsing a zero writes the field; without arguments nothing would,
    // so that case starts from fresh settings.
    settings.jobs = 7;
    if (args.empty()) settings = GenerationSettings();
    parse_options(args, generation_option_defs(settings), [](const std::string&) { FAIL(); });
    EXPECT_EQ(settings.jobs, GenerationSettings().jobs);
  }
}

// An option a front end refuses is refused as written, long or short, with
// or without a value, before its value is looked at.
TEST(Options, ARefusedOptionIsNamedAsWritten) {
  std::vector<OptionDef> defs = {{"output", 'o', "", false, "", nullptr, "is not taken here: use X"}};
  const std::pair<Words, std::string> cases[] = {
      {{"--output", "dir"}, "--output is not taken here: use X"},
      {{"--output=dir"}, "--output is not taken here: use X"},
      {{"-odir"}, "-o is not taken here: use X"},
      {{"-o"}, "-o is not taken here: use X"},
  };
  for (const auto& [args, message] : cases) {
    try {
      parse_options(args, defs, [](const std::string&) {});
      ADD_FAILURE() << args[0];
    } catch (const UsageError& error) {
      EXPECT_EQ(error.message, message) << args[0];
    }
  }
}

}  // namespace
}  // namespace velmic
