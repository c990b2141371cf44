#include "generator/model/doc_comment.h"

#include <algorithm>
#include <cstring>

#include "generator/model/doc_markdown.h"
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
// line feeds, into `out`.
void clean_comment(std::string& out, std::string_view comment) {
  out.clear();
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
}

// The first line of `text`, taken off it.
std::string_view take_line(std::string_view& text) {
  size_t end = text.find('\n');
  std::string_view first = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return first;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// A loop rather than find(), which calls memchr: the sets are a few
// characters long, and looked in for nearly every character of a comment.
bool one_of(char c, std::string_view set) {
  for (char member : set) {
    if (c == member) return true;
  }
  return false;
}

// What a line of a comment is, which decides the block it goes in. The
// comment's margin is the indentation of its least indented line.
enum class LineKind : uint8_t {
  Blank,
  Prose,     // text at the margin
  Bullet,    // at the margin: "-", "*" or "+", a blank and text
  Numbered,  // at the margin: one to nine digits, "." or ")", a blank and text
  Indented,  // deeper than the margin
  Layout,    // at the margin, laid out as is_layout says
  Fence,     // opens a fenced block, less than four columns deeper than the margin
};

struct CommentLine {
  std::string_view text;  // the whole line
  size_t indent;          // the blanks it starts with
  LineKind kind;
  std::string_view body() const { return text.substr(indent); }
};

// The number of digits that begin a numbered list item in `body`: one to
// nine (Markdown's limit), then "." or ")", then a blank or the line's end.
// 0 when there are none.
size_t list_number_length(std::string_view body) {
  size_t digits = 0;
  while (digits < body.size() && is_ascii_digit(body[digits])) ++digits;
  bool item = digits > 0 && digits <= 9 && digits < body.size() && one_of(body[digits], ".)") &&
              (digits + 1 == body.size() || body[digits + 1] == ' ');
  return item ? digits : 0;
}

// The length of the run of backticks or tildes that opens a fence at the
// start of `body`: three or more (a run of backticks followed by another
// backtick on its line is a code span instead). 0 when there is none.
size_t fence_length(std::string_view body) {
  if (body.empty() || !one_of(body[0], "`~")) return 0;
  size_t run = std::min(body.find_first_not_of(body[0]), body.size());
  if (run < 3 || (body[0] == '`' && body.find('`', run) != std::string_view::npos)) return 0;
  return run;
}

// Whether `body` closes a fence opened by `length` of `mark`.
bool closes_fence(std::string_view body, char mark, size_t length) {
  size_t run = std::min(body.find_first_not_of(mark), body.size());
  return run >= length && body.find_first_not_of(' ', run) == std::string_view::npos;
}

// Whether a line at the margin is laid out as a quote, a table row, a
// heading, a rule or an underline, or is a list marker with no text: its
// layout carries meaning, or Markdown would read it as structure whatever
// is escaped in it, so it stays as written.
bool is_layout(std::string_view body) {
  if (one_of(body[0], ">|") || body == "+") return true;
  if (body.find_first_not_of("-=*_ ") == std::string_view::npos) return true;
  size_t hashes = std::min(body.find_first_not_of('#'), body.size());
  if (hashes >= 1 && hashes <= 6 && (hashes == body.size() || body[hashes] == ' ')) return true;
  size_t digits = list_number_length(body);
  return digits > 0 && digits + 1 == body.size();
}

LineKind line_kind(const CommentLine& line, size_t margin) {
  if (line.text.empty()) return LineKind::Blank;
  std::string_view body = line.body();
  if (line.indent < margin + 4 && fence_length(body) > 0) return LineKind::Fence;
  if (line.indent > margin) return LineKind::Indented;
  if (is_layout(body)) return LineKind::Layout;
  if (one_of(body[0], "-*+") && body.size() > 1 && body[1] == ' ') return LineKind::Bullet;
  return list_number_length(body) > 0 ? LineKind::Numbered : LineKind::Prose;
}

// Whether a line is only "=" or only "-": under a line of prose, an
// underline that makes it a heading.
bool is_underline(std::string_view body) {
  return body.find_first_not_of(body[0]) == std::string_view::npos && one_of(body[0], "=-");
}

// The lines of a cleaned comment, each with its kind, into `lines`.
void comment_lines(std::vector<CommentLine>& lines, std::string_view text) {
  lines.clear();
  size_t margin = SIZE_MAX;
  for (std::string_view rest = text; !rest.empty();) {
    std::string_view line = take_line(rest);
    size_t indent = std::min(line.find_first_not_of(' '), line.size());
    if (!line.empty()) margin = std::min(margin, indent);
    lines.push_back({line, indent, LineKind::Blank});
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    lines[i].kind = line_kind(lines[i], margin);
    // An underlined title stays drawn as its author drew it.
    if (i > 0 && lines[i].kind == LineKind::Layout && lines[i - 1].kind == LineKind::Prose &&
        is_underline(lines[i].body())) {
      lines[i - 1].kind = LineKind::Layout;
    }
  }
}

bool is_list_item(LineKind kind) { return kind == LineKind::Bullet || kind == LineKind::Numbered; }
bool is_verbatim(LineKind kind) {
  return kind == LineKind::Indented || kind == LineKind::Layout || kind == LineKind::Fence;
}

// The length of a list item's marker, "-" or the digits and "." or ")".
size_t marker_length(const CommentLine& item) {
  return item.kind == LineKind::Bullet ? 1 : list_number_length(item.body()) + 1;
}

// The column where a list item's text starts.
size_t text_column(const CommentLine& item) {
  return item.indent + item.body().find_first_not_of(' ', marker_length(item));
}

// The end of the verbatim block that starts at lines[begin]: indented and
// laid-out lines and the author's fenced blocks, a fence that is not closed
// running to the end, with the blank lines between them.
size_t verbatim_end(const std::vector<CommentLine>& lines, size_t begin) {
  for (size_t i = begin;;) {
    if (lines[i].kind == LineKind::Fence) {
      const std::string_view body = lines[i].body();
      const size_t length = fence_length(body);
      for (++i; i < lines.size() && !closes_fence(lines[i].body(), body[0], length);) ++i;
      i = std::min(i + 1, lines.size());
    } else {
      ++i;
    }
    const size_t end = i;
    while (i < lines.size() && lines[i].kind == LineKind::Blank) ++i;
    if (i == lines.size() || !is_verbatim(lines[i].kind)) return end;
  }
}

// The end of the list item that starts at lines[begin]: its line, then the
// lines indented under it and the lines of prose right after it (Markdown's
// lazy continuation); after a blank line, a line indented to the item's text
// starts another paragraph of the item.
size_t item_end(const std::vector<CommentLine>& lines, size_t begin) {
  auto continues = [&](size_t i) {
    return i < lines.size() && (lines[i].kind == LineKind::Prose || lines[i].kind == LineKind::Indented);
  };
  size_t end = begin + 1;
  for (;;) {
    while (continues(end)) ++end;
    size_t next = end;
    while (next < lines.size() && lines[next].kind == LineKind::Blank) ++next;
    if (next == end || next == lines.size() || lines[next].kind != LineKind::Indented ||
        lines[next].indent != text_column(lines[begin])) {
      return end;
    }
    end = next + 1;
  }
}

// Where the block that starts at lines[begin] ends: a paragraph at the end
// of its run of prose lines, a list item or a verbatim block as above.
size_t block_end(const std::vector<CommentLine>& lines, size_t begin) {
  const LineKind first = lines[begin].kind;
  if (is_list_item(first)) return item_end(lines, begin);
  if (is_verbatim(first)) return verbatim_end(lines, begin);
  size_t end = begin + 1;
  while (end < lines.size() && lines[end].kind == LineKind::Prose) ++end;
  return end;
}

// Appends the lines of `markdown`, each ended by a line feed, as `///` lines.
void push_doc_lines(Lines& block, std::string_view markdown) {
  while (!markdown.empty()) {
    std::string_view text = take_line(markdown);
    block.push_back(text.empty() ? line("///") : line("/// {}", {text}));
  }
}

// What the blocks of a comment are made in. Each thread keeps one from
// comment to comment, so that a comment allocates little more than its
// lines of output.
struct Scratch {
  std::string text;  // the cleaned comment
  std::vector<CommentLine> lines;
  std::vector<std::string_view> texts;  // the lines of one paragraph or block
  std::string markdown;
  Lines block;

  // Lets go of what one huge comment made large.
  void trim() {
    constexpr size_t KEPT = size_t{1} << 16;
    if (text.capacity() > KEPT || markdown.capacity() > KEPT || lines.capacity() > KEPT / sizeof(CommentLine)) {
      *this = Scratch();
    }
  }
};

// The `///` lines of the list item lines[begin, end): written "- " or "N. ",
// the number as its author wrote it, each paragraph's lines indented to the
// item's text.
void push_list_item(Scratch& scratch, size_t begin, size_t end) {
  const std::vector<CommentLine>& lines = scratch.lines;
  const CommentLine& item = lines[begin];
  const std::string marker =
      item.kind == LineKind::Bullet ? "- " : fmt("{}. ", {item.body().substr(0, marker_length(item) - 1)});
  const std::string under(marker.size(), ' ');
  std::vector<std::string_view>& paragraph = scratch.texts;
  paragraph.clear();
  scratch.markdown.clear();
  for (size_t i = begin; i <= end; ++i) {
    if (i < end && lines[i].kind != LineKind::Blank) {
      std::string_view text = lines[i].body();
      paragraph.push_back(i == begin ? text.substr(text.find_first_not_of(' ', marker_length(item))) : text);
    } else if (!paragraph.empty()) {
      const bool first = scratch.markdown.empty();
      if (!first) scratch.markdown += '\n';
      append_prose_markdown(scratch.markdown, paragraph, first ? std::string_view(marker) : under, under);
      paragraph.clear();
    }
  }
  push_doc_lines(scratch.block, scratch.markdown);
}

// The `///` lines of the block lines[begin, end): Markdown prose, a list item
// or a verbatim block.
void push_block(Scratch& scratch, size_t begin, size_t end) {
  const std::vector<CommentLine>& lines = scratch.lines;
  const LineKind kind = lines[begin].kind;
  if (is_list_item(kind)) return push_list_item(scratch, begin, end);
  std::vector<std::string_view>& texts = scratch.texts;
  texts.clear();
  Lines& block = scratch.block;
  if (!is_verbatim(kind)) {
    for (size_t i = begin; i < end; ++i) texts.push_back(lines[i].body());
    scratch.markdown.clear();
    append_prose_markdown(scratch.markdown, texts, "", "");
    return push_doc_lines(block, scratch.markdown);
  }
  for (size_t i = begin; i < end; ++i) texts.push_back(lines[i].text);
  const std::string fence = fence_for(texts);
  block.push_back(line("/// {}text", {fence}));
  for (std::string_view text : texts) block.push_back(text.empty() ? line("///") : line("/// {}", {text}));
  block.push_back(line("/// {}", {fence}));
}

// One per thread: a run's threads make comments at once, each in buffers it keeps warm.
thread_local Scratch scratch;

}  // namespace

