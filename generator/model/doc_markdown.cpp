#include "generator/model/doc_markdown.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

namespace velmic {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Bytes looked up in one step.
using ByteSet = std::array<bool, 256>;
constexpr ByteSet byte_set(std::string_view bytes) {
  ByteSet set{};
  for (char c : bytes) set[static_cast<unsigned char>(c)] = true;
  return set;
}
bool contains(const ByteSet& set, char c) { return set[static_cast<unsigned char>(c)]; }

// Characters that begin Markdown syntax anywhere in a line: escapes, code
// spans (a backtick outside a code span has no partner), emphasis, links and
// footnotes, HTML and entities, table cells, strikethrough, math.
constexpr ByteSet ESCAPED_ANYWHERE = byte_set("\\`*[]<&|~$^");
// The bytes the escaping stops at: those it may escape wherever they stand,
// and the first letter of a web address.
constexpr ByteSet NOTICED_IN_PROSE = byte_set("\\`*[]<&|~$^-_hH");
// Characters that begin a block at the start of a line: list items, setext
// underlines, definitions, quotes, headings.
constexpr std::string_view ESCAPED_AT_START = "-+=:>#";
// The characters of a web address, and those that end a sentence rather than
// the address when they come last.
constexpr std::string_view URL_PUNCTUATION = "-._~:/?#[]@!$&'()*+,;=%";
constexpr std::string_view URL_TRAILING = "?!.,:;*_~'";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The length of the web address at the start of `text`, which rustdoc would
// flag as a bare URL: "http://" or "https://" in any case, then the address's
// characters, without trailing punctuation or an unmatched closing bracket.
// 0 when there is none.
size_t web_address_length(std::string_view text) {
  if (!starts_with_ignoring_case(text, "http")) return 0;
  size_t scheme = starts_with_ignoring_case(text.substr(4), "://")    ? 7
                  : starts_with_ignoring_case(text.substr(4), "s://") ? 8
                                                                      : 0;
  if (scheme == 0) return 0;
  size_t end = scheme;
  while (end < text.size() && (is_ascii_alphanumeric(text[end]) || one_of(text[end], URL_PUNCTUATION))) ++end;
  while (end > scheme) {
    std::string_view address = text.substr(0, end);
    char last = address.back();
    auto unmatched = [&](char open, char close) {
      return last == close &&
             std::count(address.begin(), address.end(), open) < std::count(address.begin(), address.end(), close);
    };
    if (!one_of(last, URL_TRAILING) && !unmatched('(', ')') && !unmatched('[', ']')) break;
    --end;
  }
  return end > scheme ? end : 0;
}

// One code span, its backticks included: text[begin, end).
struct CodeSpan {
  size_t begin, end;
};

// The code spans of `text`, paired as Markdown pairs them: a run of backticks
// opens a span that the next run of the same length closes, whatever lies
// between; a run that no later run matches is literal text.
std::vector<CodeSpan> code_spans(std::string_view text) {
  std::vector<CodeSpan> spans;
  size_t first = text.find('`');
  if (first == std::string_view::npos) return spans;
  constexpr size_t NONE = SIZE_MAX;
  struct Run {
    size_t begin, length, next_same = NONE;
  };
  std::vector<Run> runs;
  for (size_t start = first; start != std::string_view::npos; start = text.find('`', start)) {
    size_t end = std::min(text.find_first_not_of('`', start), text.size());
    runs.push_back({start, end - start});
    start = end;
  }
  // Each run's next run of the same length, found in one sort rather than a
  // search from every run, which a comment of many lengths would make slow.
  std::vector<size_t> order(runs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return runs[a].length < runs[b].length; });
  for (size_t k = 0; k + 1 < order.size(); ++k) {
    if (runs[order[k]].length == runs[order[k + 1]].length) runs[order[k]].next_same = order[k + 1];
  }
  for (size_t i = 0; i < runs.size();) {
    size_t close = runs[i].next_same;
    if (close == NONE) {
      ++i;
      continue;
    }
    spans.push_back({runs[i].begin, runs[close].begin + runs[close].length});
    i = close + 1;
  }
  return spans;
}

