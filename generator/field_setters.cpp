/*
 * Requests for a setter, a haser or the zeroing of a group all end in an Unimplemented
 * GenerationError: no text comes back, and the caller's `mut_self` keeps its value.
 */
#include "generator/field_setters.h"

#include "generator/error.h"

namespace velmic {

FormattedText generate_setter(const GeneratorContext& ctx, uint32_t discriminant_offset, std::string_view styled_name, Field::Reader field) { fail(ErrorKind::Unimplemented, "not yet generated"); }
FormattedText generate_haser(uint32_t discriminant_offset, std::string_view styled_name, Field::Reader field, bool is_reader) { fail(ErrorKind::Unimplemented, "not yet generated"); }
FormattedText zero_fields_of_group(const GeneratorContext& ctx, uint64_t node_id, bool& mut_self) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
