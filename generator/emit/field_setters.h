// Setters, initializers (init_, initn_) and has-methods of fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "generator/emit/side.h"
#include "generator/model/context.h"
#include "generator/model/doc_comment.h"
#include "generator/model/type_mapping.h"
#include "generator/text/text.h"

namespace velmic {

// Appends the setter and initializers of `field` to `methods`, each after
// `doc`, the field's comment; `types` are those of the field's type
// (field_type_texts).
void add_setter_methods(const GeneratorContext& ctx, uint32_t discriminant_offset, std::string_view styled_name,
                        Field::Reader field, const TypeTexts& types, const DocBlock& doc, Lines& methods);
// The has-method of a pointer field on one side of its struct, `type` the
// slot's type (a default Type for a group); nothing for other fields.
FormattedText generate_haser(uint32_t discriminant_offset, std::string_view styled_name, Field::Reader field,
                             Type::Reader type, Side side);
// Statements that reset every field of a group; sets `mut_self` when one of
// them needs a mutable receiver.
FormattedText zero_fields_of_group(const GeneratorContext& ctx, uint64_t node_id, bool& mut_self);
// The mask a setter of a bool or number field applies for its default:
// nothing for zero.
std::optional<std::string> prim_default(Value::Reader value);

}  // namespace velmic
