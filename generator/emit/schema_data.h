// Schema data embedded in generated code: values re-encoded as single-segment
// messages and printed as word arrays, and list/struct pointer constants.
#pragma once

#include <capnp/any.h>

#include <string_view>

#include "generator/model/context.h"
#include "generator/text/text.h"

namespace velmic {

FormattedText word_array_declaration(const GeneratorContext& ctx, std::string_view name,
                                     capnp::AnyPointer::Reader value, bool crate_visible);
FormattedText node_word_array_declaration(const GeneratorContext& ctx, std::string_view name, Node::Reader node,
                                          bool crate_visible);
FormattedText generate_pointer_constant(const GeneratorContext& ctx, std::string_view name, Type::Reader type,
                                        capnp::AnyPointer::Reader value);

}  // namespace velmic
