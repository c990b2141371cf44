#include "generator/model/context.h"

#include <velmic/code_generation_command.h>

#include <algorithm>

#include "generator/error.h"
#include "generator/files/rust_path.h"
#include "generator/model/names.h"
#include "generator/model/walk.h"
#include "generator/request/request_errors.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// The module of the schema file named `file_name`: file_module_name of its stem.
std::string module_name_of_file(std::string_view file_name) {
  return file_module_name(path_to_stem_string(std::filesystem::path(std::string(file_name))));
}

// Tables are sized in advance for at most this many nodes; larger ones grow.
constexpr size_t MAX_RESERVED_NODES = size_t{1} << 16;

[[noreturn]] void node_not_found(uint64_t id) { fail("node not found: " + std::to_string(id)); }

// Fills the scope map below one file node. With `keep_existing`, entries
// already present stay as they are.
class ScopeMapBuilder {
 public:
  ScopeMapBuilder(GeneratorContext& ctx, bool keep_existing) : ctx_(ctx), keep_existing_(keep_existing) {}

  void populate(std::vector<std::string> ancestors, std::string name, bool verbatim, uint64_t node_id) {
    auto found = ctx_.node_map.find(node_id);
    if (found == ctx_.node_map.end()) return;
    Node::Reader node = found->second.reader;
    // A request whose nested nodes or groups lead back to an enclosing node
    // would otherwise recurse forever; one that names a node in two places
    // could make the walk exponential.
    NodeWalk::Step step(walk_, node_id);

    for (auto annotation : node.getAnnotations()) {
      if (annotation.getId() == NAME_ANNOTATION_ID) {
        name = name_annotation_value(annotation);
      } else if (annotation.getId() == PARENT_MODULE_ANNOTATION_ID) {
        ancestors.resize(std::min<size_t>(ancestors.size(), 1));
        std::vector<std::string> segments = get_parent_module(annotation);
        check_module_path(segments, "in rust.parentModule annotation");
        for (auto& segment : segments) ancestors.push_back(std::move(segment));
      }
    }

    std::vector<std::string> path = std::move(ancestors);
    path.push_back(capnp_name_to_rust_name(name, verbatim));
    if (!keep_existing_ || !ctx_.scope_map.count(node_id)) {
      ctx_.qualified_modules[node_id] = join(path, "::");
      ctx_.scope_map[node_id] = path;
    }

    for (auto nested : node.getNestedNodes()) {
      auto nested_node = ctx_.node_map.find(nested.getId());
      if (nested_node == ctx_.node_map.end()) continue;
      bool is_enum = node_kind(nested_node->second.reader) == Node::ENUM;
      populate(path, std::string(read_text(nested.getName())), is_enum, nested.getId());
    }

    if (node_kind(node) == Node::STRUCT) {
      for (auto field : node.getStruct().getFields()) {
        if (field_kind(field) != Field::GROUP) continue;
        populate(path, get_field_name(field), false, field.getGroup().getTypeId());
      }
    }
  }

 private:
  GeneratorContext& ctx_;
  bool keep_existing_;
  // Reaches every node below the file once.
  NodeWalk walk_{"node nesting forms a cycle at node {}", "node {} is nested in more than one place"};
};

}  // namespace

