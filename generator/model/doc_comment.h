// The schema's doc comments (the compiler's sourceInfo) as Rust `///`
// comments that rustdoc, rustc and clippy accept whatever the comment says,
// and that read as the author wrote them.
//
// A comment is cut into blocks at blank lines and where its layout changes.
// Paragraphs of prose are Markdown prose, with code spans kept and every
// other character that could begin Markdown syntax escaped (doc_markdown.h);
// lines that begin with a list marker are list items, continued by the lines
// indented under them; and what the author laid out by hand (lines indented
// deeper than the comment's margin, the author's own fences, quotes, table
// rows, headings, rules) goes verbatim into a fenced `text` block whose fence
// is longer than any run of backticks inside, so nothing in it is read as
// Rust, HTML, a link or a doctest, and its line breaks and indentation stay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/request/id_map.h"
#include "generator/request/schema.h"
#include "generator/request/thread_reader.h"
#include "generator/text/text.h"

namespace velmic {

// The comment's lines, cleaned for Rust: decoded as UTF-8 (each invalid
// sequence becomes U+FFFD), split at line feeds, trailing blanks and carriage
// returns cut, tabs expanded to the next multiple of four columns, C0
// controls, DEL and the bidi controls (U+202A-U+202E, U+2066-U+2069), which
// rustc refuses in comments, replaced by U+FFFD, and leading and trailing
// empty lines dropped.
std::vector<std::string> doc_comment_lines(std::string_view comment);

// The `///` block of a comment, one line each, to stand before an item at its
// indentation; an empty Sequence when the comment has nothing to show.
FormattedText doc_comment_block(std::string_view comment);

// A comment's `///` block, or nothing: no comment, a comment that shows
// nothing, or doc comments not asked for.
using DocBlock = std::optional<FormattedText>;

// Appends `doc` when there is one.
inline void push_doc(Lines& list, const DocBlock& doc) {
  if (doc) list.push_back(*doc);
}

// Appends `doc`, then `item`; `doc` only when `item` shows something: an
// accessor that is not generated gets no comment either.
inline void push_documented(Lines& list, const DocBlock& doc, FormattedText item) {
  if (doc && !(item.kind() == FormattedText::Kind::Sequence && item.children().empty())) list.push_back(*doc);
  list.push_back(std::move(item));
}

// The comments of one request, looked up by node id; built once per run, and
// empty unless doc comments were asked for.
class DocComments {
 public:
  DocComments() = default;
  // Takes the entries of the request's source info whose id names a node
  // (`is_node`); of two entries for one node, the later counts.
  DocComments(CodeGeneratorRequest::Reader request, const std::function<bool(uint64_t)>& is_node);

  // The block of the node's own comment, read through `reader` when it is
  // set (a thread's own reader of the same request).
  DocBlock node(uint64_t id, const ThreadReader* reader) const;
  // The block of the comment on the node's member `index` (a field, an
  // enumerant or a method, in the order of the node's list); empty when the
  // index is out of range.
  DocBlock member(uint64_t id, size_t index, const ThreadReader* reader) const;

 private:
  Node::SourceInfo::Reader info(uint32_t index, const ThreadReader* reader) const;

  capnp::List<Node::SourceInfo>::Reader list_;
  // Each node's entry in the list.
  IdMap<uint32_t> infos_;
};

}  // namespace velmic
