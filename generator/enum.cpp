/*
 * Stops enum generation with a raised Unimplemented error, before anything is added to `output`.
 */
#include "generator/enum.h"

#include "generator/error.h"

namespace velmic {

void generate_enum(const GeneratorContext& ctx, uint64_t node_id, Node::Reader node, Lines& output) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
