#include "generator/node.h"

#include <unordered_set>

#include "generator/constants.h"
#include "generator/enum.h"
#include "generator/error.h"
#include "generator/interface.h"
#include "generator/struct.h"

namespace velmic {

namespace {

// The state of one outermost generate_node call (one requested file): the
// nodes generated so far and the depth of the current one. The implicit
// structs of methods are generated inside their interface but never walked
// by the scope map, so a hostile request can use them to nest nodes in a
// cycle, deeper than the stack allows, or many times over.
struct GenerationWalk {
  std::unordered_set<uint64_t> generated;
  size_t depth = 0;
};

thread_local GenerationWalk* current_walk = nullptr;

}  // namespace

FormattedText generate_node(const GeneratorContext& ctx, uint64_t node_id, std::string_view name) {
  GenerationWalk own;
  GenerationWalk* const outer = current_walk;
  GenerationWalk& walk = outer != nullptr ? *outer : own;
  current_walk = &walk;
  ++walk.depth;
  // Restored on every exit, also when an error unwinds the walk.
  struct Restore {
    GenerationWalk* outer;
    GenerationWalk& walk;
    ~Restore() {
      --walk.depth;
      current_walk = outer;
    }
  } restore{outer, walk};
  check_nesting_depth(walk.depth, node_id);
  if (!walk.generated.insert(node_id).second) fail("node " + std::to_string(node_id) + " is generated more than once");

  Lines nested_output;
  Lines output;
  Node::Reader node = ctx.node(node_id);

  // Depth first: every nested node is generated before the node's own arm,
  // which decides where their texts go.
  for (auto nested : node.getNestedNodes()) {
    uint64_t id = nested.getId();
    const std::string& nested_name = ctx.get_last_name(id);
    nested_output.push_back(generate_node(ctx, id, nested_name));
  }

  switch (node_kind(node)) {
    case Node::FILE:
      output.push_back(seq(std::move(nested_output)));
      break;
    case Node::STRUCT:
      generate_struct(ctx, node_id, name, node, output, nested_output);
      break;
    case Node::ENUM:
      generate_enum(ctx, node_id, node, output);
      break;
    case Node::INTERFACE:
      generate_interface(ctx, node_id, name, node, output, nested_output);
      break;
    case Node::CONST:
      output.push_back(generate_const(ctx, node));
      break;
    case Node::ANNOTATION:
      output.push_back(generate_annotation(ctx, node));
      break;
  }
  return seq(std::move(output));
}

}  // namespace velmic
