// The generation settings as options: the one table that gives each setting
// its option name, its value, its help text and its check. The velmic
// command line and the plugin's VELMIC_PLUGIN_OPTIONS parse their
// generation options from it, and the builders' values pass the same
// checks, so a new setting is a field and a setter in
// <velmic/generation_settings.h> and a row here.
#pragma once

#include <velmic/generation_settings.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmic {

struct GenerationOption {
  // The long option, without "--".
  std::string_view name;
  // The one-letter option, or 0.
  char short_name;
  // How the help names the value; empty for an option that takes none.
  std::string_view value_name;
  // Whether an option with a value may be given more than once.
  bool repeatable;
  // The help text, one line for each "\n"-separated part.
  std::string_view help;
  // Sets the option in `settings` from its value (empty when it takes
  // none); raises the one-line reason when the value is bad.
  void (*set)(GenerationSettings& settings, std::string_view value);
};

// In the order the help lists them.
std::span<const GenerationOption> generation_options();

// Raises, naming the setting, when a builder was given a value that the
// command line would refuse and generation cannot take: a crate name that
// is not an identifier.
void check_generation_settings(const GenerationSettings& settings);

}  // namespace velmic
