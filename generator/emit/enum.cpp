/*
 * Writes the Rust items for one enum node: the enum, its conversions to and from u16, its
 * introspection and type ID impls, and a private module with the encoded schema. One pass over the
 * enumerants fills both the variants and the match arms that turn a number back into a variant.
 * The impls refer to ARENA and get_annotation_types inside the private module, so the names there
 * and here must stay in step. The items collect in a local list and reach the output at the end.
 */
#include "generator/emit/enum.h"

#include <string>

#include "generator/emit/introspection.h"
#include "generator/emit/schema_data.h"
#include "generator/model/doc_comment.h"
#include "generator/model/names.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// The enum's private module: the module name of its declared name. Types and
// modules share a namespace, so a module name that would be the enum's own
// (a snake-case name, a later edition's keyword, self_) gets "_" appended.
std::string enum_module_name(std::string_view type_name) {
  std::string_view declared = type_name;
  if (declared.substr(0, 2) == "r#") declared.remove_prefix(2);
  std::string mod = module_name(declared);
  if (mod != type_name) return mod;
  // With "_" appended the name is no keyword any more and needs no raw prefix: if the type and its
  // module would both be r#gen, the module becomes gen_.
  if (mod.compare(0, 2, "r#") == 0) mod.erase(0, 2);
  return mod + "_";
}

}  // namespace

void generate_enum(const GeneratorContext& ctx, uint64_t node_id, Node::Reader node, Lines& output) {
  const std::string& root = ctx.runtime_root;
  const std::string& type_name = ctx.last_name(node_id);
  std::string mod = enum_module_name(type_name);

  Lines variants;
  Lines match_arms;
  // The enumerant's place in the list is its number on the wire, and it also selects the doc
  // comment. The third enumerant gets "= 2" in the enum and the arm "2 =>" in try_from, so both
  // must use the same count.
  uint32_t position = 0;
  for (auto enumerant : node.getEnum().getEnumerants()) {
    std::string variant = variant_name(get_enumerant_name(enumerant));
    // The doc comment attaches to the item after it, so it goes in before the variant.
    push_doc(variants, ctx.member_doc_comment(node_id, position));
    variants.push_back(line("{} = {},", {variant, position}));
    match_arms.push_back(line("{} => ::core::result::Result::Ok(Self::{}),", {position, variant}));
    ++position;
  }
  // A match on u16 must cover every number, and this arm catches those without an enumerant, such
  // as values from a newer schema. It stands last because arms after it could not be reached.
  match_arms.push_back(line("n => ::core::result::Result::Err({}::NotInSchema(n)),", {root}));

  // Everything that can fail runs before the first item is appended, so a
  // failing enum leaves the output untouched.
  FormattedText encoded_node = node_word_array_declaration(ctx, "ENCODED_NODE", node, true);
  FormattedText annotation_types = generate_get_annotation_types(ctx, node);

  Lines items;
  items.push_back(blank_line());
  push_doc(items, ctx.doc_comment(node_id));
  items.push_back(seq({
      line("#[repr(u16)]"),
      line("#[derive(Clone, Copy, Debug, PartialEq, Eq)]"),
      line("pub enum {} {", {type_name}),
      indent(std::move(variants)),
      line("}"),
  }));
  items.push_back(blank_line());
  items.push_back(seq({
      line("impl {}::introspect::Introspect for {} {", {root, type_name}),
      indent(line("fn introspect() -> {}::introspect::Type { {0}::introspect::TypeVariant::Enum("
                  "{0}::introspect::RawEnumSchema::new(&{}::ARENA, {1}::get_annotation_types)).into() }",
                  {root, mod})),
      line("}"),
  }));
  // The e.into() in the generated body uses the From impl for u16 written further down; dropping
  // that impl would stop this one from compiling.
  items.push_back(seq({
      line("impl ::core::convert::From<{}> for {}::dynamic_value::Reader<'_> {", {type_name, root}),
      indent(line("fn from(e: {}) -> Self { {}::dynamic_value::Enum::new(e.into(), "
                  "{1}::introspect::RawEnumSchema::new(&{}::ARENA, {2}::get_annotation_types).into()).into() }",
                  {type_name, root, mod})),
      line("}"),
  }));
  // The two directions differ: a number may have no variant, so try_from returns a Result, while
  // every variant has a number, so the way back is a plain cast. Enum field getters call this
  // try_from on the stored u16 and return the same NotInSchema error.
  items.push_back(seq({
      line("impl ::core::convert::TryFrom<u16> for {} {", {type_name}),
      indent(line("type Error = {}::NotInSchema;", {root})),
      indent(seq({
          line("fn try_from(value: u16) -> ::core::result::Result<Self, "
               "<{} as ::core::convert::TryFrom<u16>>::Error> {",
               {type_name}),
          indent(seq({line("match value {"), indent(std::move(match_arms)), line("}")})),
          line("}"),
      })),
      line("}"),
      line("impl From<{}> for u16 {", {type_name}),
      indent(line("#[inline]")),
      indent(line("fn from(x: {}) -> u16 { x as u16 }", {type_name})),
      line("}"),
  }));
  items.push_back(seq({
      line("impl {}::traits::HasTypeId for {} {", {root, type_name}),
      indent(line("const TYPE_ID: u64 = {}u64;", {hex_text(node_id, HexForm::Literal)})),
      line("}"),
  }));
  // The module's members stand at the depth of its "mod" line.
  items.push_back(seq({
      line("mod {} {", {mod}),
      seq({
          std::move(encoded_node),
          std::move(annotation_types),
          line("pub(crate) static ARENA: {}::private::arena::GeneratedCodeArena = "
               "{0}::private::arena::GeneratedCodeArena::new(&ENCODED_NODE);",
               {root}),
      }),
      line("}"),
  }));

  for (auto& item : items) output.push_back(std::move(item));
}

}  // namespace velmic