// Appends text[begin, end), prose within one line and outside code spans, as
// Markdown that shows exactly that text: web addresses as autolinks (inside
// which nothing is interpreted), and a backslash before every ASCII
// punctuation character that could begin Markdown syntax where it stands;
// Markdown reads a backslash-escaped punctuation character as that character.
// `line_start`: text[begin] begins a line of the output.
void append_escaped(std::string& out, std::string_view text, size_t begin, size_t end, bool line_start) {
  size_t i = begin;
  if (line_start && i < end) {
    size_t digits = i;
    while (digits < end && is_ascii_digit(text[digits])) ++digits;
    if (one_of(text[i], ESCAPED_AT_START)) {
      out += '\\';
      out += text[i++];
    } else if (digits > i && digits < end && one_of(text[digits], ".)") &&
               (digits + 1 == text.size() || one_of(text[digits + 1], " \n"))) {
      // Digits and "." or ")" would begin a numbered list.
      out.append(text, i, digits - i);
      out += '\\';
      out += text[digits];
      i = digits + 1;
    }
  }
  while (i < end) {
    size_t run = i;
    while (run < end && !contains(NOTICED_IN_PROSE, text[run])) ++run;
    out.append(text, i, run - i);
    i = run;
    if (i == end) break;
    const char c = text[i];
    if (size_t address = c == 'h' || c == 'H' ? web_address_length(text.substr(i, end - i)) : 0) {
      out += '<';
      out += text.substr(i, address);
      out += '>';
      i += address;
      continue;
    }
    const bool escaped = contains(ESCAPED_ANYWHERE, c) ||
                         // "--" would become a dash.
                         (c == '-' && i > 0 && text[i - 1] == '-') ||
                         // Between letters or digits "_" cannot begin or end emphasis.
                         (c == '_' && !(i > 0 && i + 1 < text.size() && is_ascii_alphanumeric(text[i - 1]) &&
                                        is_ascii_alphanumeric(text[i + 1])));
    if (escaped) out += '\\';
    out += c;
    ++i;
  }
}

}  // namespace

void append_prose_markdown(std::string& out, std::span<const std::string_view> lines, std::string_view first_prefix,
                           std::string_view prefix) {
  // Code spans may run over lines, so they are paired in the whole text.
  std::string joined;
  std::string_view text = lines.empty() ? std::string_view() : lines[0];
  if (lines.size() > 1) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += lines[i];
    }
    text = joined;
  }
  const std::vector<CodeSpan> spans = code_spans(text);
  out += first_prefix;
  bool line_start = true;
  size_t next_span = 0;
  for (size_t i = 0; i < text.size();) {
    if (next_span < spans.size() && spans[next_span].begin == i) {
      // As written, on one line: Markdown reads a line break in a code span
      // as a blank.
      const CodeSpan span = spans[next_span++];
      for (size_t k = span.begin; k < span.end; ++k) out += text[k] == '\n' ? ' ' : text[k];
      i = span.end;
      line_start = false;
      continue;
    }
    const size_t end = std::min(text.find('\n', i), next_span < spans.size() ? spans[next_span].begin : text.size());
    append_escaped(out, text, i, end, line_start);
    line_start = false;
    i = end;
    if (i < text.size() && text[i] == '\n') {
      out += '\n';
      out += prefix;
      line_start = true;
      ++i;
    }
  }
  out += '\n';
}

std::string fence_for(std::span<const std::string_view> lines) {
  size_t longest = 2;
  for (std::string_view text : lines) {
    for (size_t start = text.find('`'); start != std::string_view::npos; start = text.find('`', start)) {
      size_t end = std::min(text.find_first_not_of('`', start), text.size());
      longest = std::max(longest, end - start);
      start = end;
    }
  }
  return std::string(longest + 1, '`');
}

}  // namespace velmic
