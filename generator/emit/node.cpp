#include "generator/emit/node.h"

#include "generator/emit/constants.h"
#include "generator/emit/enum.h"
#include "generator/emit/interface.h"
#include "generator/emit/struct.h"
#include "generator/error.h"
#include "generator/model/doc_comment.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// The implicit structs of methods are generated inside their interface but
// never walked by the scope map, so a hostile request can use them to nest
// nodes in a cycle, deeper than the stack allows, or many times over: the
// walk of one outermost call (one requested file) generates every node once.
constexpr std::string_view GENERATED_TWICE = "node {} is generated more than once";

// The text of a node that `walk` has stepped onto.
FormattedText node_text(const GeneratorContext& ctx, NodeWalk& walk, uint64_t node_id, std::string_view name,
                        Node::Reader node) {
  Lines nested_output;
  Lines output;

  // Depth first: every nested node is generated before the node's own arm,
  // which decides where their texts go.
  for (auto nested : node.getNestedNodes()) {
    uint64_t id = nested.getId();
    const std::string& nested_name = ctx.last_name(id);
    nested_output.push_back(generate_node(ctx, walk, id, nested_name));
  }

  switch (node_kind(node)) {
    case Node::FILE:
      output.push_back(seq(std::move(nested_output)));
      break;
    case Node::STRUCT:
      generate_struct(ctx, walk, node_id, name, node, output, nested_output);
      break;
    case Node::ENUM:
      generate_enum(ctx, node_id, node, output);
      break;
    case Node::INTERFACE:
      generate_interface(ctx, walk, node_id, name, node, output, nested_output);
      break;
    case Node::CONST:
      push_documented(output, ctx.doc_comment(node_id), generate_const(ctx, node));
      break;
    case Node::ANNOTATION:
      output.push_back(generate_annotation(ctx, node));
      break;
  }
  return seq(std::move(output));
}

}  // namespace

FormattedText generate_node(const GeneratorContext& ctx, uint64_t node_id, std::string_view name) {
  NodeWalk walk(GENERATED_TWICE, GENERATED_TWICE);
  return generate_node(ctx, walk, node_id, name);
}

FormattedText generate_node(const GeneratorContext& ctx, NodeWalk& walk, uint64_t node_id, std::string_view name) {
  NodeWalk::Step step(walk, node_id);
  return node_text(ctx, walk, node_id, name, ctx.node(node_id));
}

void generate_node_in_parts(const GeneratorContext& ctx, uint64_t node_id, std::string_view name,
                            const std::function<void(FormattedText)>& emit) {
  NodeWalk walk(GENERATED_TWICE, GENERATED_TWICE);
  NodeWalk::Step step(walk, node_id);
  Node::Reader node = ctx.node(node_id);
  // The file arm's text is its nested nodes' texts one after another, so a
  // file's nested nodes go one by one, within the file's walk. Any other
  // node, also one of a kind the schema does not define, goes whole.
  if (node.which() != Node::FILE) {
    emit(node_text(ctx, walk, node_id, name, node));
    return;
  }
  for (auto nested : node.getNestedNodes()) {
    uint64_t id = nested.getId();
    emit(generate_node(ctx, walk, id, ctx.last_name(id)));
  }
}

void list_node_parts(const GeneratorContext& ctx, uint64_t node_id, std::string_view name,
                     std::vector<NodePart>& parts) {
  Node::Reader node = ctx.node(node_id);
  if (node.which() != Node::FILE) {
    parts.push_back({node_id, name, true});
    return;
  }
  for (auto nested : node.getNestedNodes()) {
    uint64_t id = nested.getId();
    parts.push_back({id, ctx.last_name(id)});
  }
}

void add_part_reached(IdSet& reached_by_file, const std::vector<uint64_t>& reached) {
  for (uint64_t id : reached) {
    if (!reached_by_file.insert(id)) fail(fmt(GENERATED_TWICE, {id}));
  }
}

FormattedText generate_node_part(const GeneratorContext& ctx, uint64_t node_id, const NodePart& part,
                                 std::vector<uint64_t>& reached) {
  NodeWalk walk(GENERATED_TWICE, GENERATED_TWICE);
  NodeWalk::Step step(walk, node_id);
  walk.record_reached(&reached);
  if (part.whole) return node_text(ctx, walk, node_id, part.name, ctx.node(node_id));
  return generate_node(ctx, walk, part.id, part.name);
}

}  // namespace velmic
