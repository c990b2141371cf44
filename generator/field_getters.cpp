/*
 * Each of these functions raises an Unimplemented GenerationError instead of returning, so a
 * caller such as generate_union gets no partial text and unwinds to whoever catches the error.
 */
#include "generator/field_getters.h"

#include "generator/error.h"

namespace velmic {

GetterText getter_text(const GeneratorContext& ctx, Field::Reader field, bool is_reader, bool is_fn) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::vector<std::string> get_params(const GeneratorContext& ctx, uint64_t node_id) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::optional<std::string> prim_default(Value::Reader value) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string format_u64(uint64_t value) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
