// Request-wide, read-only state of one generation run: the node table, the
// lexical parent of every node and each node's Rust path. Built once; a
// thread that reads through a ThreadReader of its own uses a view of it
// that shares the tables and reads through that reader (reading_through).
#pragma once

#include <capnp/message.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generator/error.h"
#include "generator/model/doc_comment.h"
#include "generator/model/scope_paths.h"
#include "generator/request/id_map.h"
#include "generator/request/schema.h"
#include "generator/request/thread_reader.h"

namespace velmic {

class CodeGenerationCommand;

// A node of the request and its place in the request's list of nodes, by
// which a view with a ThreadReader of its own finds it there.
struct NodeEntry {
  NodeEntry() = default;
  NodeEntry(Node::Reader reader, uint32_t index = NOT_LISTED) : reader(reader), index(index) {}
  Node::Reader reader;
  uint32_t index = NOT_LISTED;
};

class GeneratorContext {
  // Everything but the reader: shared by the views of one context
  // (reading_through), copied with it.
  struct Tables {
    CodeGeneratorRequest::Reader request;
    RequestName request_name;
    IdMap<NodeEntry> node_map;
    ScopePaths scope_paths;
    IdMap<ScopePaths::Index> node_scopes;
    IdMap<uint64_t> node_parents;
    std::string runtime_root = "::capnp";
    DocComments doc_comments;
    RequestKey key = nullptr;
  };
  std::shared_ptr<Tables> tables_ = std::make_shared<Tables>();
  // The thread's own reader of the request, or null for the shared one.
  const ThreadReader* reader_ = nullptr;

 public:
  // Builds the context for a request read by `command`; raises on error.
  static GeneratorContext new_from_code_generation_command(const CodeGenerationCommand& command,
                                                           capnp::MessageReader& message,
                                                           RequestName request_name = {});
  // An empty context, of no request.
  GeneratorContext() = default;
  // A copy has tables of its own.
  GeneratorContext(const GeneratorContext& other);
  GeneratorContext(GeneratorContext&&) = default;
  GeneratorContext& operator=(const GeneratorContext&) = delete;

  // This context for a thread that reads the request through `reader`, its
  // own reader over the same words: the tables are shared, and the nodes and
  // comments it finds are read through `reader`, used on that thread alone.
  // A reader of other words, or one whose message did not read, is not used.
  GeneratorContext reading_through(const ThreadReader& reader) const;

  CodeGeneratorRequest::Reader& request = tables_->request;
  // What the errors about the request call it.
  RequestName& request_name = tables_->request_name;
  IdMap<NodeEntry>& node_map = tables_->node_map;
  // The Rust path of each node's generated item, the crate root first; the
  // paths share their prefixes, so nesting does not repeat names.
  ScopePaths& scope_paths = tables_->scope_paths;
  IdMap<ScopePaths::Index>& node_scopes = tables_->node_scopes;
  // Lexical parent of each node; 0 means none.
  IdMap<uint64_t>& node_parents = tables_->node_parents;
  std::string& runtime_root = tables_->runtime_root;
  // The schema's comments, when the command asks for them; empty otherwise.
  // Read them through doc_comment and member_doc_comment.
  DocComments& doc_comments = tables_->doc_comments;

  // The node with `id`; raises "node not found: {id}" when the request lacks it.
  Node::Reader node(uint64_t id) const;
  // The node with `id`, or nothing when the request lacks it.
  std::optional<Node::Reader> find_node(uint64_t id) const;
  // The node at `index` of the request's list of nodes.
  Node::Reader listed_node(uint32_t index) const;
  // The block of the node's own comment, and of its member `index`'s (see
  // DocComments).
  DocBlock doc_comment(uint64_t id) const { return doc_comments.node(id, reader_); }
  DocBlock member_doc_comment(uint64_t id, size_t index) const { return doc_comments.member(id, index, reader_); }
  // Whether the node has a Rust path.
  bool has_scope(uint64_t id) const { return node_scopes.count(id) != 0; }
  // The node's path; raises "node not found: {id}" when it has none.
  ScopePaths::Index scope_of(uint64_t id) const;
  // The node's path with "::" between its segments, made on each call.
  std::string qualified_module(uint64_t id) const { return scope_paths.joined(scope_of(id)); }
  // The last segment of the node's path, its item's own name.
  const std::string& last_name(uint64_t id) const { return scope_paths.last(scope_of(id)); }
  // The segments of the node's path, outermost first.
  std::vector<std::string_view> scope_segments(uint64_t id) const { return scope_paths.segments(scope_of(id)); }

 private:
  GeneratorContext(std::shared_ptr<Tables> tables, const ThreadReader* reader);
  Node::Reader read(const NodeEntry& entry) const;
};

}  // namespace velmic
