/*
 * Raises an Unimplemented error from each function before any argument is read. A caller therefore
 * gets an error and never a FormattedText, whichever value, node or type it passes and whatever
 * crate_visible says.
 */
#include "generator/schema_data.h"

#include "generator/error.h"

namespace velmic {

FormattedText word_array_declaration(const GeneratorContext& ctx, std::string_view name, capnp::AnyPointer::Reader value, bool crate_visible) { fail(ErrorKind::Unimplemented, "not yet generated"); }
FormattedText node_word_array_declaration(const GeneratorContext& ctx, std::string_view name, Node::Reader node, bool crate_visible) { fail(ErrorKind::Unimplemented, "not yet generated"); }
FormattedText generate_pointer_constant(const GeneratorContext& ctx, std::string_view name, Type::Reader type, capnp::AnyPointer::Reader value) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
