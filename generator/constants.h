// The const and annotation arms.
#pragma once

#include <string>
#include <string_view>

#include "generator/context.h"
#include "generator/float_text.h"  // the float constants' text
#include "generator/text.h"

namespace velmic {

FormattedText generate_const(const GeneratorContext& ctx, Node::Reader node);
FormattedText generate_annotation(const GeneratorContext& ctx, Node::Reader node);

// A Rust string literal of UTF-8 text, escaped as Rust's Debug does.
std::string string_literal(std::string_view text);

}  // namespace velmic
