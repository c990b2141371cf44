// Options as the front ends take them: the velmic command line, and the
// plugin's VELMIC_PLUGIN_OPTIONS. Both parse their generation options from
// the one table in generator/settings.h, with the same syntax, checks and
// messages.
#pragma once

#include <velmic/generation_settings.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmic {

// One option: how it is written, how the help shows it, what it does.
struct OptionDef {
  // The long option, without "--".
  std::string_view name;
  // The one-letter option, or 0.
  char short_name = 0;
  // How the help names the value; empty for an option that takes none.
  std::string_view value_name;
  // Whether an option with a value may be given more than once.
  bool repeatable = false;
  // One line of help for each "\n"-separated part.
  std::string_view help;
  // Takes the value (empty for an option that takes none); throws
  // UsageError, or raises, when it is bad.
  std::function<void(const std::string& value)> apply;
  // For an option another front end has and this one does not: the reason
  // and what to do instead, after the option as written ("--output is not
  // a plugin option: ..."). Such an option is refused wherever it appears.
  std::string refused = {};
};

// A bad command line: the one-line reason.
struct UsageError {
  std::string message;
};

// The generation options, each setting its field of `settings`, which must
// outlive them.
std::vector<OptionDef> generation_option_defs(GenerationSettings& settings);

// Applies `args` in order: long options as "--name VALUE" or "--name=VALUE",
// short ones as "-x VALUE" or "-xVALUE"; anything else, and everything after
// "--", goes to `operand`. Throws UsageError: "unknown option '--name'", the
// option as written and its `refused` text,
// "option --name needs a value", "option --name takes no value", "option
// --name given twice", or the option's own reason for a bad value.
void parse_options(std::span<const std::string> args, std::span<const OptionDef> defs,
                   const std::function<void(const std::string&)>& operand);

// The help lines of `defs`: "  -j, --jobs N" in the first 30 columns (its
// own line when longer), the help text from column 31.
std::string options_help(std::span<const OptionDef> defs);

// `text` split into words as a shell splits them, without expanding
// anything: at blanks (spaces, tabs, line breaks) outside quotes; '...'
// holds its text as it is, "..." too except that a backslash before one of
// " \ $ ` keeps that character; elsewhere a backslash keeps the character
// after it. So a value with a blank is written 'my mods.rs', "my mods.rs"
// or my\ mods.rs. Throws UsageError for a quote left open or a backslash
// at the end.
std::vector<std::string> split_words(std::string_view text);

}  // namespace velmic
