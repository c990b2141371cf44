#include "generator/text/text.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <type_traits>
#include <utility>

#include "generator/text/output_budget.h"
#include "generator/text/text_arena.h"

namespace velmic {

namespace {

size_t padded_to_words(size_t bytes) { return (bytes + 7) & ~size_t{7}; }

}  // namespace

FormattedText::Node* FormattedText::allocate(size_t payload_bytes, size_t size, bool zeroed) {
  static_assert(alignof(Node) <= 8 && sizeof(Node) % alignof(FormattedText) == 0);
  static_assert(std::is_trivially_copyable_v<FormattedText> && std::is_trivially_destructible_v<FormattedText>);
  const size_t bytes = sizeof(Node) + payload_bytes;
  TextArena& arena = text_arena();
  auto* node = static_cast<Node*>(zeroed ? arena.allocate_zeroed(bytes) : arena.allocate(bytes));
  node->size = size;
#ifdef VELMIC_TRACE_SOURCE
  node->made_at = {};
#endif
  return node;
}

FormattedText FormattedText::make_line(std::string_view text) {
  if (text.empty()) return FormattedText(static_cast<uintptr_t>(Kind::Line));
  Node* node = allocate(text.size(), text.size());
  std::memcpy(node + 1, text.data(), text.size());
  return adopt(Kind::Line, node);
}

FormattedText FormattedText::make_line(const Template& tmpl, std::initializer_list<Arg> args) {
  if (!tmpl.split()) return make_line(fmt(tmpl, args));
  size_t size = tmpl.filled_size(args);
  if (size == 0) return FormattedText(static_cast<uintptr_t>(Kind::Line));
  Node* node = allocate(size, size);
  tmpl.fill(reinterpret_cast<char*>(node + 1), args);
  return adopt(Kind::Line, node);
}

FormattedText FormattedText::make_indented(FormattedText child) {
  Node* node = allocate(sizeof(FormattedText), 1);
  new (node + 1) FormattedText(std::move(child));
  return adopt(Kind::Indented, node);
}

FormattedText FormattedText::make_sequence(std::span<const FormattedText> children) {
  if (children.empty()) return FormattedText();
  Node* node = allocate(children.size() * sizeof(FormattedText), children.size());
  std::memcpy(static_cast<void*>(node + 1), children.data(), children.size() * sizeof(FormattedText));
  return adopt(Kind::Sequence, node);
}

FormattedText FormattedText::make_word_lines(std::string_view prefix, size_t lines,
                                             const std::function<size_t(uint8_t* bytes)>& fill) {
  return word_lines_filled(prefix, lines, true, fill);
}

FormattedText FormattedText::word_lines_filled(std::string_view prefix, size_t lines, bool zeroed,
                                               const std::function<size_t(uint8_t* bytes)>& fill) {
  const size_t prefix_room = padded_to_words(prefix.size());
  Node* node = allocate(sizeof(WordsHeader) + prefix_room + 8 * lines, lines, zeroed);
  auto* header = reinterpret_cast<WordsHeader*>(node + 1);
  header->prefix_size = prefix.size();
  header->body_bytes = WordsHeader::UNMEASURED;
  if (!prefix.empty()) std::memcpy(header + 1, prefix.data(), prefix.size());
  node->size = std::min(lines, fill(reinterpret_cast<uint8_t*>(header + 1) + prefix_room));
  return adopt(Kind::WordLines, node);
}

// The words are copied over the room at once, so it need not be zeroed first.
FormattedText FormattedText::make_word_lines(std::string_view prefix, const uint8_t* bytes, size_t lines) {
  return word_lines_filled(prefix, lines, false, [&](uint8_t* out) {
    if (lines != 0) std::memcpy(out, bytes, 8 * lines);
    return lines;
  });
}

WordLines FormattedText::word_lines() const noexcept {
  const Node* n = node();
  if (kind() != Kind::WordLines || n == nullptr) return {};
  auto* header = reinterpret_cast<const WordsHeader*>(n + 1);
  auto* payload = reinterpret_cast<const char*>(header + 1);
  return {std::string_view(payload, header->prefix_size),
          reinterpret_cast<const uint8_t*>(payload + padded_to_words(header->prefix_size)), n->size};
}

size_t FormattedText::word_lines_text_bytes() const noexcept {
  if (kind() != Kind::WordLines || node() == nullptr) return 0;
  // Counted when first asked: a stream renders without it.
  auto* header = reinterpret_cast<WordsHeader*>(node() + 1);
  if (header->body_bytes == WordsHeader::UNMEASURED) header->body_bytes = word_lines_body_bytes(word_lines());
  return header->body_bytes;
}

std::string_view FormattedText::text() const noexcept {
  const Node* n = node();
  if (kind() != Kind::Line || n == nullptr) return {};
  return {reinterpret_cast<const char*>(n + 1), n->size};
}

std::span<const FormattedText> FormattedText::children() const noexcept {
  const Node* n = node();
  if (!has_children() || n == nullptr) return {};
  return {child_array(), n->size};
}

bool FormattedText::operator==(const FormattedText& other) const noexcept {
  if (bits_ == other.bits_) return true;
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::Line:
      return text() == other.text();
    case Kind::BlankLine:
      return true;
    case Kind::WordLines: {
      WordLines mine = word_lines(), theirs = other.word_lines();
      return mine.prefix == theirs.prefix && mine.lines == theirs.lines &&
             std::memcmp(mine.bytes, theirs.bytes, 8 * mine.lines) == 0;
    }
    case Kind::Indented:
    case Kind::Sequence: {
      auto mine = children();
      auto theirs = other.children();
      return std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end());
    }
  }
  return false;
}

