// The enum arm: a Rust enum with its conversions, introspection and schema.
#pragma once

#include <cstdint>

#include "generator/model/context.h"
#include "generator/text/text.h"

namespace velmic {

void generate_enum(const GeneratorContext& ctx, uint64_t node_id, Node::Reader node, Lines& output);

}  // namespace velmic
