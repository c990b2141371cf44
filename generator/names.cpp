/*
 * Each function here raises an `Unimplemented` error through `fail` as its first and only step, so
 * a caller gets an exception and no name.
 */
#include "generator/names.h"

#include "generator/error.h"

namespace velmic {

// The body needs no return statement because `fail` does not return; the argument is not read, so
// an empty name ends the same way.
std::string camel_to_snake_case(std::string_view name) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string snake_to_upper_case(std::string_view name) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string capitalize_first_letter(std::string_view name) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string module_name(std::string_view name) { fail(ErrorKind::Unimplemented, "not yet generated"); }
// `verbatim` is not consulted: true and false both end in the error.
std::string capnp_name_to_rust_name(std::string_view name, bool verbatim) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string variant_name(std::string_view name) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string name_annotation_value(Annotation::Reader annotation) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string get_field_name(Field::Reader field) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string get_enumerant_name(Enumerant::Reader enumerant) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::vector<std::string> get_parent_module(Annotation::Reader annotation) { fail(ErrorKind::Unimplemented, "not yet generated"); }
// Raises for every field, so a caller cannot mistake the outcome for a plain false.
bool is_option_field(Field::Reader field) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
