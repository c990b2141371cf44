#include "generator/model/doc_markdown.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

namespace velmic {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A loop rather than find(), which calls memchr: the sets are a few
// characters long, and looked in for nearly every character of a comment.
bool one_of(char c, std::string_view set) {
  for (char member : set) {
    if (c == member) return true;
  }
  return false;
}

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
  // The brackets are counted once, when the first closing one comes last,
  // and the counts kept as the end moves back: an address followed by a
  // million ")" takes a million steps.
  bool counted = false;
  std::ptrdiff_t opened_parens = 0, opened_brackets = 0, closed_parens = 0, closed_brackets = 0;
  while (end > scheme) {
    const char last = text[end - 1];
    if ((last == ')' || last == ']') && !counted) {
      counted = true;
      auto count = [&](char c) { return std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), c); };
      opened_parens = count('(');
      opened_brackets = count('[');
      closed_parens = count(')');
      closed_brackets = count(']');
    }
    const bool unmatched =
        (last == ')' && opened_parens < closed_parens) || (last == ']' && opened_brackets < closed_brackets);
    if (!one_of(last, URL_TRAILING) && !unmatched) break;
    closed_parens -= last == ')';
    closed_brackets -= last == ']';
    --end;
  }
  return end > scheme ? end : 0;
}

constexpr size_t NO_RUN = SIZE_MAX;

// A run of backticks, with the run that closes the code span it opens.
struct BacktickRun {
  size_t begin, length;
  size_t close = NO_RUN;  // the index of the next run of the same length
};

// The runs of backticks in `text`, paired as Markdown pairs them: a run
// opens a code span that the next run of the same length closes, whatever
// lies between; a run that no later run matches is literal text.
void find_backtick_runs(std::vector<BacktickRun>& runs, std::string_view text) {
  runs.clear();
  for (size_t start = text.find('`'); start != std::string_view::npos; start = text.find('`', start)) {
    size_t end = std::min(text.find_first_not_of('`', start), text.size());
    runs.push_back({start, end - start});
    start = end;
  }
  // Each run's next run of the same length, found from the last run back in
  // one pass (a search from every run would be quadratic in a comment of
  // many lengths): short lengths in an array, the rare long ones in a map.
  std::array<size_t, 16> next_short;
  next_short.fill(NO_RUN);
  std::unordered_map<size_t, size_t> next_long;
  for (size_t i = runs.size(); i-- > 0;) {
    const size_t length = runs[i].length;
    size_t& next =
        length < next_short.size() ? next_short[length] : next_long.try_emplace(length, NO_RUN).first->second;
    runs[i].close = next;
    next = i;
  }
}

// The buffers of append_prose_markdown, which each thread keeps from one
// paragraph to the next.
struct ProseScratch {
  std::string joined;  // a paragraph's lines
  std::vector<BacktickRun> runs;

  // Lets go of what one huge paragraph made large.
  void trim() {
    constexpr size_t KEPT = size_t{1} << 16;
    if (joined.capacity() > KEPT || runs.capacity() > KEPT / sizeof(BacktickRun)) *this = ProseScratch();
  }
};
// One per thread: a run's threads write prose at once, each in buffers it keeps warm.
thread_local ProseScratch scratch;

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
  std::string& joined = scratch.joined;
  std::vector<BacktickRun>& runs = scratch.runs;
  std::string_view text = lines.empty() ? std::string_view() : lines[0];
  if (lines.size() > 1) {
    joined.clear();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += lines[i];
    }
    text = joined;
  }
  find_backtick_runs(runs, text);
  size_t next_run = 0;  // the first run not passed yet
  auto next_span = [&] {
    while (next_run < runs.size() && runs[next_run].close == NO_RUN) ++next_run;
    return next_run < runs.size() ? runs[next_run].begin : text.size();
  };
  out += first_prefix;
  bool line_start = true;
  size_t line_end = text.find('\n');
  for (size_t i = 0; i < text.size();) {
    const size_t span = next_span();
    if (span == i) {
      // As written, on one line: Markdown reads a line break in a code span
      // as a blank.
      const BacktickRun& close = runs[runs[next_run].close];
      const size_t end = close.begin + close.length;
      out.append(text, i, end - i);
      std::replace(out.end() - static_cast<std::ptrdiff_t>(end - i), out.end(), '\n', ' ');
      i = end;
      next_run = runs[next_run].close + 1;
      if (line_end < i) line_end = text.find('\n', i);
      line_start = false;
      continue;
    }
    const size_t end = std::min(line_end, span);
    append_escaped(out, text, i, end, line_start);
    line_start = false;
    i = end;
    if (i == line_end) {
      out += '\n';
      out += prefix;
      line_start = true;
      line_end = text.find('\n', ++i);
    }
  }
  out += '\n';
  scratch.trim();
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
