#include "generator/model/doc_comment.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "generator/text/rust_text.h"
#include "generator/text/template.h"
#include "generator/text/unicode.h"

namespace velmic {

namespace {

constexpr size_t TAB_WIDTH = 4;

// The length of the run of printable ASCII (U+0020 to U+007E) that `text`
// starts with, looked at eight bytes at a time.
size_t printable_ascii_run(std::string_view text) {
  constexpr uint64_t ONES = 0x0101010101010101, HIGH_BITS = 0x8080808080808080;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t bytes;
    std::memcpy(&bytes, text.data() + i, 8);
    // Whether a byte is below 0x20, or 0x7F and above.
    if ((((bytes - ONES * 0x20) & ~bytes) | bytes | (bytes + ONES)) & HIGH_BITS) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) - 0x20u < 0x5Fu) ++i;
  return i;
}

// Appends one line of a comment, without its line feed, cleaned.
void append_clean_line(std::string& out, std::string_view raw) {
  size_t end = raw.find_last_not_of(" \t\r");
  raw = raw.substr(0, end == std::string_view::npos ? 0 : end + 1);
  size_t column = 0;  // in characters
  for (size_t i = 0; i < raw.size(); ++column) {
    // Printable ASCII, nearly all of a comment, goes over in runs.
    size_t run = printable_ascii_run(raw.substr(i));
    out.append(raw, i, run);
    column += run;
    i += run;
    if (i == raw.size()) break;
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte == '\t') {
      const size_t spaces = TAB_WIDTH - column % TAB_WIDTH;
      out.append(spaces, ' ');
      column += spaces - 1;
      ++i;
    } else if (byte < 0x80) {  // the other C0 controls and DEL
      append_utf8(out, U'\uFFFD');
      ++i;
    } else {
      auto [length, c] = decode_utf8_lossy_at(raw, i);
      append_utf8(out, is_bidi_control(c) ? U'\uFFFD' : c);
      i += length;
    }
  }
}

// The comment cleaned as doc_comment_lines describes, its lines joined by
// line feeds.
std::string clean_comment(std::string_view comment) {
  std::string out;
  out.reserve(comment.size());
  for (std::string_view rest = comment;;) {
    size_t end = rest.find('\n');
    append_clean_line(out, rest.substr(0, end));
    if (end == std::string_view::npos) break;
    out += '\n';
    rest.remove_prefix(end + 1);
  }
  // A cleaned empty line is empty: leading and trailing ones are line feeds.
  size_t last = out.find_last_not_of('\n');
  out.erase(last == std::string::npos ? 0 : last + 1);
  out.erase(0, out.find_first_not_of('\n'));
  return out;
}

