// Filling output templates, so that every template stays verbatim in the code.
//
// An unnumbered "{}" takes the argument after the one the previous
// placeholder used (the first takes argument 0), "{N}" takes argument N, and
// every other brace is literal text. So in "impl <{}> X for Owned<{0}> {2} {
// type P = P{}; }" the last placeholder takes argument 3.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmic {

// One template argument: text, or a number written in decimal.
class Arg {
 public:
  Arg(std::string_view text) : text_(text) {}
  Arg(const std::string& text) : text_(text) {}
  Arg(const char* text) : text_(text) {}
  template <std::integral N>
    requires(!std::same_as<N, char> && !std::same_as<N, bool>)
  Arg(N number) : owned_(std::to_string(number)), text_(owned_) {}
  Arg(const Arg&) = delete;
  Arg& operator=(const Arg&) = delete;

  std::string_view text() const { return text_; }

 private:
  std::string owned_;
  std::string_view text_;
};

std::string fmt(std::string_view tmpl, std::initializer_list<Arg> args);
void fmt_into(std::string& out, std::string_view tmpl, std::initializer_list<Arg> args);

}  // namespace velmic
