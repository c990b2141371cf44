// The enum arm: a Rust enum with its conversions, introspection and schema.
#pragma once

#include <cstdint>

#include "generator/context.h"
#include "generator/text.h"

namespace velmic {

void generate_enum(const GeneratorContext& ctx, uint64_t node_id, Node::Reader node, Lines& output);

}  // namespace velmic
