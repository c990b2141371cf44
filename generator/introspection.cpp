/*
 * Answers each call with an Unimplemented failure, whatever node or annotation it is given.
 */
#include "generator/introspection.h"

#include "generator/error.h"

namespace velmic {

// There is no return statement, so this relies on fail not coming back: flowing off the end here
// would be undefined behaviour.
FormattedText generate_get_field_types(const GeneratorContext& ctx, Node::Reader node) { fail(ErrorKind::Unimplemented, "not yet generated"); }
FormattedText generate_get_annotation_types(const GeneratorContext& ctx, Node::Reader node) { fail(ErrorKind::Unimplemented, "not yet generated"); }
FormattedText annotation_branch(const GeneratorContext& ctx, Annotation::Reader annotation, std::optional<uint16_t> child_index, uint32_t index) { fail(ErrorKind::Unimplemented, "not yet generated"); }
FormattedText generate_members_by_discriminant(Node::Reader node) { fail(ErrorKind::Unimplemented, "not yet generated"); }
FormattedText generate_members_by_name(Node::Reader node) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
