/*
 * Each definition ends in fail with ErrorKind::Unimplemented, so a caller gets an error and no
 * text, whatever node, number or string it passes in.
 */
#include "generator/constants.h"

#include "generator/error.h"

namespace velmic {

FormattedText generate_const(const GeneratorContext& ctx, Node::Reader node) { fail(ErrorKind::Unimplemented, "not yet generated"); }
FormattedText generate_annotation(const GeneratorContext& ctx, Node::Reader node) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string float32_text(float value) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string float64_text(double value) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string string_literal(std::string_view text) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
