/*
 * Building a context, looking up a node, name, module or scope in it, and filling its scope map
 * each end in fail with ErrorKind::Unimplemented. No argument is read and no state is changed, so
 * a caller sees the error at its first call.
 */
#include "generator/context.h"

#include "generator/error.h"

namespace velmic {

GeneratorContext GeneratorContext::new_from_code_generation_command(const CodeGenerationCommand& command, capnp::MessageReader& message) { fail(ErrorKind::Unimplemented, "not yet generated"); }
Node::Reader GeneratorContext::node(uint64_t id) const { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string GeneratorContext::get_qualified_module(uint64_t id) const { fail(ErrorKind::Unimplemented, "not yet generated"); }
const std::string& GeneratorContext::get_last_name(uint64_t id) const { fail(ErrorKind::Unimplemented, "not yet generated"); }
const std::vector<std::string>& GeneratorContext::scope_of(uint64_t id) const { fail(ErrorKind::Unimplemented, "not yet generated"); }
void GeneratorContext::populate_scope_map(std::vector<std::string> ancestors, std::string name, bool verbatim, uint64_t node_id) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
