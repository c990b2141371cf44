/*
 * Ends each call in an Unimplemented failure, adding nothing to output or nested_output.
 */
#include "generator/interface.h"

#include "generator/error.h"

namespace velmic {

void generate_interface(const GeneratorContext& ctx, uint64_t node_id, std::string_view name, Node::Reader node, Lines& output, Lines& nested_output) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
