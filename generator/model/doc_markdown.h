// The Markdown of a doc comment's text: prose that shows exactly what its
// author wrote, and fences that nothing inside can close.
//
// In prose, code spans stay code spans, web addresses become autolinks, and
// every other character that could begin Markdown syntax where it stands is
// escaped, so that nothing becomes a heading, emphasis, HTML, a link, a quote,
// a table, a rule or a list by accident.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmic {

// Appends the Markdown of one run of prose: a paragraph, or the text of a
// list item. `lines` have no leading or trailing blanks and no controls, and
// none is empty. Each line of the result ends with a line feed; the first
// starts with `first_prefix`, the others with `prefix` (a list item's marker
// and the indentation under it). A code span is never broken across lines:
// the lines it runs over become one, since a line that begins inside a code
// span could begin a Markdown block there.
void append_prose_markdown(std::string& out, std::span<const std::string_view> lines, std::string_view first_prefix,
                           std::string_view prefix);

// A fence of backticks longer than every run of backticks in `lines`, and
// at least three long: no line can close it early.
std::string fence_for(std::span<const std::string_view> lines);

}  // namespace velmic
