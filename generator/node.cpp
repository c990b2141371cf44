#include "generator/node.h"

#include "generator/constants.h"
#include "generator/enum.h"
#include "generator/error.h"
#include "generator/interface.h"
#include "generator/struct.h"

namespace velmic {

FormattedText generate_node(const GeneratorContext& ctx, uint64_t node_id, std::string_view name) {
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
