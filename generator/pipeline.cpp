/*
 * Raises an Unimplemented error for any field, without reading its arguments.
 */
#include "generator/pipeline.h"

#include "generator/error.h"

namespace velmic {

FormattedText generate_pipeline_getter(const GeneratorContext& ctx, Field::Reader field) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
