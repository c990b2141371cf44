/*
 * Turns argument words into calls on a table of options. parse_options looks each option up in the
 * table, settles its value and hands it at once to that entry's apply function, while other words
 * go to the operand callback. generation_option_defs builds such a table bound to one settings
 * object, and options_help prints a table as aligned text. split_words cuts a single string into
 * words that can serve as the arguments of parse_options. Bad input surfaces as a UsageError.
 */
#include "driver/options.h"

#include <optional>
#include <set>

#include "generator/error.h"
#include "generator/settings.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// Where the help text starts.
constexpr size_t HELP_COLUMN = 30;

const OptionDef* find_long(std::span<const OptionDef> defs, std::string_view name) {
  for (const auto& def : defs) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

const OptionDef* find_short(std::span<const OptionDef> defs, char name) {
  for (const auto& def : defs) {
    // Zero marks an entry without a short form, so it is ruled out first; otherwise an argument
    // whose second character is NUL would match it.
    if (def.short_name != 0 && def.short_name == name) return &def;
  }
  return nullptr;
}

// An option's value check raises a GenerationError, which on a command line
// is a usage error.
void apply_option(const OptionDef& def, const std::string& value) {
  try {
    def.apply(value);
  } catch (const GenerationError& error) {
    throw UsageError{error.error().extra};
  }
}

}  // namespace

std::vector<OptionDef> generation_option_defs(GenerationSettings& settings) {
  std::vector<OptionDef> defs;
  for (const auto& option : generation_options()) {
    // The setter is copied into the closure, but the settings are held by reference and written
    // only when the option is applied. `refused` stays empty, so parse_options accepts these
    // options.
    defs.push_back({option.name, option.short_name, option.value_name, option.repeatable, option.help,
                    [&settings, set = option.set](const std::string& value) { set(settings, value); }});
  }
  return defs;
}

void parse_options(std::span<const std::string> args, std::span<const OptionDef> defs,
                   const std::function<void(const std::string&)>& operand) {
  // Keyed by table entry, not by spelling, so -j 2 followed by --jobs=3 counts as the same option
  // given twice.
  std::set<const OptionDef*> given;
  bool only_operands = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (only_operands || arg.size() < 2 || arg[0] != '-') {
      operand(args[i]);
      continue;
    }
    if (arg == "--") {
      only_operands = true;
      continue;
    }
    const OptionDef* def = nullptr;
    std::optional<std::string> value;
    if (arg[1] == '-') {
      std::string_view name = arg.substr(2);
      // Only the first '=' splits: --name=a=b has the value a=b, and --name= has an empty value
      // that still counts as given, so the next argument is not consumed.
      if (auto equals = name.find('='); equals != std::string_view::npos) {
        value = std::string(name.substr(equals + 1));
        name = name.substr(0, equals);
      }
      def = find_long(defs, name);
      if (def == nullptr) throw UsageError{"unknown option '--" + std::string(name) + "'"};
      if (!def->refused.empty()) throw UsageError{"--" + std::string(name) + " " + def->refused};
      if (value && def->value_name.empty()) throw UsageError{"option --" + std::string(name) + " takes no value"};
    } else {
      def = find_short(defs, arg[1]);
      if (def == nullptr) throw UsageError{"unknown option '" + std::string(arg.substr(0, 2)) + "'"};
      if (!def->refused.empty()) throw UsageError{std::string(arg.substr(0, 2)) + " " + def->refused};
      if (arg.size() > 2) {
        if (def->value_name.empty()) throw UsageError{"option -" + std::string(1, arg[1]) + " takes no value"};
        value = std::string(arg.substr(2));
      }
    }
    bool takes_value = !def->value_name.empty();
    if (takes_value && !value) {
      if (i + 1 == args.size()) throw UsageError{"option --" + std::string(def->name) + " needs a value"};
      // The next argument is taken whatever it looks like, even with a leading '-'; advancing i
      // keeps it from being parsed again.
      value = args[++i];
    }
    // Options without a value may be repeated freely. Earlier arguments have already been applied
    // when this throws.
    if (takes_value && !def->repeatable && !given.insert(def).second) {
      throw UsageError{"option --" + std::string(def->name) + " given twice"};
    }
    apply_option(*def, value.value_or(""));
  }
}

std::string options_help(std::span<const OptionDef> defs) {
  std::string help;
  for (const auto& def : defs) {
    // Both forms are six characters wide, so the long names line up. "  -j, --jobs N" is 14
    // characters and gets 16 spaces of padding.
    std::string left = def.short_name != 0 ? std::string("  -") + def.short_name + ", " : std::string(6, ' ');
    left += "--" + std::string(def.name);
    if (!def.value_name.empty()) left += " " + std::string(def.value_name);
    help += left;
    if (left.size() < HELP_COLUMN) {
      help += std::string(HELP_COLUMN - left.size(), ' ');
    } else {
      help += "\n" + std::string(HELP_COLUMN, ' ');
    }
    for (size_t start = 0;;) {
      size_t end = def.help.find('\n', start);
      help += def.help.substr(start, end == std::string_view::npos ? end : end - start);
      help += '\n';
      if (end == std::string_view::npos) break;
      help += std::string(HELP_COLUMN, ' ');
      start = end + 1;
    }
  }
  return help;
}

std::vector<std::string> split_words(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  constexpr std::string_view HOW =
      ": a value with blanks is quoted as in a shell, 'my mods.rs', \"my mods.rs\" or my\\ mods.rs";
  std::vector<std::string> words;
  std::string word;
  // Tracked apart from `word` being empty, so that '' yields an empty word instead of none.
  bool in_word = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (blanks.find(c) != std::string_view::npos) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (++i == text.size()) throw UsageError{"a backslash ends the text" + std::string(HOW)};
      word += text[i];
    } else if (c == '\'' || c == '"') {
      size_t start = i;
      for (++i; i < text.size() && text[i] != c; ++i) {
        // Consuming the escaped character here keeps \" from ending the quote: "a\"b" gives a"b,
        // while "a\nb" keeps its backslash.
        bool escape = c == '"' && text[i] == '\\' && i + 1 < text.size() &&
                      std::string_view("\"\\$`").find(text[i + 1]) != std::string_view::npos;
        word += text[escape ? ++i : i];
      }
      if (i == text.size()) {
        // Where it starts, shown as far as a line allows.
        throw UsageError{fmt("the {} at {} opens a quote that is not closed{}",
                             {std::string(1, c), rust_debug_string(text.substr(start, 40)), HOW})};
      }
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace velmic
