// The const and annotation arms.
#pragma once

#include <string>
#include <string_view>

#include "generator/model/context.h"
#include "generator/text/float_text.h"  // the float constants' text
#include "generator/text/text.h"

namespace velmic {

FormattedText generate_const(const GeneratorContext& ctx, Node::Reader node);
FormattedText generate_annotation(const GeneratorContext& ctx, Node::Reader node);

// A Rust string literal of UTF-8 text, escaped as Rust's Debug does.
std::string string_literal(std::string_view text);

}  // namespace velmic
