/*
 * Answers generate_union with an Unimplemented error, whatever the offset, fields, reader flag or
 * parameter texts.
 */
#include "generator/union.h"

#include "generator/error.h"

namespace velmic {

UnionText generate_union(const GeneratorContext& ctx, uint32_t discriminant_offset, const std::vector<Field::Reader>& fields, bool is_reader, const TypeParameterTexts& params) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
