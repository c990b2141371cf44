#include "generator/node.h"

#include "generator/error.h"

namespace velmic {

FormattedText generate_node(const GeneratorContext& ctx, uint64_t node_id, std::string_view name) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
