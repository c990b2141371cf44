// The struct arm: the module of a struct, group or method parameter/result
// struct, with Owned, Reader, Builder, Pipeline and the private schema data.
#pragma once

#include <cstdint>
#include <string_view>

#include "generator/model/context.h"
#include "generator/model/walk.h"
#include "generator/text/text.h"

namespace velmic {

// `walk` is the generation walk that has stepped onto the node.
void generate_struct(const GeneratorContext& ctx, NodeWalk& walk, uint64_t node_id, std::string_view name,
                     Node::Reader node, Lines& output, Lines& nested_output);

}  // namespace velmic
