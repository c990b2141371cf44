// The text model: generated code is a tree of lines in which indentation is
// structure. Generators never write leading spaces; they wrap children in
// `indent(...)` and the renderer turns depth into four spaces per level.
//
// A FormattedText is a handle to an immutable tree: copies compare equal and
// never change each other, and a copy shares the nodes of the original
// instead of duplicating them; generators put the same subtree into several
// places, and building `seq({a, b})` from a braced list copies its elements.
// A node is one block: a Line holds its text inline, a Sequence its
// children's handles. An empty Sequence, a BlankLine and an empty Line need
// no node at all.
//
// Nodes are carved from the text arena in force on the thread that makes
// them (generator/text/text_arena.h) and last exactly as long as it: a tree
// is valid while the work it was made for lasts (a part of a module, a run),
// and may be read on any thread meanwhile.
//
// The memory of an arena counts against the OutputBudget in force where it
// was made (generator/text/output_budget.h), and rendering counts the bytes
// it makes, indentation aside, before handing them on; either raises once
// past the limit.
//
// Built with VELMIC_TRACE_SOURCE (a developer build; see docs/developing.md), every
// Line also records the velmic source file and line of the `line(...)` call
// that made it, and rendering appends it to the line as a comment. Normal
// builds keep neither the record nor the argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/text/template.h"
#include "generator/text/word_lines.h"

namespace velmic {

#ifdef VELMIC_TRACE_SOURCE
// Where a Line was made. The build maps the source directory out of
// __builtin_FILE(), so `file` is relative to it: "generator/emit/enum.cpp".
struct SourceLine {
  const char* file = nullptr;  // none for lines not made by `line(...)`
  uint32_t line = 0;
};
// The caller's position, as a last parameter with its default and as the
// argument passing it on.
#define VELMIC_SOURCE_LINE_PARAMETER , SourceLine made_at = {__builtin_FILE(), __builtin_LINE()}
#define VELMIC_SOURCE_LINE_ARGUMENT , made_at
#else
#define VELMIC_SOURCE_LINE_PARAMETER
#define VELMIC_SOURCE_LINE_ARGUMENT
#endif

class FormattedText {
 public:
  // WordLines: the lines of a word array, kept as the array's bytes and made
  // when rendered (generator/text/word_lines.h).
  enum class Kind : uintptr_t { Indented = 0, Sequence = 1, Line = 2, BlankLine = 3, WordLines = 4 };

  // An empty Sequence.
  FormattedText() noexcept = default;

  static FormattedText make_line(std::string_view text);
  static FormattedText make_line(const Template& tmpl, std::initializer_list<Arg> args);
  static FormattedText make_blank_line() noexcept { return FormattedText(static_cast<uintptr_t>(Kind::BlankLine)); }
  static FormattedText make_indented(FormattedText child);
  static FormattedText make_sequence(std::span<const FormattedText> children);
  // The lines of a word array of `lines` words, `prefix` and `bytes` copied.
  static FormattedText make_word_lines(std::string_view prefix, const uint8_t* bytes, size_t lines);
  // The same for at most `lines` words that `fill` writes in place: it gets
  // room for them, zeroed, and returns how many it wrote. So a message can
  // be built straight into the text that prints it.
  static FormattedText make_word_lines(std::string_view prefix, size_t lines,
                                       const std::function<size_t(uint8_t* bytes)>& fill);

  Kind kind() const noexcept { return static_cast<Kind>(bits_ & KIND_MASK); }
  // The text of a Line; empty for the other kinds.
  std::string_view text() const noexcept;
  // The children of a Sequence, or the single child of an Indented.
  std::span<const FormattedText> children() const noexcept;
  // The lines of a WordLines; none for the other kinds.
  WordLines word_lines() const noexcept;
  // The bytes of those lines without indentation and newlines.
  size_t word_lines_text_bytes() const noexcept;

  // Compares the texts; where lines were made does not count.
  bool operator==(const FormattedText& other) const noexcept;

#ifdef VELMIC_TRACE_SOURCE
  // Where a Line was made; nothing for the other kinds and empty lines.
  SourceLine made_at() const noexcept { return has_text() && node() ? node()->made_at : SourceLine(); }
  // Records where a Line was made, on a Line just made: no copy of it
  // exists yet to change.
  FormattedText with_made_at(SourceLine where) && noexcept {
    if (has_text() && node()) node()->made_at = where;
    return *this;
  }
#endif

 private:
  // One block of an arena: this header, then the text bytes of a Line, the
  // handles of the children of a Sequence or an Indented, or a WordsHeader
  // and the prefix (padded to whole words) and bytes of a WordLines (whose
  // size is its line count).
  struct Node {
    uint64_t size;  // text length, or number of children
#ifdef VELMIC_TRACE_SOURCE
    SourceLine made_at;
#endif
  };
  struct WordsHeader {
    uint64_t body_bytes;  // of all lines, without indentation and newlines
    static constexpr uint64_t UNMEASURED = UINT64_MAX;
    uint64_t prefix_size;
  };
  // A handle is a node pointer with the kind in its three low bits (nodes
  // are aligned to 8 bytes); a null pointer stands for the empty Sequence,
  // the BlankLine and the empty Line.
  static constexpr uintptr_t KIND_MASK = 7;
  static constexpr uintptr_t EMPTY = static_cast<uintptr_t>(Kind::Sequence);

