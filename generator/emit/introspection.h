// Run-time reflection tables of structs and enums: field and annotation
// types, and the member index tables.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "generator/model/context.h"
#include "generator/model/type_mapping.h"
#include "generator/text/text.h"

namespace velmic {

FormattedText generate_get_field_types(const GeneratorContext& ctx, Node::Reader node);
// The same with the texts of each field's type, field_type_texts of the
// node's fields in order, which the fields' accessors share, and the node's
// parameters_texts if made already (or null).
FormattedText generate_get_field_types(const GeneratorContext& ctx, Node::Reader node,
                                       const std::vector<TypeTexts>& field_types, const TypeParameterTexts* params);
FormattedText generate_get_annotation_types(const GeneratorContext& ctx, Node::Reader node);
// The same with the node's parameters_texts if made already (or null).
FormattedText generate_get_annotation_types(const GeneratorContext& ctx, Node::Reader node,
                                            const TypeParameterTexts* params);
FormattedText annotation_branch(const GeneratorContext& ctx, Annotation::Reader annotation,
                                std::optional<uint16_t> child_index, uint32_t index);
FormattedText generate_members_by_discriminant(Node::Reader node);
FormattedText generate_members_by_name(Node::Reader node);
// The same from the names of the node's fields in order (readable_field_names).
FormattedText generate_members_by_name(const std::vector<std::optional<std::string>>& field_names);

}  // namespace velmic
