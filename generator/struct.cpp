/*
 * Raises an Unimplemented error at once, leaving output and nested_output as they were.
 */
#include "generator/struct.h"

#include "generator/error.h"

namespace velmic {

void generate_struct(const GeneratorContext& ctx, uint64_t node_id, std::string_view name, Node::Reader node, Lines& output, Lines& nested_output) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
