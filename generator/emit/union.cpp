#include "generator/emit/union.h"

#include <optional>
#include <string>
#include <utility>

#include "generator/emit/field_getters.h"
#include "generator/error.h"
#include "generator/model/names.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// The field's kind, or nothing when its tag is one the schema does not
// define: such a member simply holds its value type.
std::optional<Field::Which> known_field_kind(Field::Reader field) {
  try {
    return field_kind(field);
  } catch (const GenerationError&) {
    return std::nullopt;
  }
}

std::optional<Type::Which> known_type_kind(Type::Reader type) {
  try {
    return type_kind(type);
  } catch (const GenerationError&) {
    return std::nullopt;
  }
}

// Whether a union member's value is a pointer-like view whose type differs
// between the reader and the builder side, so that its variant needs a type
// parameter of its own. Collects the struct parameters the member mentions.
bool holds_side_dependent_value(const GeneratorContext& ctx, Field::Reader field, NameSet& used_params) {
  auto kind = known_field_kind(field);
  if (!kind) return false;
  if (*kind == Field::GROUP) {
    used_params_of_group(ctx, field.getGroup().getTypeId(), used_params);
    return true;
  }
  Type::Reader type = field.getSlot().getType();
  used_params_of_type(ctx, type, used_params);
  auto type_which = known_type_kind(type);
  if (!type_which) return false;
  switch (*type_which) {
    case Type::TEXT:
    case Type::DATA:
    case Type::LIST:
    case Type::STRUCT:
    case Type::ANY_POINTER:
      return true;
    default:
      return false;
  }
}

}  // namespace

UnionText generate_union(const GeneratorContext& ctx, uint32_t discriminant_offset,
                         const std::vector<UnionMember>& members, Side side, const TypeParameterTexts& params) {
  const std::string_view member = side_names(side).member;

  Lines match_arms;
  Lines variant_lines;
  Lines default_decls;
  std::vector<std::string> introduced_params;
  std::vector<std::string> type_arguments;
  NameSet used_params;

  for (const UnionMember& union_member : members) {
    const Field::Reader field = union_member.field;
    const uint16_t discriminant = field.getDiscriminantValue();
    const std::string variant = variant_name(union_member.name);
    GetterText getter = getter_text(ctx, field, union_member.name, union_member.types, side, GetterUse::WhichPayload);
    if (getter.default_decl) default_decls.push_back(std::move(*getter.default_decl));

    match_arms.push_back(seq({
        line("{} => {", {discriminant}),
        indent(line("::core::result::Result::Ok({}(", {variant})),
        indent(indent(std::move(getter.body))),
        indent(line("))")),
        line("}"),
    }));

    std::string payload = getter.return_type;
    if (holds_side_dependent_value(ctx, field, used_params)) {
      type_arguments.push_back(getter.return_type);
      payload = new_ty_param(introduced_params);
    }
    push_doc(variant_lines, union_member.doc);
    variant_lines.push_back(line("{}({}),", {variant, payload}));
  }

  const std::string enum_name =
      fmt("Which{}", {introduced_params.empty() ? std::string() : fmt("<{}>", {join(introduced_params, ",")})});
  match_arms.push_back(line("x => ::core::result::Result::Err({}::NotInSchema(x))", {ctx.runtime_root}));

  FormattedText enum_decl = seq({seq({
      line("pub enum {} {", {enum_name}),
      indent(seq(std::move(variant_lines))),
      line("}"),
  })});

  // The side's concrete enum carries the lifetime and the struct parameters
  // its members use, but only when some variant has a pointer-like payload.
  std::string suffix;
  if (!introduced_params.empty()) {
    std::vector<std::string> mentioned;
    for (const std::string& name : params.parameter_names) {
      if (used_params.count(name) != 0) mentioned.push_back(name);
    }
    suffix = fmt("<'a,{}>", {join(mentioned, ",")});
  }
  const std::string concrete_type = fmt("Which{}{}", {side_names(side).type, suffix});

  FormattedText type_alias =
      line("pub type {} = Which{};",
           {concrete_type, type_arguments.empty() ? std::string() : fmt("<{}>", {join(type_arguments, ",")})});

  FormattedText which_getter = seq({
      line("#[inline]"),
      line("pub fn which(self) -> ::core::result::Result<{}, {}::NotInSchema> {", {concrete_type, ctx.runtime_root}),
      indent(seq({
          line("match self.{}.get_data_field::<u16>({}) {", {member, discriminant_offset}),
          indent(seq(std::move(match_arms))),
          line("}"),
      })),
      line("}"),
  });

  return UnionText{std::move(enum_decl), std::move(which_getter), std::move(type_alias), std::move(default_decls)};
}

}  // namespace velmic