// The first line of `text`, taken off it.
std::string_view take_line(std::string_view& text) {
  size_t end = text.find('\n');
  std::string_view first = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return first;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Whether a list marker `length` characters long at the start of `line`
// ends there: the line ends, or a blank follows.
bool marker_ends(std::string_view line, size_t length) { return line.size() == length || line[length] == ' '; }

// The length of the digits at the start of `line` when they begin an ordered
// list item: a "." or ")" follows them, then a blank or the line's end. 0
// otherwise.
size_t list_number_length(std::string_view line) {
  size_t digits = 0;
  while (digits < line.size() && is_ascii_digit(line[digits])) ++digits;
  bool item = digits > 0 && digits < line.size() && one_of(line[digits], ".)") && marker_ends(line, digits + 1);
  return item ? digits : 0;
}

// Whether a line is not plain prose: empty, indented, or laid out the way
// Markdown lays out a list item, quote, heading, table row, fence, rule or
// underline. The summary paragraph ends before such a line, which stays
// verbatim in the text block with everything after it. (Only the look
// depends on this: a prose line is escaped whatever it holds.)
bool ends_prose(std::string_view line) {
  if (line.empty() || line[0] == ' ' || one_of(line[0], ">#|")) return true;
  if (one_of(line[0], "-*+") && marker_ends(line, 1)) return true;
  if (line.starts_with("```") || line.starts_with("~~~")) return true;
  return line.find_first_not_of("-=*_ ") == std::string_view::npos || list_number_length(line) > 0;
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
// spans, emphasis, links and footnotes, HTML and entities, table cells,
// strikethrough, math.
constexpr ByteSet ESCAPED_ANYWHERE = byte_set("\\`*[]<&|~$^");
// The bytes prose_markdown stops at: those it may escape wherever they
// stand, and the first letter of a web address.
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

// A prose line as Markdown that shows exactly its text: web addresses as
// autolinks (inside which nothing is interpreted), and a backslash before
// every ASCII punctuation character that could begin Markdown syntax where it
// stands; CommonMark reads a backslash-escaped punctuation character as that
// character. The line has no leading or trailing blanks and no controls, and
// ends_prose has kept out the lines that begin a Markdown block.
void append_prose_markdown(std::string& out, std::string_view line) {
  size_t i = 0;
  if (one_of(line[0], ESCAPED_AT_START)) {
    out += '\\';
    out += line[i++];
  }
  while (i < line.size()) {
    size_t run = i;
    while (run < line.size() && !contains(NOTICED_IN_PROSE, line[run])) ++run;
    out.append(line, i, run - i);
    i = run;
    if (i == line.size()) break;
    const char c = line[i];
    if (size_t address = c == 'h' || c == 'H' ? web_address_length(line.substr(i)) : 0) {
      out += '<';
      out += line.substr(i, address);
      out += '>';
      i += address;
      continue;
    }
    const bool escaped = contains(ESCAPED_ANYWHERE, c) ||
                         // "--" would become a dash.
                         (c == '-' && i > 0 && line[i - 1] == '-') ||
                         // Between letters or digits "_" cannot begin or end emphasis.
                         (c == '_' && !(i > 0 && i + 1 < line.size() && is_ascii_alphanumeric(line[i - 1]) &&
                                        is_ascii_alphanumeric(line[i + 1])));
    if (escaped) out += '\\';
    out += c;
    ++i;
  }
}

// A fence of backticks longer than every run of backticks in `text`, and at
// least three long: no line can close it early.
std::string fence_for(std::string_view text) {
  size_t longest = 2;
  for (size_t start = text.find('`'); start != std::string_view::npos; start = text.find('`', start)) {
    size_t end = std::min(text.find_first_not_of('`', start), text.size());
    longest = std::max(longest, end - start);
    start = end;
  }
  return std::string(longest + 1, '`');
}

}  // namespace

std::vector<std::string> doc_comment_lines(std::string_view comment) {
  const std::string text = clean_comment(comment);
  std::vector<std::string> lines;
  for (std::string_view rest = text; !rest.empty();) lines.emplace_back(take_line(rest));
  return lines;
}

FormattedText doc_comment_block(std::string_view comment) {
  const std::string text = clean_comment(comment);
  Lines block;
  std::string_view rest = text;
  std::string prose;
  while (!rest.empty()) {
    std::string_view next = rest;
    std::string_view first = take_line(next);
    if (ends_prose(first)) break;
    prose.clear();
    append_prose_markdown(prose, first);
    block.push_back(line("/// {}", {prose}));
    rest = next;
  }
  rest.remove_prefix(std::min(rest.find_first_not_of('\n'), rest.size()));
  if (rest.empty()) return seq(std::move(block));

  const std::string fence = fence_for(rest);
  if (!block.empty()) block.push_back(line("///"));
  block.push_back(line("/// {}text", {fence}));
  while (!rest.empty()) {
    std::string_view verbatim = take_line(rest);
    block.push_back(verbatim.empty() ? line("///") : line("/// {}", {verbatim}));
  }
  block.push_back(line("/// {}", {fence}));
  return seq(std::move(block));
}

DocComments::DocComments(CodeGeneratorRequest::Reader request, const std::function<bool(uint64_t)>& is_node)
    : list_(request.getSourceInfo()), key_(request_key(request)) {
  for (uint32_t index = 0; index < list_.size(); ++index) {
    uint64_t id = list_[index].getId();
    if (is_node(id)) infos_[id] = index;
  }
}

Node::SourceInfo::Reader DocComments::info(uint32_t index) const {
  if (const ThreadReader* own = ThreadReader::of(key_)) return own->source_info(index);
  return list_[index];
}

namespace {

DocBlock block_of(capnp::Text::Reader comment) {
  FormattedText block = doc_comment_block(std::string_view(comment.cStr(), comment.size()));
  if (block.children().empty()) return std::nullopt;
  return block;
}

}  // namespace

DocBlock DocComments::node(uint64_t id) const {
  if (infos_.size() == 0) return std::nullopt;
  auto found = infos_.find(id);
  if (found == nullptr) return std::nullopt;
  return block_of(info(found->second).getDocComment());
}

DocBlock DocComments::member(uint64_t id, size_t index) const {
  if (infos_.size() == 0) return std::nullopt;
  auto found = infos_.find(id);
  if (found == nullptr) return std::nullopt;
  auto members = info(found->second).getMembers();
  if (index >= members.size()) return std::nullopt;
  return block_of(members[static_cast<unsigned>(index)].getDocComment());
}

}  // namespace velmic
