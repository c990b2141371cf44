// The per-node generator: nested nodes first, depth first, then the arm for
// the node's kind. The file arm lives here too.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "generator/model/context.h"
#include "generator/model/walk.h"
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

}  // namespace velmic
