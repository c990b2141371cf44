/*
 * Answers every call into the type mapping with the same failure: ErrorKind::Unimplemented and one
 * shared message. No function reads its schema node, type, brand or leaf first, so the outcome is
 * the same for any input. The functions that fill a set or a list passed by reference leave it as
 * they found it, and no state is kept between calls. Those that return a value have no return
 * statement after fail, so they rely on fail not coming back to them. Callers therefore get an
 * error here, never a partial or empty text.
 */
#include "generator/type_mapping.h"

#include "generator/error.h"

namespace velmic {

std::string_view Leaf::bare_name() const { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string Leaf::display() const { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string type_string(const GeneratorContext& ctx, Type::Reader type, const Leaf& leaf) { fail(ErrorKind::Unimplemented, "not yet generated"); }
bool is_parameter(Type::Reader type) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::vector<std::string> get_type_parameters(const GeneratorContext& ctx, uint64_t node_id) { fail(ErrorKind::Unimplemented, "not yet generated"); }
TypeParameterTexts parameters_texts(const GeneratorContext& ctx, Node::Reader node) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string do_branding(const GeneratorContext& ctx, uint64_t node_id, Brand::Reader brand, const Leaf& leaf, std::string_view module_path) { fail(ErrorKind::Unimplemented, "not yet generated"); }
void used_params_of_type(const GeneratorContext& ctx, Type::Reader type, NameSet& used) { fail(ErrorKind::Unimplemented, "not yet generated"); }
void used_params_of_brand(const GeneratorContext& ctx, uint64_t node_id, Brand::Reader brand, NameSet& used) { fail(ErrorKind::Unimplemented, "not yet generated"); }
void used_params_of_group(const GeneratorContext& ctx, uint64_t group_id, NameSet& used) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string get_ty_params_of_brand(const GeneratorContext& ctx, Brand::Reader brand) { fail(ErrorKind::Unimplemented, "not yet generated"); }
void get_ty_params_of_brand_helper(const GeneratorContext& ctx, ParamRefSet& refs, Brand::Reader brand) { fail(ErrorKind::Unimplemented, "not yet generated"); }
void get_ty_params_of_type_helper(const GeneratorContext& ctx, ParamRefSet& refs, Type::Reader type) { fail(ErrorKind::Unimplemented, "not yet generated"); }
std::string new_ty_param(std::vector<std::string>& names) { fail(ErrorKind::Unimplemented, "not yet generated"); }
}  // namespace velmic
