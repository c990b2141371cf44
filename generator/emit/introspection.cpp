/*
 * Emits the Rust text that lets generated structs and enums be inspected at run time. Two emitted
 * functions map an index to a type, one for fields and one for annotations, and static tables list
 * a struct's field indices by union discriminant and by name. These indices are positions in the
 * schema's field list, so the tables and the field-type function agree on what a number means. The
 * shorter overloads forward to the longer ones, which can reuse texts made already.
 */
#include "generator/emit/introspection.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "generator/error.h"
#include "generator/model/names.h"
#include "generator/model/type_mapping.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// Gives "3,10" for {3, 10} and an empty text for no indices, which leaves a valid `&[]` in the
// tables. Ten characters hold the largest uint32_t, 4294967295, so the conversion cannot run out
// of room.
std::string join_indices(const std::vector<uint32_t>& indices) {
  std::string text;
  text.reserve(indices.size() * 4);
  char digits[10];
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) text += ',';
    text.append(digits, std::to_chars(digits, digits + sizeof digits, indices[i]).ptr);
  }
  return text;
}

capnp::List<Field>::Reader struct_fields(Node::Reader node) {
  if (node_kind(node) != Node::STRUCT) fail("not a struct");
  return node.getStruct().getFields();
}

// The child index of an annotation on a field or enumerant; the generated
// code matches it as a u16.
uint16_t child_index_of(uint32_t position) {
  // Position 65535 still passes. Without the check 65536 would be cast to 0, and its arm would
  // repeat the key of the first member.
  if (position > std::numeric_limits<uint16_t>::max()) {
    fail(fmt("annotated member index out of range: {}", {position}));
  }
  return static_cast<uint16_t>(position);
}

// The header line of a reflection function: generic nodes take their
// parameters (`params`, or made here when not given) and the Owned bounds.
FormattedText function_header(const GeneratorContext& ctx, Node::Reader node, const TypeParameterTexts* params,
                              const Template& plain_template, const Template& generic_template) {
  // The generic template has three gaps, in the order parameter list, runtime root, where clause;
  // the plain one has only the root. The templates of both callers have to keep that order.
  if (node.getIsGeneric()) {
    std::optional<TypeParameterTexts> made;
    // `made` holds the texts that `params` then points to, so it has to live until the line is
    // built.
    if (params == nullptr) params = &made.emplace(parameters_texts(ctx, node));
    return line(generic_template, {params->parameter_list, ctx.runtime_root, params->where_owned});
  }
  return line(plain_template, {ctx.runtime_root});
}

}  // namespace

FormattedText generate_get_field_types(const GeneratorContext& ctx, Node::Reader node) {
  std::vector<TypeTexts> field_types;
  for (Field::Reader field : struct_fields(node)) field_types.push_back(field_type_texts(ctx, field));
  return generate_get_field_types(ctx, node, field_types, nullptr);
}

FormattedText generate_get_field_types(const GeneratorContext& ctx, Node::Reader node,
                                       const std::vector<TypeTexts>& field_types, const TypeParameterTexts* params) {
  auto fields = struct_fields(node);
  Lines arms;
  arms.reserve(fields.size() + 1);
  for (uint32_t i = 0; i < fields.size(); ++i) {
    Field::Reader field = fields[i];
    std::string type_text;
    switch (field_kind(field)) {
      case Field::SLOT:
        type_text = field_types[i].of(Leaf::owned());
        break;
      case Field::GROUP: {
        const std::string& params = field_types[i].group_parameters();
        // A group in module m gives m::Owned, or m::Owned<T> with the parameters T. This `params`
        // hides the function's argument, which the header below still uses.
        type_text = params.empty() ? fmt("{}::Owned", {field_types[i].group_module()})
                                   : fmt("{}::Owned<{}>", {field_types[i].group_module(), params});
        break;
      }
    }
    arms.push_back(line("{} => <{} as {}::introspect::Introspect>::introspect(),", {i, type_text, ctx.runtime_root}));
  }

  FormattedText body;
  if (arms.empty()) {
    body = line("{}::introspect::panic_invalid_field_index(index)", {ctx.runtime_root});
  } else {
    // Rust requires a match on a u16 to cover every value, so the catch-all arm is needed after
    // the arms of the fields.
    arms.push_back(line("_ => {}::introspect::panic_invalid_field_index(index),", {ctx.runtime_root}));
    body = seq({line("match index {"), indent(seq(std::move(arms))), line("}")});
  }
  FormattedText header =
      function_header(ctx, node, params, "pub(crate) fn get_field_types(index: u16) -> {}::introspect::Type {",
                      "pub(crate) fn get_field_types<{}>(index: u16) -> {}::introspect::Type {} {");
  return seq({std::move(header), indent(std::move(body)), line("}")});
}

FormattedText generate_get_annotation_types(const GeneratorContext& ctx, Node::Reader node) {
  return generate_get_annotation_types(ctx, node, nullptr);
}

