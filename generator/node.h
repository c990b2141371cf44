// The per-node generator: nested nodes first, depth first, then the arm for
// the node's kind. The file arm lives here too.
#pragma once

#include <cstdint>
#include <string_view>

#include "generator/context.h"
#include "generator/text.h"

namespace velmic {

FormattedText generate_node(const GeneratorContext& ctx, uint64_t node_id, std::string_view name);

}  // namespace velmic
