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

// The union of `fields` on one side of its struct. `docs` holds the comment
// of each field, put before its variant; a field past its end has none.
UnionText generate_union(const GeneratorContext& ctx, uint32_t discriminant_offset,
                         const std::vector<Field::Reader>& fields, Side side, const TypeParameterTexts& params,
                         const std::vector<DocBlock>& docs = {});

}  // namespace velmic
