// The text model: generated code is a tree of lines in which indentation is
// structure. Generators never write leading spaces; they wrap children in
// `indent(...)` and the renderer turns depth into four spaces per level.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmic {

class FormattedText {
 public:
  enum class Kind { Indented, Sequence, Line, BlankLine };

  FormattedText() : kind_(Kind::Sequence) {}  // an empty Sequence

  static FormattedText make_line(std::string text);
  static FormattedText make_blank_line();
  static FormattedText make_indented(FormattedText child);
  static FormattedText make_sequence(std::vector<FormattedText> children);

  Kind kind() const { return kind_; }
  // The text of a Line.
  const std::string& text() const { return text_; }
  // The children of a Sequence, or the single child of an Indented.
  const std::vector<FormattedText>& children() const { return children_; }
  std::vector<FormattedText>& children() { return children_; }

  bool operator==(const FormattedText& other) const = default;

 private:
  Kind kind_;
  std::string text_;
  std::vector<FormattedText> children_;
};

using Lines = std::vector<FormattedText>;

FormattedText line(std::string text);
FormattedText blank_line();
FormattedText indent(FormattedText child);
FormattedText indent(Lines children);
FormattedText seq(Lines children);

// Whether `list` holds an element equal to `item`.
bool contains(const Lines& list, const FormattedText& item);

// The rendered physical lines, without newline characters.
std::vector<std::string> to_lines(const FormattedText& text, size_t depth);
// Renders `text` at `depth`, appending every line and its newline to `out`.
void render_into(std::string& out, const FormattedText& text, size_t depth);
// The whole text: lines joined by "\n", with one "\n" after the last.
std::string stringify(const FormattedText& text);

}  // namespace velmic
