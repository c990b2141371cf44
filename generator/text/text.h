// The text model: generated code is a tree of lines in which indentation is
// structure. Generators never write leading spaces; they wrap children in
// `indent(...)` and the renderer turns depth into four spaces per level.
//
// A FormattedText is a value: copies compare equal and never change each
// other. Trees are immutable once built, so a copy shares the nodes of the
// original instead of duplicating them; generators put the same subtree into
// several places, and building `seq({a, b})` from a braced list copies its
// elements. A node is one block: a Line holds its text inline, a Sequence its
// children's handles. An empty Sequence, a BlankLine and an empty Line need
// no node at all. Nodes are carved from large chunks, each returned to the
// system once every node in it is gone.
//
// Not thread-safe: nodes and chunks are counted without atomics, so a tree
// and its copies belong to the thread that built them.
//
// Under the thread's OutputBudget (generator/text/output_budget.h), the memory
// that nodes hold counts while they hold it, and rendering counts the bytes
// it makes, indentation aside, before handing them on; either raises once
// past the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/text/template.h"

namespace velmic {

class FormattedText {
 public:
  enum class Kind : uintptr_t { Indented = 0, Sequence = 1, Line = 2, BlankLine = 3 };

  // An empty Sequence.
  FormattedText() noexcept = default;
  FormattedText(const FormattedText& other) noexcept : bits_(other.bits_) { retain(); }
  FormattedText(FormattedText&& other) noexcept : bits_(other.bits_) { other.bits_ = EMPTY; }
  FormattedText& operator=(const FormattedText& other) noexcept {
    FormattedText copy(other);
    swap(copy);
    return *this;
  }
  FormattedText& operator=(FormattedText&& other) noexcept {
    FormattedText moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~FormattedText() { release(); }

  static FormattedText make_line(std::string_view text);
  static FormattedText make_line(const Template& tmpl, std::initializer_list<Arg> args);
  static FormattedText make_blank_line() noexcept { return FormattedText(static_cast<uintptr_t>(Kind::BlankLine)); }
  static FormattedText make_indented(FormattedText child);
  static FormattedText make_sequence(std::vector<FormattedText> children);
  static FormattedText make_sequence(std::span<const FormattedText> children);

  Kind kind() const noexcept { return static_cast<Kind>(bits_ & KIND_MASK); }
  // The text of a Line; empty for the other kinds.
  std::string_view text() const noexcept;
  // The children of a Sequence, or the single child of an Indented.
  std::span<const FormattedText> children() const noexcept;

  bool operator==(const FormattedText& other) const noexcept;

  void swap(FormattedText& other) noexcept { std::swap(bits_, other.bits_); }

 private:
  // One allocation: this header, then the text bytes of a Line or the
  // handles of the children of a Sequence or an Indented.
  struct Node {
    uint32_t refs;
    uint32_t size;  // text length, or number of children
  };
  // A handle is a node pointer with the kind in its two low bits (nodes are
  // aligned to 8 bytes); a null pointer stands for the empty Sequence, the
  // BlankLine and the empty Line.
  static constexpr uintptr_t KIND_MASK = 3;
  static constexpr uintptr_t EMPTY = static_cast<uintptr_t>(Kind::Sequence);

  explicit FormattedText(uintptr_t bits) noexcept : bits_(bits) {}
  static FormattedText adopt(Kind kind, Node* node) noexcept {
    return FormattedText(reinterpret_cast<uintptr_t>(node) | static_cast<uintptr_t>(kind));
  }
  static Node* allocate(size_t payload_bytes, size_t size);

  Node* node() const noexcept { return reinterpret_cast<Node*>(bits_ & ~KIND_MASK); }
  const FormattedText* child_array() const noexcept { return reinterpret_cast<const FormattedText*>(node() + 1); }
  void retain() const noexcept {
    if (Node* n = node()) ++n->refs;
  }
  void release() noexcept {
    Node* n = node();
    if (n != nullptr && --n->refs == 0) destroy();
  }
  void destroy() noexcept;

  friend class TextRenderer;

  uintptr_t bits_ = EMPTY;
};

using Lines = std::vector<FormattedText>;

FormattedText line(std::string_view text);
// A Line of the filled template: the same as line(fmt(tmpl, args)), filled
// straight into the line.
FormattedText line(const Template& tmpl, std::initializer_list<Arg> args);
template <class Text>
requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_array_v<Text>) FormattedText
    line(const Text& tmpl, std::initializer_list<Arg> args) {
  return line(Template::parse(std::string_view(tmpl)), args);
}
FormattedText blank_line();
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
// The same for a tree that is no longer needed: its nodes are freed as soon
// as they are written (unless another copy still holds them), so a large tree
// and its text need not both be held whole at once.
std::string stringify(FormattedText&& text);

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
  // The same for a tree that is no longer needed: its nodes are freed as
  // soon as they are written, unless another copy still holds them.
  bool write(FormattedText&& text);
  // Hands over the last piece. As with stringify, a text without any line
  // is a single newline. False when the sink has stopped the stream.
  bool finish();

 private:
  friend class TextRenderer;
  TextSink sink_;
  size_t piece_bytes_;
  std::string buffer_;
  size_t used_ = 0;         // bytes of the current piece in the buffer
  size_t indentation_ = 0;  // bytes of indentation in them
  bool handed_over_ = false;
  bool stopped_ = false;
};

// The text of `stringify(text)` through a TextStream.
bool render_pieces(const FormattedText& text, size_t piece_bytes, const TextSink& sink);
// The same for a tree that is no longer needed.
bool render_pieces(FormattedText&& text, size_t piece_bytes, const TextSink& sink);

// Shows the rendered text in test failure messages.
void PrintTo(const FormattedText& text, std::ostream* os);

}  // namespace velmic