std::vector<std::string> doc_comment_lines(std::string_view comment) {
  std::string text;
  clean_comment(text, comment);
  std::vector<std::string> lines;
  for (std::string_view rest = text; !rest.empty();) lines.emplace_back(take_line(rest));
  return lines;
}

FormattedText doc_comment_block(std::string_view comment) {
  clean_comment(scratch.text, comment);
  comment_lines(scratch.lines, scratch.text);
  const std::vector<CommentLine>& lines = scratch.lines;
  scratch.block.clear();
  LineKind previous = LineKind::Blank;
  for (size_t begin = 0; begin < lines.size();) {
    const LineKind kind = lines[begin].kind;
    if (kind == LineKind::Blank) {
      previous = kind;
      ++begin;
      continue;
    }
    // Blocks are apart, but for the items of one list.
    if (!scratch.block.empty() && !(is_list_item(kind) && kind == previous)) scratch.block.push_back(line("///"));
    const size_t end = block_end(lines, begin);
    push_block(scratch, begin, end);
    previous = kind;
    begin = end;
  }
  FormattedText result = FormattedText::make_sequence(std::span<const FormattedText>(scratch.block));
  scratch.block.clear();
  scratch.trim();
  return result;
}

DocComments::DocComments(CodeGeneratorRequest::Reader request, const std::function<bool(uint64_t)>& is_node)
    : list_(request.getSourceInfo()) {
  for (uint32_t index = 0; index < list_.size(); ++index) {
    uint64_t id = list_[index].getId();
    if (is_node(id)) infos_[id] = index;
  }
}

Node::SourceInfo::Reader DocComments::info(uint32_t index, const ThreadReader* reader) const {
  return reader != nullptr ? reader->source_info(index) : list_[index];
}

namespace {

DocBlock block_of(capnp::Text::Reader comment) {
  FormattedText block = doc_comment_block(std::string_view(comment.cStr(), comment.size()));
  if (block.children().empty()) return std::nullopt;
  return block;
}

}  // namespace

DocBlock DocComments::node(uint64_t id, const ThreadReader* reader) const {
  if (infos_.size() == 0) return std::nullopt;
  auto found = infos_.find(id);
  if (found == nullptr) return std::nullopt;
  return block_of(info(found->second, reader).getDocComment());
}

DocBlock DocComments::member(uint64_t id, size_t index, const ThreadReader* reader) const {
  if (infos_.size() == 0) return std::nullopt;
  auto found = infos_.find(id);
  if (found == nullptr) return std::nullopt;
  auto members = info(found->second, reader).getMembers();
  if (index >= members.size()) return std::nullopt;
  return block_of(members[static_cast<unsigned>(index)].getDocComment());
}

}  // namespace velmic
