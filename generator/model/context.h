// Request-wide, read-only state of one generation run: the node table, the
// lexical parent of every node and each node's Rust path. Built once and
// shared by every thread of the run: a thread that reads through a
// ThreadReader of its own gets its nodes from there.
#pragma once

#include <capnp/message.h>

#include <cstdint>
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
// which a thread with a ThreadReader of its own finds it there.
struct NodeEntry {
  NodeEntry() = default;
  NodeEntry(Node::Reader reader, uint32_t index = NOT_LISTED) : reader(reader), index(index) {}
  Node::Reader reader;
  uint32_t index = NOT_LISTED;
};

class GeneratorContext {
 public:
  // Builds the context for a request read by `command`; raises on error.
  static GeneratorContext new_from_code_generation_command(const CodeGenerationCommand& command,
                                                           capnp::MessageReader& message,
                                                           RequestName request_name = {});

  CodeGeneratorRequest::Reader request;
  // What the errors about the request call it.
  RequestName request_name;
  IdMap<NodeEntry> node_map;
  // The Rust path of each node's generated item, the crate root first; the
  // paths share their prefixes, so nesting does not repeat names.
  ScopePaths scope_paths;
  IdMap<ScopePaths::Index> node_scopes;
  // Lexical parent of each node; 0 means none.
  IdMap<uint64_t> node_parents;
  std::string runtime_root = "::capnp";
  // The schema's comments, when the command asks for them; empty otherwise.
  DocComments doc_comments;

  // The node with `id`; raises "node not found: {id}" when the request lacks it.
  Node::Reader node(uint64_t id) const;
  // The node with `id`, or nothing when the request lacks it.
  std::optional<Node::Reader> find_node(uint64_t id) const;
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
  Node::Reader read(const NodeEntry& entry) const;
  RequestKey key_ = nullptr;
};

}  // namespace velmic