FormattedText generate_get_annotation_types(const GeneratorContext& ctx, Node::Reader node,
                                            const TypeParameterTexts* params) {
  Lines arms;
  auto own = node.getAnnotations();
  // The node's own annotations get None as child index and those of a member Some(position), so
  // the same j can occur in both without a clash: the second annotation of the first field is
  // matched by (Some(0), 1).
  for (uint32_t j = 0; j < own.size(); ++j) {
    arms.push_back(annotation_branch(ctx, own[j], std::nullopt, j));
  }
  switch (node_kind(node)) {
    case Node::STRUCT: {
      auto fields = node.getStruct().getFields();
      for (uint32_t i = 0; i < fields.size(); ++i) {
        auto annotations = fields[i].getAnnotations();
        for (uint32_t j = 0; j < annotations.size(); ++j) {
          arms.push_back(annotation_branch(ctx, annotations[j], child_index_of(i), j));
        }
      }
      break;
    }
    case Node::ENUM: {
      auto enumerants = node.getEnum().getEnumerants();
      for (uint32_t i = 0; i < enumerants.size(); ++i) {
        auto annotations = enumerants[i].getAnnotations();
        for (uint32_t j = 0; j < annotations.size(); ++j) {
          arms.push_back(annotation_branch(ctx, annotations[j], child_index_of(i), j));
        }
      }
      break;
    }
    default:
      break;
  }

  FormattedText body;
  if (arms.empty()) {
    body = line("{}::introspect::panic_invalid_annotation_indices(child_index, index)", {ctx.runtime_root});
  } else {
    arms.push_back(
        line("_ => {}::introspect::panic_invalid_annotation_indices(child_index, index),", {ctx.runtime_root}));
    // One level deeper than the match of get_field_types.
    body = indent(seq({line("match (child_index, index) {"), indent(seq(std::move(arms))), line("}")}));
  }
  FormattedText header = function_header(
      ctx, node, params,
      "pub(crate) fn get_annotation_types(child_index: Option<u16>, index: u32) -> {}::introspect::Type {",
      "pub(crate) fn get_annotation_types<{}>(child_index: Option<u16>, index: u32) -> {}::introspect::Type {} {");
  return seq({std::move(header), indent(std::move(body)), line("}")});
}

FormattedText annotation_branch(const GeneratorContext& ctx, Annotation::Reader annotation,
                                std::optional<uint16_t> child_index, uint32_t index) {
  Node::Reader declaration = ctx.node(annotation.getId());
  // The id may refer to a node of another kind, and getAnnotation below relies on this one.
  if (node_kind(declaration) != Node::ANNOTATION) fail("not an annotation node");
  // The debug form of an Option<u16>.
  std::string child = child_index ? fmt("Some({})", {*child_index}) : std::string("None");

  // A generic declaration's type depends on the arguments in this use's brand, so the arm calls a
  // branded function for it. Otherwise the declaration alone fixes the type and the brand is not
  // read.
  if (declaration.getIsGeneric()) {
    std::string branded = do_branding(ctx, declaration.getId(), annotation.getBrand(), Leaf::get_type(),
                                      ctx.qualified_module(declaration.getId()));
    return line("({}, {}) => {}(),", {child, index, branded});
  }
  std::string type_text = type_string(ctx, declaration.getAnnotation().getType(), Leaf::owned());
  return line("({}, {}) => <{} as {}::introspect::Introspect>::introspect(),",
              {child, index, type_text, ctx.runtime_root});
}

FormattedText generate_members_by_discriminant(Node::Reader node) {
  auto fields = struct_fields(node);
  std::vector<uint32_t> nonunion;
  std::vector<std::pair<uint16_t, uint32_t>> members;  // (discriminant, field index)
  for (uint32_t i = 0; i < fields.size(); ++i) {
    uint16_t discriminant = fields[i].getDiscriminantValue();
    if (discriminant == NO_DISCRIMINANT) {
      nonunion.push_back(i);
    } else {
      members.emplace_back(discriminant, i);
    }
  }
  // Pairs sort by discriminant first, so duplicates end up side by side. Fields with the
  // discriminants none, 1, 0 give the members (0, 2), (1, 1), hence the tables 0 and 2,1.
  std::sort(members.begin(), members.end());

  // Position k of the table must hold the member with discriminant k.
  std::vector<uint32_t> by_discriminant;
  by_discriminant.reserve(members.size());
  for (size_t k = 0; k < members.size(); ++k) {
    // Catches gaps and duplicates alike: 0, 2 fails at k = 1 with 2 found, and 0, 0 fails there
    // with 0 found.
    if (members[k].first != k) {
      fail(fmt("union discriminant out of sequence: expected {}, found {}", {k, members[k].first}));
    }
    by_discriminant.push_back(members[k].second);
  }
  return seq({
      line("pub(crate) static NONUNION_MEMBERS : &[u16] = &[{}];", {join_indices(nonunion)}),
      line("pub(crate) static MEMBERS_BY_DISCRIMINANT : &[u16] = &[{}];", {join_indices(by_discriminant)}),
  });
}

FormattedText generate_members_by_name(Node::Reader node) {
  return generate_members_by_name(readable_field_names(struct_fields(node)));
}

FormattedText generate_members_by_name(const std::vector<std::optional<std::string>>& field_names) {
  // A field whose name cannot be read is left out of the table.
  std::vector<std::pair<std::string_view, uint32_t>> members;
  members.reserve(field_names.size());
  for (uint32_t i = 0; i < field_names.size(); ++i) {
    // The pair keeps the field's original position, so a skipped name does not shift later
    // indices. The view points into `field_names`, which outlives `members`.
    if (field_names[i]) members.emplace_back(*field_names[i], i);
  }
  // Views compare as unsigned bytes: plain UTF-8 byte order.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Fields named b, a, B give 2,1,0, as capitals come before small letters in byte order. Equal
  // names stay in field order because the sort is stable.
  std::vector<uint32_t> indices;
  indices.reserve(members.size());
  for (const auto& member : members) indices.push_back(member.second);
  return seq({line("pub(crate) static MEMBERS_BY_NAME : &[u16] = &[{}];", {join_indices(indices)})});
}

}  // namespace velmic
