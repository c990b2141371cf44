// The const and annotation arms.
#pragma once

#include <string>
#include <string_view>

#include "generator/context.h"
#include "generator/text.h"

namespace velmic {

FormattedText generate_const(const GeneratorContext& ctx, Node::Reader node);
FormattedText generate_annotation(const GeneratorContext& ctx, Node::Reader node);

// A float constant's text: shortest round-trip digits in exponent form
// (1.5e0, 1e2, 1e-3, -0e0), or f32::NAN / f64::INFINITY and the like.
std::string float32_text(float value);
std::string float64_text(double value);
// A Rust string literal of UTF-8 text, escaped as Rust's Debug does.
std::string string_literal(std::string_view text);

}  // namespace velmic