#ifdef VELMIC_TRACE_SOURCE
FormattedText line(std::string_view text, SourceLine made_at) {
  return FormattedText::make_line(text).with_made_at(made_at);
}
FormattedText line(const Template& tmpl, std::initializer_list<Arg> args, SourceLine made_at) {
  return FormattedText::make_line(tmpl, args).with_made_at(made_at);
}
#else
FormattedText line(std::string_view text) { return FormattedText::make_line(text); }
FormattedText line(const Template& tmpl, std::initializer_list<Arg> args) {
  return FormattedText::make_line(tmpl, args);
}
#endif
FormattedText blank_line() { return FormattedText::make_blank_line(); }
#ifdef VELMIC_TRACE_SOURCE
FormattedText word_lines(std::string_view prefix, const uint8_t* bytes, size_t lines, SourceLine made_at) {
  return FormattedText::make_word_lines(prefix, bytes, lines).with_made_at(made_at);
}
#else
FormattedText word_lines(std::string_view prefix, const uint8_t* bytes, size_t lines) {
  return FormattedText::make_word_lines(prefix, bytes, lines);
}
#endif
FormattedText indent(FormattedText child) { return FormattedText::make_indented(std::move(child)); }
FormattedText indent(Lines children) { return indent(seq(std::move(children))); }
FormattedText indent(std::initializer_list<FormattedText> children) {
  // One child is indented as it is, as indent(child) would.
  if (children.size() == 1) return indent(*children.begin());
  return indent(seq(children));
}
FormattedText seq(Lines children) { return FormattedText::make_sequence(children); }
FormattedText seq(std::initializer_list<FormattedText> children) {
  return FormattedText::make_sequence(std::span<const FormattedText>(children.begin(), children.size()));
}

