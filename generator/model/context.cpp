#include "generator/model/context.h"

#include <velmic/code_generation_command.h>

#include <algorithm>
#include <map>

#include "generator/error.h"
#include "generator/files/rust_path.h"
#include "generator/model/names.h"
#include "generator/model/walk.h"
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

// What a walk does with a node that has a path already: gives it the new
// one, or lets it keep the old.
enum class ExistingPaths { Replace, Keep };

// Fills in the paths of one node and everything below it.
class ScopePathBuilder {
 public:
  ScopePathBuilder(GeneratorContext& ctx, ExistingPaths existing) : ctx_(ctx), existing_(existing) {}

  void populate(ScopePaths::Index ancestors, std::string name, NameStyle style, uint64_t node_id) {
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
        // Below the crate root, in place of the default parent module.
        std::vector<std::string> segments = get_parent_module(annotation);
        check_module_path(segments, "in rust.parentModule annotation");
        ancestors = ctx_.scope_paths.root_of(ancestors);
        for (auto& segment : segments) ancestors = ctx_.scope_paths.add(ancestors, std::move(segment));
      }
    }

    auto [path, own] = place(node_id, ancestors, capnp_name_to_rust_name(name, style));

    for (auto nested : node.getNestedNodes()) {
      auto nested_node = ctx_.node_map.find(nested.getId());
      if (nested_node == ctx_.node_map.end()) continue;
      NameStyle style = node_kind(nested_node->second.reader) == Node::ENUM ? NameStyle::Verbatim : NameStyle::Module;
      populate(path, std::string(read_text(nested.getName())), style, nested.getId());
    }

    if (node_kind(node) == Node::STRUCT) {
      for (auto field : node.getStruct().getFields()) {
        if (field_kind(field) != Field::GROUP) continue;
        populate(path, get_field_name(field), NameStyle::Module, field.getGroup().getTypeId());
      }
    }
    if (!own) ctx_.scope_paths.drop_if_last(path);
  }

 private:
  // The path of `node_id` in this walk, and whether it is the node's own.
  // A node walked again takes its new path in place of the old, and the
  // paths below it, walked again too, follow; one that keeps its old path
  // gets a path for this walk alone, for the nodes below it that have none.
  std::pair<ScopePaths::Index, bool> place(uint64_t node_id, ScopePaths::Index ancestors, std::string segment) {
    auto* existing = ctx_.node_scopes.find(node_id);
    if (existing == nullptr) {
      ScopePaths::Index path = ctx_.scope_paths.add(ancestors, std::move(segment));
      ctx_.node_scopes[node_id] = path;
      return {path, true};
    }
    if (existing_ == ExistingPaths::Keep) return {ctx_.scope_paths.add(ancestors, std::move(segment)), false};
    ctx_.scope_paths.replace(existing->second, ancestors, std::move(segment));
    return {existing->second, true};
  }

  GeneratorContext& ctx_;
  ExistingPaths existing_;
  // Reaches every node below the file once.
  NodeWalk walk_{"node nesting forms a cycle at node {}", "node {} is nested in more than one place"};
};

}  // namespace

GeneratorContext GeneratorContext::new_from_code_generation_command(const CodeGenerationCommand& command,
                                                                    capnp::MessageReader& message,
                                                                    RequestName request_name) {
  check_module_path(command.get_default_parent_module(), "for the default parent module");
  GeneratorContext ctx;
  ScopePaths::Index base_path = ctx.scope_paths.add(ScopePaths::NONE, "crate");
  for (const auto& segment : command.get_default_parent_module()) base_path = ctx.scope_paths.add(base_path, segment);

  ctx.request_name = std::move(request_name);
  ctx.request = message.getRoot<CodeGeneratorRequest>();
  ctx.tables_->key = request_key(ctx.request);
  ctx.runtime_root = command.get_runtime_root();

  auto nodes = ctx.request.getNodes();
  // The tables are laid out for the listed nodes at once, up to a bound: a
  // list may repeat one id, or hold empty structs, millions of times.
  const size_t expected = std::min<size_t>(nodes.size(), MAX_RESERVED_NODES);
  ctx.node_map.reserve(expected);
  ctx.node_parents.reserve(expected);
  ctx.node_scopes.reserve(expected);
  for (uint32_t index = 0; index < nodes.size(); ++index) {
    Node::Reader node = nodes[index];
    ctx.node_map[node.getId()] = NodeEntry(node, index);
    ctx.node_parents[node.getId()] = node.getScopeId();
  }
  if (command.get_doc_comments())
    ctx.doc_comments = DocComments(ctx.request, [&](uint64_t id) { return ctx.node_map.count(id) != 0; });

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

  // Each crate's root is made once, however many imports it provides.
  std::map<std::string, ScopePaths::Index, std::less<>> crate_roots;
  auto import_ancestors = [&](uint64_t id) {
    auto crate = command.get_crates_provide_map().find(id);
    if (crate == command.get_crates_provide_map().end()) return base_path;
    auto [root, added] = crate_roots.try_emplace(crate->second, ScopePaths::NONE);
    if (added) root->second = ctx.scope_paths.add(ScopePaths::NONE, "::" + crate->second);
    return root->second;
  };

  for (auto file : ctx.request.getRequestedFiles()) {
    for (auto import : file.getImports()) {
      std::string module = module_name_of_file(read_text(import.getName()));
      ScopePathBuilder(ctx, ExistingPaths::Replace)
          .populate(import_ancestors(import.getId()), module, NameStyle::Verbatim, import.getId());
    }
    std::string module = module_name_of_file(read_text(file.getFilename()));
    ScopePathBuilder(ctx, ExistingPaths::Replace).populate(base_path, module, NameStyle::Verbatim, file.getId());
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
    if (node_kind(node) != Node::FILE || ctx.has_scope(id)) continue;
    // Only a file whose name gives a module name can be mapped; any other
    // stays unmapped, as before, and fails only if something refers to it.
    std::string module;
    if (capture_errors([&] { module = module_name_of_file(read_text(node.getDisplayName())); })) continue;
    ScopePathBuilder(ctx, ExistingPaths::Keep).populate(import_ancestors(id), module, NameStyle::Verbatim, id);
  }
  return ctx;
}

GeneratorContext::GeneratorContext(const GeneratorContext& other)
    : tables_(std::make_shared<Tables>(*other.tables_)), reader_(other.reader_) {}

GeneratorContext::GeneratorContext(std::shared_ptr<Tables> tables, const ThreadReader* reader)
    : tables_(std::move(tables)), reader_(reader) {}

GeneratorContext GeneratorContext::reading_through(const ThreadReader& reader) const {
  bool same_words = tables_->key != nullptr && reader.key() == tables_->key;
  return GeneratorContext(tables_, same_words ? &reader : nullptr);
}

Node::Reader GeneratorContext::read(const NodeEntry& entry) const {
  if (entry.index != NOT_LISTED && reader_ != nullptr) return reader_->node(entry.index);
  return entry.reader;
}

Node::Reader GeneratorContext::listed_node(uint32_t index) const {
  return reader_ != nullptr ? reader_->node(index) : request.getNodes()[index];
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

ScopePaths::Index GeneratorContext::scope_of(uint64_t id) const {
  auto found = node_scopes.find(id);
  if (found == node_scopes.end()) node_not_found(id);
  return found->second;
}

}  // namespace velmic
