// Pipeline getters: reaching into a promised struct before it arrives.
#pragma once

#include "generator/model/context.h"
#include "generator/text/text.h"

namespace velmic {

FormattedText generate_pipeline_getter(const GeneratorContext& ctx, Field::Reader field);

}  // namespace velmic
