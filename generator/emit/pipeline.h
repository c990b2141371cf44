// Pipeline getters: reaching into a promised struct before it arrives.
#pragma once

#include <string_view>

#include "generator/model/context.h"
#include "generator/model/type_mapping.h"
#include "generator/text/text.h"

namespace velmic {

// The pipeline getter get_{styled_name} of `field`, whose type's texts are
// `types` (field_type_texts); nothing for a field without one.
FormattedText generate_pipeline_getter(const GeneratorContext& ctx, Field::Reader field, std::string_view styled_name,
                                       const TypeTexts& types);
FormattedText generate_pipeline_getter(const GeneratorContext& ctx, Field::Reader field);

}  // namespace velmic
