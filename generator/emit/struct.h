// The struct arm: the module of a struct, group or method parameter/result
// struct, with Owned, Reader, Builder, Pipeline and the private schema data.
#pragma once

#include <cstdint>
#include <string_view>

#include "generator/model/context.h"
#include "generator/text/text.h"

namespace velmic {

void generate_struct(const GeneratorContext& ctx, uint64_t node_id, std::string_view name, Node::Reader node,
                     Lines& output, Lines& nested_output);

}  // namespace velmic