bool contains(const Lines& list, const FormattedText& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

#ifdef VELMIC_TRACE_SOURCE

std::string_view SourceTrace::suffix(std::string_view body, SourceLine made_at) {
  scan(body);
  const bool doc_comment = body.starts_with("//!") || (body.starts_with("///") && !body.starts_with("////"));
  if (made_at.file == nullptr || state_ != State::Code || doc_comment) return {};
  suffix_.assign("  // @").append(made_at.file).append(":").append(std::to_string(made_at.line));
  return suffix_;
}

// Follows Rust's lexical rules as far as they decide where literals and
// comments end: escapes in strings, raw strings with their hashes, nested
// block comments, and a quote that opens a character literal rather than
// naming a lifetime.
void SourceTrace::scan(std::string_view body) {
  const size_t n = body.size();
  size_t i = 0;
  while (i < n) {
    const char c = body[i];
    switch (state_) {
      case State::String:
        if (c == '\\') {
          i += 2;
          continue;
        }
        if (c == '"') state_ = State::Code;
        ++i;
        continue;
      case State::RawString:
        ++i;
        if (c == '"' && n - i >= nesting_ &&
            body.substr(i, nesting_).find_first_not_of('#') == std::string_view::npos) {
          state_ = State::Code;
          i += nesting_;
        }
        continue;
      case State::BlockComment:
        if (body.substr(i, 2) == "/*") {
          ++nesting_;
          i += 2;
        } else if (body.substr(i, 2) == "*/") {
          if (--nesting_ == 0) state_ = State::Code;
          i += 2;
        } else {
          ++i;
        }
        continue;
      case State::Code:
        break;
    }
    if (body.substr(i, 2) == "//") return;  // the rest of the line is a comment
    if (body.substr(i, 2) == "/*") {
      state_ = State::BlockComment;
      nesting_ = 1;
      i += 2;
    } else if (c == '"') {
      state_ = State::String;
      ++i;
    } else if (c == 'r' && i + 1 < n && (body[i + 1] == '"' || body[i + 1] == '#')) {
      // r"..." or r#"..."#; r#name is a raw identifier.
      size_t quote = std::min(body.find_first_not_of('#', i + 1), n);
      if (quote < n && body[quote] == '"') {
        state_ = State::RawString;
        nesting_ = quote - i - 1;
        i = quote + 1;
      } else {
        i = quote;
      }
    } else if (c == '\'') {
      // '\n', '\'' and '\u{..}' end at the next quote after the escaped
      // character; 'x' is one character in UTF-8 and a quote; anything else
      // is a lifetime or a label.
      if (i + 1 < n && body[i + 1] == '\\') {
        i = std::min(body.find('\'', i + 3), n - 1) + 1;
      } else {
        const auto lead = static_cast<unsigned char>(i + 1 < n ? body[i + 1] : 0);
        const size_t width = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        i += i + 1 + width < n && body[i + 1 + width] == '\'' ? width + 2 : 1;
      }
    } else {
      ++i;
    }
  }
}

#endif

namespace {

constexpr size_t INDENT_WIDTH = 4;

// The rendered size of a tree, and how much of it is indentation, which the
// output budget leaves aside.
struct Extent {
  size_t bytes = 0;
  size_t indentation = 0;
#ifdef VELMIC_TRACE_SOURCE
  SourceTrace trace;  // meets the lines in the order the renderer does
#endif
};

void measure_word_lines(const FormattedText& text, size_t depth, Extent& extent) {
  WordLines lines = text.word_lines();
  extent.bytes += lines.lines * (INDENT_WIDTH * depth + 1) + text.word_lines_text_bytes();
  extent.indentation += lines.lines * INDENT_WIDTH * depth;
#ifdef VELMIC_TRACE_SOURCE
  std::string body(max_word_line_bytes(lines, 0) + WORD_LINE_SLACK, '\0');
  for (size_t i = 0; i < lines.lines; ++i) {
    size_t size = word_line_body(body.data(), lines, i);
    extent.bytes += extent.trace.suffix(std::string_view(body.data(), size), text.made_at()).size();
  }
#endif
}

void measure(const FormattedText& text, size_t depth, Extent& extent) {
  switch (text.kind()) {
    case FormattedText::Kind::Line:
      extent.bytes += INDENT_WIDTH * depth + text.text().size() + 1;
      extent.indentation += INDENT_WIDTH * depth;
#ifdef VELMIC_TRACE_SOURCE
      extent.bytes += extent.trace.suffix(text.text(), text.made_at()).size();
#endif
      return;
    case FormattedText::Kind::BlankLine:
      extent.bytes += 1;
      return;
    case FormattedText::Kind::WordLines:
      measure_word_lines(text, depth, extent);
      return;
    case FormattedText::Kind::Indented:
      return measure(text.children().front(), depth + 1, extent);
    case FormattedText::Kind::Sequence:
      for (const auto& child : text.children()) measure(child, depth, extent);
      return;
  }
}

Extent extent_of(const FormattedText& text, size_t depth) {
  Extent extent;
  measure(text, depth, extent);
  return extent;
}

// Counts what `text` renders to against the output budget; its size.
size_t spend_rendering(const FormattedText& text, size_t depth) {
  Extent extent = extent_of(text, depth);
  spend_rendered_text(extent.bytes - extent.indentation);
  return extent.bytes;
}

}  // namespace

// Writes the lines of a tree, depth first, through a cursor into a buffer:
// either one sized to hold exactly the whole text, or the buffer of a
// TextStream, which is handed to its sink whenever the next line would make
// the piece longer than the piece size.
class TextRenderer {
 public:
  // Renders into [begin, begin + size), sized by measure.
  TextRenderer(char* begin, size_t size) : begin_(begin), cursor_(begin), limit_(begin + size) {}
  explicit TextRenderer(TextStream& stream) : stream_(&stream) {
#ifdef VELMIC_TRACE_SOURCE
    trace_ = &stream.trace_;
#endif
    begin_ = stream.buffer_.get();
    cursor_ = begin_ + stream.used_;
    indentation_ = stream.indentation_;
    // The piece may already be longer than the piece size: one long line.
    limit_ = begin_ + std::max(std::min(stream.buffer_size_, stream.piece_bytes_), stream.used_);
  }
  ~TextRenderer() {
    if (stream_ == nullptr) return;
    stream_->used_ = static_cast<size_t>(cursor_ - begin_);
    stream_->indentation_ = indentation_;
  }
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // Returns false once the sink has stopped the rendering.
  bool write(const FormattedText& text, size_t depth) {
    switch (text.kind()) {
      case FormattedText::Kind::Line:
        return put_line(depth, text.text(), text.node());
      case FormattedText::Kind::BlankLine:
        return put_line(0, {}, nullptr);
      case FormattedText::Kind::WordLines:
        return put_word_lines(depth, text.word_lines(), text.node());
      case FormattedText::Kind::Indented:
        return write(text.children().front(), depth + 1);
      case FormattedText::Kind::Sequence:
        return write_children(text.children(), depth);
    }
    return true;
  }

  // Hands the last piece over; a stream without lines is a single newline.
  bool finish() {
    if (!stream_->handed_over_ && cursor_ == begin_ && !put_line(0, {}, nullptr)) return false;
    return flush();
  }

  bool flush() { return cursor_ == begin_ || hand_over(); }

 private:
  // Most children are lines: written here, without a call of their own.
  bool write_children(std::span<const FormattedText> children, size_t depth) {
    for (const FormattedText& child : children) {
      const FormattedText::Node* node = child.node();
      bool going = child.kind() == FormattedText::Kind::Line && node != nullptr
                       ? put_line(depth, line_text(node), node)
                       : write(child, depth);
      if (!going) return false;
    }
    return true;
  }

  static std::string_view line_text(const FormattedText::Node* node) {
    return {reinterpret_cast<const char*>(node + 1), node->size};
  }

  // Called once for every line of the output, so kept out of a call. `node`
  // is the Line's, if it has one.
  [[gnu::always_inline]] bool put_line(size_t depth, std::string_view body,
                                       [[maybe_unused]] const FormattedText::Node* node) {
#ifdef VELMIC_TRACE_SOURCE
    const std::string_view trace = trace_->suffix(body, node ? node->made_at : SourceLine());
#else
    constexpr std::string_view trace;
#endif
    size_t indent = INDENT_WIDTH * depth;
    size_t need = indent + body.size() + trace.size() + 1;
    if (static_cast<size_t>(limit_ - cursor_) < need && !make_room(need)) return false;
    char* out = cursor_;
    // Indentation comes in whole levels of four spaces. With room to spare,
    // it is one fixed-size copy whose surplus the body overwrites.
    static constexpr char SPACES[] = "                                ";
    constexpr size_t SPACES_SIZE = sizeof SPACES - 1;
    if (indent <= SPACES_SIZE && static_cast<size_t>(limit_ - out) >= need + SPACES_SIZE) {
      std::memcpy(out, SPACES, SPACES_SIZE);
      out += indent;
    } else {
      for (size_t level = 0; level < depth; ++level) {
        std::memcpy(out, SPACES, INDENT_WIDTH);
        out += INDENT_WIDTH;
      }
    }
    // An empty body may have no data pointer at all, which memcpy must not get.
    if (!body.empty()) std::memcpy(out, body.data(), body.size());
    out += body.size();
#ifdef VELMIC_TRACE_SOURCE
    if (!trace.empty()) {
      std::memcpy(out, trace.data(), trace.size());
      out += trace.size();
    }
#endif
    *out++ = '\n';
    cursor_ = out;
    indentation_ += indent;
    return true;
  }

  // The lines of a word array: as many at a time as fit the room left,
  // rendered in place; a line that does not fit goes through put_line,
  // which makes room for it.
  bool put_word_lines(size_t depth, const WordLines& lines, const FormattedText::Node* node) {
    std::string body;
    const size_t line_bytes = max_word_line_bytes(lines, depth);
    for (size_t i = 0; i < lines.lines;) {
      size_t room = static_cast<size_t>(limit_ - cursor_);
      size_t fit = room > WORD_LINE_SLACK ? (room - WORD_LINE_SLACK) / line_bytes : 0;
#ifdef VELMIC_TRACE_SOURCE
      fit = 0;  // each line gets its note
#endif
      if (fit == 0) {
        if (body.empty()) body.resize(max_word_line_bytes(lines, 0) + WORD_LINE_SLACK);
        size_t size = word_line_body(body.data(), lines, i);
        if (!put_line(depth, std::string_view(body.data(), size), node)) return false;
        ++i;
        continue;
      }
      size_t end = std::min(lines.lines, i + fit);
      cursor_ = render_word_lines(cursor_, lines, i, end, depth);
      indentation_ += (end - i) * INDENT_WIDTH * depth;
      i = end;
    }
    return true;
  }

  bool make_room(size_t need) {
    // A buffer sized for the whole text always has room.
    if (stream_ == nullptr) std::abort();
    const size_t piece_bytes = stream_->piece_bytes_;
    size_t used = static_cast<size_t>(cursor_ - begin_);
    if (used + need <= piece_bytes) {
      // The first line of the stream: the buffer takes the whole piece size
      // at once.
      stream_->reserve(std::max(piece_bytes, used + need), used);
      set_buffer(used, stream_->buffer_size_);
      return true;
    }
    if (used > 0 && !hand_over()) return false;
    // A line longer than a whole piece gets a piece of its own.
    if (stream_->buffer_size_ < need) stream_->reserve(need, 0);
    set_buffer(0, std::max(std::min(stream_->buffer_size_, piece_bytes), need));
    return true;
  }

  bool hand_over() {
    spend_rendered_text(static_cast<size_t>(cursor_ - begin_) - indentation_);
    stream_->handed_over_ = true;
    bool going = stream_->sink_(std::string_view(begin_, static_cast<size_t>(cursor_ - begin_)));
    cursor_ = begin_;
    indentation_ = 0;
    if (!going) stream_->stopped_ = true;
    return going;
  }

  void set_buffer(size_t used, size_t room) {
    begin_ = stream_->buffer_.get();
    cursor_ = begin_ + used;
    limit_ = begin_ + room;
  }

  TextStream* stream_ = nullptr;
  char* begin_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  size_t indentation_ = 0;  // bytes of it in the lines after begin_
#ifdef VELMIC_TRACE_SOURCE
  SourceTrace own_trace_;
  SourceTrace* trace_ = &own_trace_;  // or the stream's
#endif
};

TextStream::TextStream(size_t piece_bytes, TextSink sink)
    : sink_(std::move(sink)), piece_bytes_(std::max<size_t>(piece_bytes, 1)) {}

// Left uninitialised: only the bytes rendered into it are ever read, so a
// stream that renders little touches few of its pages.
void TextStream::reserve(size_t size, size_t keep) {
  auto grown = std::make_unique_for_overwrite<char[]>(size);
  if (keep != 0) std::memcpy(grown.get(), buffer_.get(), keep);
  buffer_ = std::move(grown);
  buffer_size_ = size;
}

bool TextStream::write(const FormattedText& text) { return !stopped_ && TextRenderer(*this).write(text, 0); }

bool TextStream::finish() { return !stopped_ && TextRenderer(*this).finish(); }

bool TextStream::flush() { return !stopped_ && TextRenderer(*this).flush(); }

size_t rendered_size(const FormattedText& text, size_t depth) { return extent_of(text, depth).bytes; }

// The output is sized first, so it is allocated once and never copied.
void render_into(std::string& out, const FormattedText& text, size_t depth) {
  size_t at = out.size();
  size_t size = spend_rendering(text, depth);
  out.resize(at + size);
  TextRenderer(out.data() + at, size).write(text, depth);
}

std::vector<std::string> to_lines(const FormattedText& text, size_t depth) {
  std::string rendered;
  render_into(rendered, text, depth);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < rendered.size()) {
    size_t end = rendered.find('\n', start);
    lines.push_back(rendered.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string stringify(const FormattedText& text) {
  std::string out;
  render_into(out, text, 0);
  // Lines are joined by newlines with one more at the end; a tree with no
  // lines at all still renders as a single newline.
  if (out.empty()) out.push_back('\n');
  return out;
}

bool render_pieces(const FormattedText& text, size_t piece_bytes, const TextSink& sink) {
  TextStream stream(piece_bytes, sink);
  return stream.write(text) && stream.finish();
}

void PrintTo(const FormattedText& text, std::ostream* os) { *os << '\n' << stringify(text); }

}  // namespace velmic
