#include "generator/text/template.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace velmic {

namespace {

// Copies `n` bytes without a library call for short runs: template pieces
// are mostly a few bytes long, where the call would cost more than the copy.
inline char* copy_piece(char* to, const char* from, size_t n) {
  if (n >= 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n >= 2) {
    uint16_t head, tail;
    std::memcpy(&head, from, 2);
    std::memcpy(&tail, from + n - 2, 2);
    std::memcpy(to, &head, 2);
    std::memcpy(to + n - 2, &tail, 2);
  } else if (n == 1) {
    *to = *from;
  }
  return to + n;
}

// A template that names an argument it was not given is a bug in velmic
// itself, never a property of the input.
[[noreturn]] void missing_argument() { std::abort(); }

// Fills a template that has not been split into steps, in one pass.
void fill_unsplit(std::string& out, std::string_view tmpl, std::initializer_list<Arg> args) {
  const Arg* argv = args.begin();
  size_t next = 0;
  size_t literal = 0;  // start of the literal run not yet written
  size_t i = 0;
  while (i < tmpl.size()) {
    size_t brace = tmpl.find('{', i);
    if (brace == std::string_view::npos) break;
    size_t j = brace + 1;
    size_t index = next;
    if (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') {
      index = 0;
      while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') {
        if (index <= args.size()) index = index * 10 + static_cast<size_t>(tmpl[j] - '0');
        ++j;
      }
    }
    if (j < tmpl.size() && tmpl[j] == '}') {
      if (index >= args.size()) missing_argument();
      out.append(tmpl.substr(literal, brace - literal));
      out.append(argv[index].text());
      next = index + 1;
      i = literal = j + 1;
    } else {
      i = brace + 1;  // any other brace is literal text
    }
  }
  out.append(tmpl.substr(literal));
}

}  // namespace

void Arg::write_decimal(int64_t number) {
  auto end = std::to_chars(digits_, digits_ + sizeof digits_, number).ptr;
  text_ = std::string_view(digits_, static_cast<size_t>(end - digits_));
}

void Arg::write_decimal(uint64_t number) {
  auto end = std::to_chars(digits_, digits_ + sizeof digits_, number).ptr;
  text_ = std::string_view(digits_, static_cast<size_t>(end - digits_));
}

size_t Template::filled_size(std::initializer_list<Arg> args) const {
  if (arguments_ > args.size()) missing_argument();
  const Arg* argv = args.begin();
  const unsigned last = steps_ - 1u;  // the last step has no argument
  size_t total = literal_bytes_;
  for (unsigned s = 0; s < last; ++s) total += argv[argument(step_[s])].text().size();
  return total;
}

void Template::fill(char* cursor, std::initializer_list<Arg> args) const {
  const Arg* argv = args.begin();
  const unsigned last = steps_ - 1u;
  const char* text = text_.data();
  for (unsigned s = 0; s < last; ++s) {
    const uint32_t step = step_[s];
    cursor = copy_piece(cursor, text, literal_size(step));
    text += literal_size(step) + placeholder_size(step);
    std::string_view value = argv[argument(step)].text();
    cursor = copy_piece(cursor, value.data(), value.size());
  }
  copy_piece(cursor, text, literal_size(step_[last]));
}

void fmt_into(std::string& out, const Template& tmpl, std::initializer_list<Arg> args) {
  if (!tmpl.split_) return fill_unsplit(out, tmpl.text_, args);
  size_t at = out.size();
  out.resize(at + tmpl.filled_size(args));
  tmpl.fill(out.data() + at, args);
}

std::string fmt(const Template& tmpl, std::initializer_list<Arg> args) {
  if (!tmpl.split_) {
    std::string out;
    fill_unsplit(out, tmpl.text_, args);
    return out;
  }
  std::string out(tmpl.filled_size(args), '\0');
  tmpl.fill(out.data(), args);
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string hex_text(uint64_t value, HexForm form) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  // Written from the right: 16 digits, 3 separators and "0x" at most.
  char text[21];
  char* start = std::end(text);
  int digits = 0;
  do {
    if (form == HexForm::Literal && digits > 0 && digits % 4 == 0) *--start = '_';
    *--start = DIGITS[value & 0xf];
    value >>= 4;
    ++digits;
  } while (value != 0);
  if (form == HexForm::Literal) {
    *--start = 'x';
    *--start = '0';
  }
  return std::string(start, std::end(text));
}

}  // namespace velmic
