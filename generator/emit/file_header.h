// The lines that open every generated module: where it came from and which
// versions made it.
#pragma once

#include <string_view>

#include "generator/model/context.h"
#include "generator/text/text.h"

namespace velmic {

// The header of the module of the schema file named `file_name`.
FormattedText generate_file_header(const GeneratorContext& ctx, std::string_view file_name);

}  // namespace velmic
