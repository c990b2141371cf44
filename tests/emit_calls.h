// The accessor emitters called from a field alone: the tests' short forms
// of what the struct emitter reads once per field (its name, the texts of
// its type) and hands to each of them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "generator/emit/field_getters.h"
#include "generator/emit/field_setters.h"
#include "generator/emit/union.h"
#include "generator/model/names.h"
#include "generator/model/type_mapping.h"

namespace velmic {

inline GetterText getter_text(const GeneratorContext& ctx, Field::Reader field, Side side, GetterUse use) {
  return getter_text(ctx, field, get_field_name(field), field_type_texts(ctx, field), side, use);
}

inline FormattedText generate_setter(const GeneratorContext& ctx, uint32_t discriminant_offset,
                                     std::string_view styled_name, Field::Reader field,
                                     const DocBlock& doc = std::nullopt) {
  Lines methods;
  add_setter_methods(ctx, discriminant_offset, styled_name, field, field_type_texts(ctx, field), doc, methods);
  return seq(std::move(methods));
}

// Read unchecked: a field of a kind the schema does not define is no slot.
inline FormattedText generate_haser(uint32_t discriminant_offset, std::string_view styled_name, Field::Reader field,
                                    Side side) {
  return generate_haser(discriminant_offset, styled_name, field,
                        field.which() == Field::SLOT ? field.getSlot().getType() : Type::Reader(), side);
}

// The union of `fields`; `docs` holds the comment of each field, and a field
// past its end has none.
inline UnionText generate_union(const GeneratorContext& ctx, uint32_t discriminant_offset,
                                const std::vector<Field::Reader>& fields, Side side, const TypeParameterTexts& params,
                                const std::vector<DocBlock>& docs = {}) {
  std::vector<std::string> names;
  std::vector<TypeTexts> types;
  names.reserve(fields.size());
  types.reserve(fields.size());
  for (Field::Reader field : fields) {
    names.push_back(get_field_name(field));
    types.push_back(field_type_texts(ctx, field));
  }
  std::vector<UnionMember> members;
  members.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    members.push_back({fields[i], names[i], types[i], i < docs.size() ? docs[i] : DocBlock()});
  }
  return generate_union(ctx, discriminant_offset, members, side, params);
}

}  // namespace velmic
