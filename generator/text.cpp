/*
 * Builds trees of output lines and turns them into text. The short free functions wrap the
 * factories, and render_into walks the finished tree; to_lines and stringify both work from what
 * it writes. Indentation is not stored in a line but counted on the way down, so one subtree can
 * be placed at any depth.
 */
#include "generator/text.h"

#include <algorithm>
#include <utility>

namespace velmic {

FormattedText FormattedText::make_line(std::string text) {
  FormattedText t;
  t.kind_ = Kind::Line;
  t.text_ = std::move(text);
  return t;
}

FormattedText FormattedText::make_blank_line() {
  FormattedText t;
  t.kind_ = Kind::BlankLine;
  return t;
}

FormattedText FormattedText::make_indented(FormattedText child) {
  FormattedText t;
  t.kind_ = Kind::Indented;
  t.children_.push_back(std::move(child));
  return t;
}

FormattedText FormattedText::make_sequence(std::vector<FormattedText> children) {
  FormattedText t;
  // The kind is not set here: this relies on a new FormattedText starting out as a Sequence.
  t.children_ = std::move(children);
  return t;
}

FormattedText line(std::string text) { return FormattedText::make_line(std::move(text)); }
FormattedText blank_line() { return FormattedText::make_blank_line(); }
FormattedText indent(FormattedText child) { return FormattedText::make_indented(std::move(child)); }
// An indented node holds a single child, so the list is wrapped in a sequence first.
FormattedText indent(Lines children) { return indent(seq(std::move(children))); }
FormattedText seq(Lines children) { return FormattedText::make_sequence(std::move(children)); }

bool contains(const Lines& list, const FormattedText& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void render_into(std::string& out, const FormattedText& text, size_t depth) {
  switch (text.kind()) {
    case FormattedText::Kind::Line:
      // Two nested indents from depth 0 give 8 spaces. Only the start of the text is indented: a
      // newline inside it begins a line at column 0.
      out.append(4 * depth, ' ');
      out += text.text();
      out += '\n';
      return;
    case FormattedText::Kind::BlankLine:
      // No indentation is written, so blank lines carry no trailing spaces.
      out += '\n';
      return;
    case FormattedText::Kind::Indented:
      // front() needs a child; make_indented always stores one.
      render_into(out, text.children().front(), depth + 1);
      return;
    case FormattedText::Kind::Sequence:
      for (const auto& child : text.children()) render_into(out, child, depth);
      return;
  }
}

std::vector<std::string> to_lines(const FormattedText& text, size_t depth) {
  std::string rendered;
  render_into(rendered, text, depth);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < rendered.size()) {
    // Each rendered line ends in a newline, so the search always succeeds: "a\n\n" gives "a" and
    // an empty string.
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

}  // namespace velmic