  explicit FormattedText(uintptr_t bits) noexcept : bits_(bits) {}
  static FormattedText adopt(Kind kind, Node* node) noexcept {
    return FormattedText(reinterpret_cast<uintptr_t>(node) | static_cast<uintptr_t>(kind));
  }
  static Node* allocate(size_t payload_bytes, size_t size, bool zeroed = false);
  // A word array's node whose room `fill` writes, zeroed first when `zeroed`.
  static FormattedText word_lines_filled(std::string_view prefix, size_t lines, bool zeroed,
                                         const std::function<size_t(uint8_t* bytes)>& fill);

  Node* node() const noexcept { return reinterpret_cast<Node*>(bits_ & ~KIND_MASK); }
  // Kinds whose lines are text of their own rather than children.
  bool has_text() const noexcept { return kind() == Kind::Line || kind() == Kind::WordLines; }
  bool has_children() const noexcept { return kind() == Kind::Sequence || kind() == Kind::Indented; }
  const FormattedText* child_array() const noexcept { return reinterpret_cast<const FormattedText*>(node() + 1); }
  friend class TextRenderer;

  uintptr_t bits_ = EMPTY;
};

using Lines = std::vector<FormattedText>;

FormattedText line(std::string_view text VELMIC_SOURCE_LINE_PARAMETER);
// A Line of the filled template: the same as line(fmt(tmpl, args)), filled
// straight into the line.
FormattedText line(const Template& tmpl, std::initializer_list<Arg> args VELMIC_SOURCE_LINE_PARAMETER);
template <class Text>
requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_array_v<Text>) FormattedText
    line(const Text& tmpl, std::initializer_list<Arg> args VELMIC_SOURCE_LINE_PARAMETER) {
  return line(Template::parse(std::string_view(tmpl)), args VELMIC_SOURCE_LINE_ARGUMENT);
}
FormattedText blank_line();
// The lines of a word array: see FormattedText::make_word_lines.
FormattedText word_lines(std::string_view prefix, const uint8_t* bytes, size_t lines VELMIC_SOURCE_LINE_PARAMETER);
FormattedText indent(FormattedText child);
FormattedText indent(Lines children);
FormattedText indent(std::initializer_list<FormattedText> children);
FormattedText seq(Lines children);
// The same from a braced list, without a vector in between.
FormattedText seq(std::initializer_list<FormattedText> children);

// Whether `list` holds an element equal to `item`.
bool contains(const Lines& list, const FormattedText& item);

// The rendered physical lines, without newline characters.
std::vector<std::string> to_lines(const FormattedText& text, size_t depth);
// The number of bytes `render_into` appends for `text` at `depth`.
size_t rendered_size(const FormattedText& text, size_t depth);
// Renders `text` at `depth`, appending every line and its newline to `out`.
void render_into(std::string& out, const FormattedText& text, size_t depth);
// The whole text: lines joined by "\n", with one "\n" after the last.
std::string stringify(const FormattedText& text);

#ifdef VELMIC_TRACE_SOURCE
// Follows the rendered lines in order, to write where each was made at its
// end as "  // @generator/emit/enum.cpp:42". A line gets nothing when it has
// no location (blank and empty lines), is a doc comment (the note would join
// the documentation), or ends inside a string literal or block comment; so
// it reads Rust's literals and comments, which may run on into later lines.
class SourceTrace {
 public:
  // What to append to `body`, the next line; valid until the next call.
  std::string_view suffix(std::string_view body, SourceLine made_at);

 private:
  enum class State : uint8_t { Code, String, RawString, BlockComment };
  void scan(std::string_view body);

  State state_ = State::Code;
  size_t nesting_ = 0;  // the hashes of a raw string, the depth of a comment
  std::string suffix_;
};
#endif

// Receives text piece by piece; returns false to stop the rendering.
using TextSink = std::function<bool(std::string_view piece)>;

// Renders trees one after another as one text, and hands it to a sink in
// consecutive pieces of whole lines as soon as each piece is full: each
// about `piece_bytes` long, the last one shorter, and a line longer than
// that in a piece of its own. One buffer serves every piece, so a large
// text is never held whole.
class TextStream {
 public:
  TextStream(size_t piece_bytes, TextSink sink);
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  // Appends the lines of `text`; false once the sink has stopped the stream.
  bool write(const FormattedText& text);
  // Hands over the last piece. As with stringify, a text without any line
  // is a single newline. False when the sink has stopped the stream.
  bool finish();
  // Hands over the lines written so far, if any, leaving the stream open for
  // more: a text without any line stays empty. False when the sink has
  // stopped the stream.
  bool flush();

 private:
  friend class TextRenderer;
  // A buffer of `size` bytes, the first `keep` of the old one kept.
  void reserve(size_t size, size_t keep);

  TextSink sink_;
  size_t piece_bytes_;
  std::unique_ptr<char[]> buffer_;
  size_t buffer_size_ = 0;
  size_t used_ = 0;         // bytes of the current piece in the buffer
  size_t indentation_ = 0;  // bytes of indentation in them
  bool handed_over_ = false;
  bool stopped_ = false;
#ifdef VELMIC_TRACE_SOURCE
  SourceTrace trace_;  // goes on from one write to the next
#endif
};

// The text of `stringify(text)` through a TextStream.
bool render_pieces(const FormattedText& text, size_t piece_bytes, const TextSink& sink);

// Shows the rendered text in test failure messages.
void PrintTo(const FormattedText& text, std::ostream* os);

}  // namespace velmic
