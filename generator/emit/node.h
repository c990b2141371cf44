// The per-node generator: nested nodes first, depth first, then the arm for
// the node's kind. The file arm lives here too.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "generator/model/context.h"
#include "generator/model/walk.h"
#include "generator/request/id_map.h"
#include "generator/text/text.h"

namespace velmic {

// The text of a node, in a walk of its own that reaches every node at most
// once.
FormattedText generate_node(const GeneratorContext& ctx, uint64_t node_id, std::string_view name);
// The text of a node that the node being generated in `walk` holds: a
// nested node, a group or an implicit method struct.
FormattedText generate_node(const GeneratorContext& ctx, NodeWalk& walk, uint64_t node_id, std::string_view name);

// The text of generate_node in parts, each handed to `emit` as soon as it is
// complete, so that a large file need not be held whole: for a file node
// each top-level declaration, for any other node its whole text. Errors come
// in the same order as from generate_node.
void generate_node_in_parts(const GeneratorContext& ctx, uint64_t node_id, std::string_view name,
                            const std::function<void(FormattedText)>& emit);

// The same parts listed first and generated one by one, possibly at once on
// several threads. A part is a top-level declaration of a file node, or a
// node of any other kind whole.
struct NodePart {
  uint64_t id = 0;
  std::string_view name;
  // The node itself, not a file: its whole text is the one part.
  bool whole = false;
};

// Appends the parts of node `node_id` to `parts` in order, raising where
// generate_node_in_parts would raise before its next part.
void list_node_parts(const GeneratorContext& ctx, uint64_t node_id, std::string_view name,
                     std::vector<NodePart>& parts);

// Adds the nodes one part reached to `reached_by_file`, the nodes the
// file's earlier parts reached; raises, as one walk over the whole file
// would, on the first that an earlier part reached too.
void add_part_reached(IdSet& reached_by_file, const std::vector<uint64_t>& reached);

// The text of one part of node `node_id`, generated as generate_node_in_parts
// generates it but in a walk of its own. `reached` receives, in order, every
// node the part's walk reached besides node `node_id` itself, also when it
// raises: a node that an earlier part reached too is generated twice, which
// the caller finds by checking the parts in order.
FormattedText generate_node_part(const GeneratorContext& ctx, uint64_t node_id, const NodePart& part,
                                 std::vector<uint64_t>& reached);

}  // namespace velmic
