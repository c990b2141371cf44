// Filling output templates, so that every template stays verbatim in the code,
// and the small text helpers that compute template arguments.
//
// An unnumbered "{}" takes the argument after the one the previous
// placeholder used (the first takes argument 0), "{N}" takes argument N, and
// every other brace is literal text. So in "impl <{}> X for Owned<{0}> {2} {
// type P = P{}; }" the last placeholder takes argument 3.
//
// A template written as a string literal is split into its pieces when
// velmic is compiled, so filling it only copies text; any other template
// text is split when it is filled.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmic {

// One template argument: text, or a number written in decimal.
class Arg {
 public:
  Arg(std::string_view text) : text_(text) {}
  Arg(const std::string& text) : text_(text) {}
  Arg(const char* text) : text_(text) {}
  template <std::integral N>
  requires(!std::same_as<N, char> && !std::same_as<N, bool>) Arg(N number) {
    // Written into the argument itself: numbers never allocate.
    if constexpr (std::is_signed_v<N>) {
      write_decimal(static_cast<int64_t>(number));
    } else {
      write_decimal(static_cast<uint64_t>(number));
    }
  }
  Arg(const Arg&) = delete;
  Arg& operator=(const Arg&) = delete;

  std::string_view text() const { return text_; }

 private:
  // Out of line: the conversion is too long to repeat at every argument.
  void write_decimal(int64_t number);
  void write_decimal(uint64_t number);

  std::string_view text_;
  char digits_[24];  // a sign and the 20 digits of the largest 64-bit value
};

// A template split into steps: each step is a run of literal text followed
// by an argument, or by nothing for the last run.
class Template {
 public:
  // A string literal is split while velmic is compiled.
  template <size_t N>
  consteval Template(const char (&text)[N]) : Template(std::string_view(text, N - 1), 0) {}
  // Any other text is split when it is filled.
  static constexpr Template parse(std::string_view text) { return Template(text, 0); }

  std::string_view text() const { return text_; }
  // Whether the template was split into steps; only then do filled_size and
  // fill serve.
  bool split() const { return split_; }
  // The length of the filled template, and filling it into room for that,
  // so that a filled template can go straight into the object holding it.
  size_t filled_size(std::initializer_list<Arg> args) const;
  void fill(char* cursor, std::initializer_list<Arg> args) const;

 private:
  friend void fmt_into(std::string& out, const Template& tmpl, std::initializer_list<Arg> args);
  friend std::string fmt(const Template& tmpl, std::initializer_list<Arg> args);

  // A template is made on the caller's stack at every call that fills it,
  // so it is kept small: templates with more placeholders than the table
  // holds (velmic's own have at most ten) are split when filled instead.
  static constexpr unsigned MAX_STEPS = 12;
  static constexpr uint8_t NO_ARGUMENT = 0xff;
  // A step in 32 bits: the length of its literal run (16 bits), of the
  // placeholder after it (8) and the placeholder's argument (8). Each
  // literal run starts where the previous placeholder ended.
  static constexpr uint32_t step(size_t literal_size, size_t placeholder_size, size_t argument) {
    return static_cast<uint32_t>(literal_size | placeholder_size << 16 | argument << 24);
  }
  static constexpr size_t literal_size(uint32_t step) { return step & 0xffff; }
  static constexpr size_t placeholder_size(uint32_t step) { return step >> 16 & 0xff; }
  static constexpr size_t argument(uint32_t step) { return step >> 24; }

  constexpr Template(std::string_view text, int) : text_(text) {
    // Templates too long or with too many placeholders for the fixed step
    // table are split again each time they are filled.
    if (text.size() > UINT16_MAX) return;
    size_t next = 0;
    size_t literal = 0;  // start of the current literal run
    size_t i = 0;
    while (i < text.size()) {
      if (text[i] != '{') {
        ++i;
        continue;
      }
      size_t j = i + 1;
      size_t index = next;
      if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
        index = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
          if (index < NO_ARGUMENT) index = index * 10 + static_cast<size_t>(text[j] - '0');
          ++j;
        }
      }
      if (j < text.size() && text[j] == '}') {
        if (index >= NO_ARGUMENT || j + 1 - i > 0xff || steps_ == MAX_STEPS) return;
        step_[steps_++] = step(i - literal, j + 1 - i, index);
        literal_bytes_ += static_cast<uint32_t>(i - literal);
        if (index + 1 > arguments_) arguments_ = static_cast<uint8_t>(index + 1);
        next = index + 1;
        i = j + 1;
        literal = i;
      } else {
        ++i;  // any other brace is literal text
      }
    }
    if (steps_ == MAX_STEPS) return;
    step_[steps_++] = step(text.size() - literal, 0, 0);
    literal_bytes_ += static_cast<uint32_t>(text.size() - literal);
    split_ = true;
  }

  // In this order: clang++ 14 crashes making a template whose flags come
  // after literal_bytes_.
  std::string_view text_;
  bool split_ = false;  // false: the steps are unusable, split when filled
  uint8_t steps_ = 0;
  uint8_t arguments_ = 0;  // the number of arguments the placeholders need
  uint32_t literal_bytes_ = 0;
  uint32_t step_[MAX_STEPS] = {};
};

void fmt_into(std::string& out, const Template& tmpl, std::initializer_list<Arg> args);

std::string fmt(const Template& tmpl, std::initializer_list<Arg> args);

// Templates that are not string literals: std::string, std::string_view, or
// a pointer to a C string.
template <class Text>
requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_array_v<Text>) std::string
    fmt(const Text& tmpl, std::initializer_list<Arg> args) {
  return fmt(Template::parse(std::string_view(tmpl)), args);
}

template <class Text>
requires(std::is_convertible_v<const Text&, std::string_view> &&
         !std::is_array_v<Text>) void fmt_into(std::string& out, const Text& tmpl, std::initializer_list<Arg> args) {
  fmt_into(out, Template::parse(std::string_view(tmpl)), args);
}

// The parts with `separator` between each two: join({"A", "B"}, " + ") is
// "A + B".
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// How hex_text writes a number: lower-case digits without leading zeros,
// either alone or as a Rust literal.
enum class HexForm {
  // 0x1f00 is "1f00", 0x10000 is "10000".
  Digits,
  // "0x" and the digits in groups of four from the right: 0x1f00 is
  // "0x1f00", 0x10000 is "0x1_0000".
  Literal,
};

std::string hex_text(uint64_t value, HexForm form = HexForm::Digits);

}  // namespace velmic
