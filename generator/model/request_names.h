// The names a request declares become Rust identifiers verbatim or nearly
// so, so each must be one before anything is generated: a name holding
// spaces, braces or a line break would otherwise be written into a module as
// code.
#pragma once

namespace velmic {

class GeneratorContext;

// Raises "the request is malformed: ..." naming the node and the name,
// unless every name the request's nodes declare (nested nodes, generic
// parameters, fields, enumerants, methods and their implicit parameters) is
// a Rust identifier. The schema compiler only produces such names.
void check_declared_names(const GeneratorContext& ctx);

}  // namespace velmic
