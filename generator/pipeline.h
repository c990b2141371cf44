// Pipeline getters: reaching into a promised struct before it arrives.
#pragma once

#include "generator/context.h"
#include "generator/text.h"

namespace velmic {

FormattedText generate_pipeline_getter(const GeneratorContext& ctx, Field::Reader field);

}  // namespace velmic
