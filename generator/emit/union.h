// The Which enum of a struct's unnamed union, its which() getters and the
// WhichReader/WhichBuilder aliases.
#pragma once

#include <cstdint>
#include <vector>

#include "generator/emit/side.h"
#include "generator/model/context.h"
#include "generator/model/doc_comment.h"
#include "generator/model/type_mapping.h"
#include "generator/text/text.h"

namespace velmic {

struct UnionText {
  FormattedText enum_decl;
  FormattedText which_getter;
  FormattedText type_alias;
  Lines default_decls;
};

// A member of the union and what its struct has read of it already: its
// name (get_field_name), the texts of its type (field_type_texts) and its
// comment, put before its variant.
struct UnionMember {
  Field::Reader field;
  std::string_view name;
  const TypeTexts& types;
  DocBlock doc;
};

// The union of `members` on one side of its struct.
UnionText generate_union(const GeneratorContext& ctx, uint32_t discriminant_offset,
                         const std::vector<UnionMember>& members, Side side, const TypeParameterTexts& params);

}  // namespace velmic