GeneratorContext GeneratorContext::new_from_code_generation_command(const CodeGenerationCommand& command,
                                                                    capnp::MessageReader& message) {
  check_module_path(command.get_default_parent_module(), "for the default parent module");
  std::vector<std::string> base_path{"crate"};
  for (const auto& segment : command.get_default_parent_module()) base_path.push_back(segment);

  GeneratorContext ctx;
  ctx.request = message.getRoot<CodeGeneratorRequest>();
  ctx.key_ = request_key(ctx.request);
  ctx.runtime_root = command.get_runtime_root();

  auto nodes = ctx.request.getNodes();
  // The tables are laid out for the listed nodes at once, up to a bound: a
  // list may repeat one id, or hold empty structs, millions of times.
  const size_t expected = std::min<size_t>(nodes.size(), MAX_RESERVED_NODES);
  ctx.node_map.reserve(expected);
  ctx.node_parents.reserve(expected);
  ctx.scope_map.reserve(expected);
  ctx.qualified_modules.reserve(expected);
  for (uint32_t index = 0; index < nodes.size(); ++index) {
    Node::Reader node = nodes[index];
    ctx.node_map[node.getId()] = NodeEntry(node, index);
    ctx.node_parents[node.getId()] = node.getScopeId();
  }
  if (command.get_doc_comments()) ctx.doc_comments = DocComments(ctx.request, [&](uint64_t id) { return ctx.node_map.count(id) != 0; });

  // Implicit parameter and result structs have no scope of their own; their
  // generic parameters are those of the interface that declares the method.
  for (auto node : nodes) {
    if (node_kind(node) != Node::INTERFACE) continue;
    for (auto method : node.getInterface().getMethods()) {
      for (uint64_t id : {method.getParamStructType(), method.getResultStructType()}) {
        auto parent = ctx.node_parents.find(id);
        if (parent != ctx.node_parents.end() && parent->second == 0) parent->second = node.getId();
      }
    }
  }

  auto import_ancestors = [&](uint64_t id) {
    auto crate = command.get_crates_provide_map().find(id);
    if (crate != command.get_crates_provide_map().end()) return std::vector<std::string>{"::" + crate->second};
    return base_path;
  };

  for (auto file : ctx.request.getRequestedFiles()) {
    for (auto import : file.getImports()) {
      std::string module = module_name_of_file(read_text(import.getName()));
      ScopeMapBuilder(ctx, false).populate(import_ancestors(import.getId()), module, true, import.getId());
    }
    std::string module = module_name_of_file(read_text(file.getFilename()));
    ScopeMapBuilder(ctx, false).populate(base_path, module, true, file.getId());
  }

  // capnp lists only direct imports, so a file reached indirectly (through a
  // superclass chain, say) has no path yet. Map it as an import, without
  // replacing any path given above.
  // Each id is looked at once, as the node the table holds for it: a list
  // repeating one id millions of times costs no more than the id itself.
  IdSet looked_at;
  looked_at.reserve(expected);
  for (auto listed : nodes) {
    uint64_t id = listed.getId();
    if (!looked_at.insert(id)) continue;
    Node::Reader node = ctx.node_map.at(id).reader;
    if (node_kind(node) != Node::FILE || ctx.scope_map.count(id)) continue;
    // Only a file whose name gives a module name can be mapped; any other
    // stays unmapped, as before, and fails only if something refers to it.
    std::string module;
    if (capture_errors([&] { module = module_name_of_file(read_text(node.getDisplayName())); })) continue;
    ScopeMapBuilder(ctx, true).populate(import_ancestors(id), module, true, id);
  }
  return ctx;
}

void GeneratorContext::populate_scope_map(std::vector<std::string> ancestors, std::string name, bool verbatim,
                                          uint64_t node_id) {
  ScopeMapBuilder(*this, false).populate(std::move(ancestors), std::move(name), verbatim, node_id);
}

Node::Reader GeneratorContext::read(const NodeEntry& entry) const {
  if (entry.index != NOT_LISTED) {
    if (const ThreadReader* own = ThreadReader::of(key_)) return own->node(entry.index);
  }
  return entry.reader;
}

Node::Reader GeneratorContext::node(uint64_t id) const {
  auto found = node_map.find(id);
  if (found == node_map.end()) node_not_found(id);
  return read(found->second);
}

std::optional<Node::Reader> GeneratorContext::find_node(uint64_t id) const {
  auto found = node_map.find(id);
  if (found == node_map.end()) return std::nullopt;
  return read(found->second);
}

const std::vector<std::string>& GeneratorContext::scope_of(uint64_t id) const {
  auto found = scope_map.find(id);
  if (found == scope_map.end()) node_not_found(id);
  return found->second;
}

const std::string& GeneratorContext::get_qualified_module(uint64_t id) const {
  auto found = qualified_modules.find(id);
  if (found == qualified_modules.end()) node_not_found(id);
  return found->second;
}

const std::string& GeneratorContext::get_last_name(uint64_t id) const {
  const auto& scope = scope_of(id);
  if (scope.empty()) fail("node has no scope: " + std::to_string(id));
  return scope.back();
}

}  // namespace velmic
