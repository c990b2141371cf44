/*
 * Generates the Rust module of one struct: Owned, Reader, Builder and Pipeline types, the Which
 * enum of a union, and a private module with schema data. generate_struct computes type and name
 * texts once per field, then a loop over the fields sorts accessors into the lists of Members. The
 * union block runs after that loop, since it needs the union members collected there, and the
 * fixed items are finally wrapped around the lists. Groups recurse through generate_node and end
 * up as modules nested in this one. Text that is the same for plain structs is shared through a
 * scope object held in a thread-local pointer.
 */
#include "generator/emit/struct.h"

#include <string>
#include <utility>
#include <vector>

#include "generator/emit/field_getters.h"
#include "generator/emit/field_setters.h"
#include "generator/emit/introspection.h"
#include "generator/emit/node.h"
#include "generator/emit/pipeline.h"
#include "generator/emit/schema_data.h"
#include "generator/emit/union.h"
#include "generator/model/doc_comment.h"
#include "generator/model/names.h"
#include "generator/model/type_mapping.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// The texts every fixed item of the module is filled from.
struct ModuleTexts {
  // `root` and `params` borrow from the context and from a local of generate_struct, so a
  // ModuleTexts must not outlive that call.
  std::string_view root;
  const TypeParameterTexts& params;
  bool generic;
  std::string bracketed;  // "<T,U>", or empty for a plain struct
};

// The lists the field loop and the union block fill.
struct Members {
  Lines preamble;
  Lines reader;
  Lines builder;
  // Collected in schema order by the field loop and read twice by add_union_members, once per
  // side, so it must not be moved from in between.
  std::vector<UnionMember> union_members;
  Lines which_enum;
  Lines pipeline;
  Lines private_items;
  // Set by the field loop and read when the Reader impl is opened, where it decides which lifetime
  // the impl declares.
  bool has_pointer_field = false;
};

// Room for the items a struct of `field_count` fields lists, so that the
// lists do not grow item by item: a field adds a few items to a reader,
// pipeline or private list, and up to three methods and two getters to the
// builder.
void reserve_members(size_t field_count, Members& members) {
  // These are capacities, not limits: a low estimate costs a reallocation, nothing else. Three
  // fields reserve 20 reader, 62 builder, 6 pipeline and 11 private entries. The 8 extra private
  // ones cover the six schema items and TYPE_ID, with one to spare.
  members.reader.reserve(6 * field_count + 2);
  members.builder.reserve(20 * field_count + 2);
  members.pipeline.reserve(2 * field_count);
  members.private_items.reserve(field_count + 8);
}

// The items `make` lists, as one subtree: for a plain struct shared with
// the others (SharedStructItems), for a generic one, which fills in its
// parameters, its own.
template <class Make>
FormattedText shared_item(const ModuleTexts& t, SharedStructItems::Item item, Make&& make) {
  // A generic struct's text spells out its own parameter names and cannot be reused. For a plain
  // struct, `make` may depend on nothing but the runtime root: a value belonging to one struct,
  // such as its size in words, would turn up in the others.
  if (t.generic) return seq(make());
  return SharedStructItems::shared(item, [&] { return seq(make()); });
}

// The arena over the encoded node and the raw schema that bundles it with
// the member tables.
FormattedText generate_raw_schema(std::string_view root) {
  // The text refers to ENCODED_NODE and the three member tables by bare name, so they have to be
  // declared under exactly these names in the same private module.
  return seq({
      line("pub(crate) static ARENA: {}::private::arena::GeneratedCodeArena = "
           "{0}::private::arena::GeneratedCodeArena::new(&ENCODED_NODE);",
           {root}),
      line("pub(crate) static RAW_SCHEMA: {}::introspect::RawStructSchema = {0}::introspect::RawStructSchema::new(",
           {root}),
      indent({
          line("&ARENA,"),
          line("NONUNION_MEMBERS,"),
          line("MEMBERS_BY_DISCRIMINANT,"),
          line("MEMBERS_BY_NAME"),
      }),
      line(");"),
  });
}

// Schema data that heads the private module: the encoded node and the
// introspection tables over it.
void add_schema_items(const GeneratorContext& ctx, Node::Reader node, const std::vector<TypeTexts>& field_types,
                      const std::vector<std::optional<std::string>>& field_names, const TypeParameterTexts& params,
                      Lines& private_items) {
  // The name must stay ENCODED_NODE, since the arena takes its address by that name. The closing
  // `true` makes the array visible within the crate.
  private_items.push_back(node_word_array_declaration(ctx, "ENCODED_NODE", node, true));
  private_items.push_back(generate_get_field_types(ctx, node, field_types, &params));
  private_items.push_back(generate_get_annotation_types(ctx, node, &params));
  // Calls shared() directly rather than shared_item, because this text has no type parameters in
  // it: a generic struct can use the same copy as a plain one.
  private_items.push_back(SharedStructItems::shared(SharedStructItems::Item::RawSchema,
                                                    [&] { return generate_raw_schema(ctx.runtime_root); }));
  private_items.push_back(generate_members_by_discriminant(node));
  private_items.push_back(generate_members_by_name(field_names));
}

// The template has no arrow of its own, so return_type must bring the whole `-> ...` part.
FormattedText getter_method(std::string_view styled_name, GetterText getter) {
  return seq({
      line("#[inline]"),
      line("pub fn get_{}(self) {} {", {styled_name, getter.return_type}),
      indent(std::move(getter.body)),
      line("}"),
  });
}

// Getters, setters and has-methods of one field, each after the field's
// comment `doc`. Union members get their getters from the Which enum instead;
// a group's module joins the nested output. `name` is the field's name, or
// nothing when it cannot be read: reading it again then raises.
void add_field_members(const GeneratorContext& ctx, NodeWalk& walk, uint32_t discriminant_offset, Field::Reader field,
                       const std::optional<std::string>& name, const TypeTexts& types, const DocBlock& doc,
                       Members& members, Lines& nested_output) {
  // A field without a readable name fails here, when its accessors are due, and not earlier when
  // the names are gathered.
  std::string read_again;
  if (!name) read_again = get_field_name(field);
  // This is a view, not a copy: the characters belong to the caller's list of names, which
  // therefore has to stay alive while the name is in use.
  const std::string_view field_name = name ? std::string_view(*name) : std::string_view(read_again);
  const std::string styled_name = camel_to_snake_case(field_name);
  // Discriminant 0 is a valid union member; just the reserved value NO_DISCRIMINANT marks a field
  // outside the union.
  const bool in_union = field.getDiscriminantValue() != NO_DISCRIMINANT;

  const Field::Which kind = field_kind(field);
  // A group sets the flag whatever it contains, even if it holds nothing but plain data; its
  // fields are not looked into here.
  if (kind == Field::GROUP || is_pointer_kind(type_kind(types.type()))) {
    members.has_pointer_field = true;
  }

  if (!in_union) {
    push_documented(members.pipeline, doc, generate_pipeline_getter(ctx, field, styled_name, types));
    GetterText reader_getter = getter_text(ctx, field, field_name, types, Side::Reader, GetterUse::Method);
    // Copied out before the getter is moved into getter_method below. The default is declared from
    // the reader side alone, as both sides' getters come from the same field and one declaration
    // in the private module serves them.
    if (reader_getter.default_decl) members.private_items.push_back(*reader_getter.default_decl);
    push_documented(members.reader, doc, getter_method(styled_name, std::move(reader_getter)));
    push_documented(
        members.builder, doc,
        getter_method(styled_name, getter_text(ctx, field, field_name, types, Side::Builder, GetterUse::Method)));
  } else {
    // No pipeline getter is made for a union member. Setters and has-methods, added below, are
    // made for members and other fields alike.
    members.union_members.push_back({field, field_name, types, doc});
  }

  add_setter_methods(ctx, discriminant_offset, styled_name, field, types, doc, members.builder);
  push_documented(members.reader, doc,
                  generate_haser(discriminant_offset, styled_name, field, types.type(), Side::Reader));
  push_documented(members.builder, doc,
                  generate_haser(discriminant_offset, styled_name, field, types.type(), Side::Builder));

  // The group's module is generated at once, under the same walk, so nesting is tracked across the
  // recursion. It is kept in nested_output because the items of this struct have to be finished
  // first.
  if (kind == Field::GROUP) {
    const uint64_t group_id = field.getGroup().getTypeId();
    nested_output.push_back(generate_node(ctx, walk, group_id, ctx.last_name(group_id)));
  }
}

// The Which enum with both sides' aliases and which() getters, and the
// re-export of its variants at the top of the module.
void add_union_members(const GeneratorContext& ctx, uint32_t discriminant_offset, const TypeParameterTexts& params,
                       Members& members) {
  // Both calls take the same member list, so the two sides agree on variants and their order. Of
  // the reader side everything is used; of the builder side just the alias and the which() getter,
  // as a second Which enum in the module would not compile.
  UnionText reader_side = generate_union(ctx, discriminant_offset, members.union_members, Side::Reader, params);
  members.which_enum.push_back(std::move(reader_side.enum_decl));
  members.which_enum.push_back(std::move(reader_side.type_alias));
  members.reader.push_back(std::move(reader_side.which_getter));
  for (FormattedText& decl : reader_side.default_decls) members.private_items.push_back(std::move(decl));

  // The builder side's enum repeats the reader side's, and its defaults are the reader side's.
  UnionText builder_side = generate_union(ctx, discriminant_offset, members.union_members, Side::Builder, params);
  members.which_enum.push_back(std::move(builder_side.type_alias));
  members.builder.push_back(std::move(builder_side.which_getter));

  // Members `circle` and `square` would be re-exported in one line such as `pub use
  // self::Which::{Circle,Square};`. The preamble comes first in the module, ahead of Owned.
  std::vector<std::string> variants;
  for (const UnionMember& member : members.union_members) variants.push_back(variant_name(member.name));
  members.preamble.push_back(line("pub use self::Which::{" + join(variants, ",") + "};"));
  members.preamble.push_back(blank_line());
}

Lines owned_items(const ModuleTexts& t) {
  const std::string_view root = t.root;
  const std::string& params = t.params.parameter_list;
  const std::string& where = t.params.where_owned;
  // The derive attribute applies to whatever item follows it, so the struct line has to be the
  // next one pushed in both branches.
  Lines items{line("#[derive(Copy, Clone)]")};
  if (!t.generic) {
    // The private unit field keeps code outside the module from constructing an Owned; it serves
    // as a type-level marker.
    items.push_back(line("pub struct Owned(());"));
    items.push_back(
        line("impl {}::introspect::Introspect for Owned { fn introspect() -> {0}::introspect::Type { "
             "{0}::introspect::TypeVariant::Struct({0}::introspect::RawBrandedStructSchema { generic: "
             "&_private::RAW_SCHEMA, field_types: _private::get_field_types, annotation_types: "
             "_private::get_annotation_types }).into() } }",
             {root}));
    items.push_back(line(
        "impl {}::traits::Owned for Owned { type Reader<'a> = Reader<'a>; type Builder<'a> = Builder<'a>; }", {root}));
    items.push_back(
        line("impl {}::traits::OwnedStruct for Owned { type Reader<'a> = Reader<'a>; type Builder<'a> = Builder<'a>; }",
             {root}));
    items.push_back(line("impl {}::traits::Pipelined for Owned { type Pipeline = Pipeline; }", {root}));
    return items;
  }
  items.push_back(line("pub struct Owned<{}> {", {params}));
  items.push_back(indent(line(t.params.phantom_field)));
  items.push_back(line("}"));
  // The generic form names the lookup functions with explicit parameters,
  // `get_field_types::<T,U>`, because the field types depend on what the struct is instantiated
  // with.
  items.push_back(
      line("impl <{}> {}::introspect::Introspect for Owned <{0}> {2} { fn introspect() -> {1}::introspect::Type { "
           "{1}::introspect::TypeVariant::Struct({1}::introspect::RawBrandedStructSchema { generic: "
           "&_private::RAW_SCHEMA, field_types: _private::get_field_types::<{0}>, annotation_types: "
           "_private::get_annotation_types::<{0}> }).into() } }",
           {params, root, where}));
  items.push_back(
      line("impl <{}> {}::traits::Owned for Owned <{0}> {2} { type Reader<'a> = Reader<'a, {0}>; "
           "type Builder<'a> = Builder<'a, {0}>; }",
           {params, root, where}));
  items.push_back(
      line("impl <{}> {}::traits::OwnedStruct for Owned <{0}> {2} { type Reader<'a> = Reader<'a, "
           "{0}>; type Builder<'a> = Builder<'a, {0}>; }",
           {params, root, where}));
  items.push_back(line("impl <{}> {}::traits::Pipelined for Owned<{0}> {2} { type Pipeline = Pipeline{}; }",
                       {params, root, where, t.bracketed}));
  return items;
}

Lines generate_owned_items(const ModuleTexts& t) {
  return {shared_item(t, SharedStructItems::Item::Owned, [&] { return owned_items(t); })};
}

// Room for the items of a side (a few more than either side has), so that
// their list is not grown item by item.
constexpr size_t ITEMS_OF_A_SIDE = 40;

constexpr SideNames READER_SIDE = side_names(Side::Reader);
constexpr SideNames BUILDER_SIDE = side_names(Side::Builder);

// The side's struct: the layout view, and for a generic struct the phantom
// field that holds its parameters.
void add_side_struct(const ModuleTexts& t, const SideNames& side, Lines& items) {
  // A plain struct fits on one line. The member name, `reader` or `builder`, is a contract with
  // the impls below, which spell out `self.reader` and `self.builder` literally.
  if (!t.generic) {
    items.push_back(
        line("pub struct {}<'a> { {}: {}::private::layout::{}<'a> }", {side.type, side.member, t.root, side.layout}));
    return;
  }
  items.push_back(line("pub struct {}<'a,{}> {} {", {side.type, t.params.parameter_list, t.params.where_owned}));
  items.push_back(indent({
      line("{}: {}::private::layout::{}<'a>,", {side.member, t.root, side.layout}),
      line(t.params.phantom_field),
  }));
  items.push_back(line("}"));
}

// One template serves both forms. With an empty parameter list it yields `impl <> ... for
// Reader<'_,>`, and Rust accepts the empty brackets and the trailing comma. Many impls below rely
// on the same rule.
void add_type_id_impl(const ModuleTexts& t, const SideNames& side, Lines& items) {
  items.push_back(line("impl <{0}> {1}::traits::HasTypeId for {2}<'_,{0}> {3} {",
                       {t.params.parameter_list, t.root, side.type, t.params.where_owned}));
  items.push_back(indent(line("const TYPE_ID: u64 = _private::TYPE_ID;")));
  items.push_back(line("}"));
}

// The conversions into the side from its layout view and from the side into
// a dynamic value, each followed by a blank line.
void add_conversion_impls(const ModuleTexts& t, const SideNames& side, Lines& items) {
  const std::string& params = t.params.parameter_list;
  // This conversion is what the generated `.into()` calls depend on, for instance in
  // get_from_pointer, init_pointer and into_reader.
  items.push_back(line("impl <'a,{0}> ::core::convert::From<{1}::private::layout::{2}<'a>> for {3}<'a,{0}> {4} {",
                       {params, t.root, side.layout, side.type, t.params.where_owned}));
  items.push_back(indent({
      line("fn from({}: {}::private::layout::{}<'a>) -> Self {", {side.member, t.root, side.layout}),
      indent(line("Self { {}, {} }", {side.member, t.params.phantom_init})),
      line("}"),
  }));
  items.push_back(line("}"));
  items.push_back(blank_line());
  items.push_back(line("impl <'a,{0}> ::core::convert::From<{1}<'a,{0}>> for {2}::dynamic_value::{1}<'a> {3} {",
                       {params, side.type, t.root, t.params.where_owned}));
  // The argument is named after the field it contains, so {2}.{2} becomes `reader.reader` or
  // `builder.builder`: the layout view inside the typed value. The schema is attached alongside,
  // since a dynamic value has no static type to tell it its fields.
  items.push_back(indent({
      line("fn from({}: {}<'a,{}>) -> Self {", {side.member, side.type, params}),
      indent(line("Self::Struct({0}::dynamic_struct::{1}::new({2}.{2}, "
                  "{0}::schema::StructSchema::new({0}::introspect::RawBrandedStructSchema { generic: "
                  "&_private::RAW_SCHEMA, field_types: _private::get_field_types::<{3}>, annotation_types: "
                  "_private::get_annotation_types::<{3}>})))",
                  {t.root, side.type, side.member, params})),
      line("}"),
  }));
  items.push_back(line("}"));
  items.push_back(blank_line());
}

// The Reader side's struct and its trait impls.
Lines reader_impls(const ModuleTexts& t) {
  // Copy and Clone are written out as impls. A derive would also demand Copy and Clone of each
  // type parameter, although the parameters occur just in a phantom field.
  const std::string_view root = t.root;
  const std::string& params = t.params.parameter_list;
  const std::string& where = t.params.where_owned;
  Lines items;
  items.reserve(ITEMS_OF_A_SIDE);
  items.push_back(blank_line());
  add_side_struct(t, READER_SIDE, items);
  // The template ends in a literal empty block "{}", which would read as a
  // placeholder, so it is appended after filling.
  items.push_back(line(fmt("impl <{}> ::core::marker::Copy for Reader<'_,{0}> {}", {params, where}) + " {}"));
  items.push_back(line("impl <{}> ::core::clone::Clone for Reader<'_,{0}> {} {", {params, where}));
  // Dereferencing is enough because Reader is Copy, and Copy in turn requires this Clone impl; the
  // two have to stay together.
  items.push_back(indent(line("fn clone(&self) -> Self { *self }")));
  items.push_back(line("}"));
  items.push_back(blank_line());
  add_type_id_impl(t, READER_SIDE, items);
  add_conversion_impls(t, READER_SIDE, items);
  // Prints through the dynamic value, so it needs the conversion added above as well as Copy,
  // which lets `*self` be passed by value.
  items.push_back(line("impl <{}> ::core::fmt::Debug for Reader<'_,{0}> {} {", {params, where}));
  items.push_back(indent({
      line("fn fmt(&self, f: &mut ::core::fmt::Formatter<'_>) -> ::core::result::Result<(), ::core::fmt::Error> {"),
      indent(line("core::fmt::Debug::fmt(&::core::convert::Into::<{}::dynamic_value::Reader<'_>>::into(*self), f)",
                  {root})),
      line("}"),
  }));
  items.push_back(line("}"));
  items.push_back(blank_line());
  items.push_back(
      line("impl <'a,{}> {}::traits::FromPointerReader<'a> for Reader<'a,{0}> {2} {", {params, root, where}));
  // `?` hands a malformed pointer's error to the caller; `default` carries the words to read from
  // when the field has a default value.
  items.push_back(indent({
      line("fn get_from_pointer(reader: &{}::private::layout::PointerReader<'a>, default: "
           "::core::option::Option<&'a [{0}::Word]>) -> {0}::Result<Self> {",
           {root}),
      indent(line("::core::result::Result::Ok(reader.get_struct(default)?.into())")),
      line("}"),
  }));
  items.push_back(line("}"));
  items.push_back(blank_line());
  items.push_back(
      line("impl <'a,{}> {}::traits::IntoInternalStructReader<'a> for Reader<'a,{0}> {2} {", {params, root, where}));
  items.push_back(indent({
      line("fn into_internal_struct_reader(self) -> {}::private::layout::StructReader<'a> {", {root}),
      indent(line("self.reader")),
      line("}"),
  }));
  items.push_back(line("}"));
  items.push_back(blank_line());
  items.push_back(line("impl <'a,{}> {}::traits::Imbue<'a> for Reader<'a,{0}> {2} {", {params, root, where}));
  items.push_back(indent({
      line("fn imbue(&mut self, cap_table: &'a {}::private::layout::CapTable) {", {root}),
      indent(line("self.reader.imbue({}::private::layout::CapTableReader::Plain(cap_table))", {root})),
      line("}"),
  }));
  items.push_back(line("}"));
  items.push_back(blank_line());
  return items;
}

Lines generate_reader_items(const ModuleTexts& t, bool has_pointer_field, Lines reader_members) {
  const std::string_view root = t.root;
  const std::string& params = t.params.parameter_list;
  const std::string& where = t.params.where_owned;
  // The impl opened below is kept out of the shared item because its header and its getters differ
  // from struct to struct.
  Lines items{shared_item(t, SharedStructItems::Item::ReaderImpls, [&] { return reader_impls(t); })};
  // Getters of pointer fields borrow from the message for 'a; without them
  // the anonymous lifetime suffices.
  if (has_pointer_field) {
    items.push_back(line("impl <'a,{}> Reader<'a,{0}> {} {", {params, where}));
  } else {
    items.push_back(line("impl <{}> Reader<'_,{0}> {} {", {params, where}));
  }
  // The field accessors come last, after two fixed methods. A struct without fields leaves that
  // part empty and still gets a valid impl.
  items.push_back(indent({
      line("pub fn reborrow(&self) -> Reader<'_,{}> {", {params}),
      indent(line("Self { .. *self }")),
      line("}"),
      blank_line(),
      line("pub fn total_size(&self) -> {}::Result<{0}::MessageSize> {", {root}),
      indent(line("self.reader.total_size()")),
      line("}"),
      seq(std::move(reader_members)),
  }));
  items.push_back(line("}"));
  return items;
}

// The Builder side's trait impls after its struct size.
Lines builder_impls(const ModuleTexts& t) {
  const std::string_view root = t.root;
  const std::string& params = t.params.parameter_list;
  const std::string& where = t.params.where_owned;
  Lines items;
  items.reserve(ITEMS_OF_A_SIDE);
  add_type_id_impl(t, BUILDER_SIDE, items);
  add_conversion_impls(t, BUILDER_SIDE, items);
  // Imbuing a builder takes the capability table as `&'a mut`, whereas the reader's version above
  // is content with a shared reference.
  items.push_back(line("impl <'a,{}> {}::traits::ImbueMut<'a> for Builder<'a,{0}> {2} {", {params, root, where}));
  items.push_back(indent({
      line("fn imbue_mut(&mut self, cap_table: &'a mut {}::private::layout::CapTable) {", {root}),
      indent(line("self.builder.imbue({}::private::layout::CapTableBuilder::Plain(cap_table))", {root})),
      line("}"),
  }));
  items.push_back(line("}"));
  items.push_back(blank_line());
  items.push_back(
      line("impl <'a,{}> {}::traits::FromPointerBuilder<'a> for Builder<'a,{0}> {2} {", {params, root, where}));
  // `_size` is ignored, since the size of a struct is fixed by its type. It is read through the
  // HasStructSize trait and not written as numbers, which keeps this text the same for different
  // structs.
  items.push_back(indent({
      line("fn init_pointer(builder: {}::private::layout::PointerBuilder<'a>, _size: u32) -> Self {", {root}),
      indent(line("builder.init_struct(<Self as {}::traits::HasStructSize>::STRUCT_SIZE).into()", {root})),
      line("}"),
      line("fn get_from_pointer(builder: {}::private::layout::PointerBuilder<'a>, default: "
           "::core::option::Option<&'a [{0}::Word]>) -> {0}::Result<Self> {",
           {root}),
      indent(line("::core::result::Result::Ok(builder.get_struct(<Self as "
                  "{}::traits::HasStructSize>::STRUCT_SIZE, default)?.into())",
                  {root})),
      line("}"),
  }));
  items.push_back(line("}"));
  items.push_back(blank_line());
  // Although listed with the builder's impls, this one is for Reader: it lets a reader be passed
  // to a setter, which copies the struct it views into the message being built.
  items.push_back(
      line("impl <{}> {}::traits::SetterInput<Owned<{0}>> for Reader<'_,{0}> {2} {", {params, root, where}));
  items.push_back(
      indent(line("fn set_pointer_builder(mut pointer: {}::private::layout::PointerBuilder<'_>, "
                  "value: Self, canonicalize: bool) -> {0}::Result<()> { "
                  "pointer.set_struct(&value.reader, canonicalize) }",
                  {root})));
  items.push_back(line("}"));
  items.push_back(blank_line());
  return items;
}

Lines generate_builder_items(const ModuleTexts& t, uint16_t data_words, uint16_t pointers, Lines builder_members) {
  const std::string_view root = t.root;
  const std::string& params = t.params.parameter_list;
  const std::string& where = t.params.where_owned;
  // The struct and its other impls are two separate shared items because the size impl between
  // them holds numbers of this struct and has to be generated each time.
  Lines items{shared_item(t, SharedStructItems::Item::BuilderStruct, [&] {
    Lines side{blank_line()};
    add_side_struct(t, BUILDER_SIDE, side);
    return side;
  })};
  items.push_back(line("impl <{}> {}::traits::HasStructSize for Builder<'_,{0}> {2} {", {params, root, where}));
  // With two data words and one pointer this ends in `StructSize { data: 2, pointers: 1 }`. A
  // brace followed by a blank is literal text; the empty pairs are the placeholders.
  items.push_back(
      indent(line("const STRUCT_SIZE: {}::private::layout::StructSize = "
                  "{0}::private::layout::StructSize { data: {}, pointers: {} };",
                  {root, data_words, pointers})));
  items.push_back(line("}"));
  items.push_back(shared_item(t, SharedStructItems::Item::BuilderImpls, [&] { return builder_impls(t); }));
  items.push_back(line("impl <'a,{}> Builder<'a,{0}> {} {", {params, where}));
  // Builder is not Copy, as it stands for exclusive access. into_reader therefore consumes it,
  // reborrow takes `&mut self` for a shorter-lived builder, and reborrow_as_reader borrows it
  // while the reader is in use.
  items.push_back(indent({
      line("pub fn into_reader(self) -> Reader<'a,{}> {", {params}),
      indent(line("self.builder.into_reader().into()")),
      line("}"),
      line("pub fn reborrow(&mut self) -> Builder<'_,{}> {", {params}),
      // A generic builder also carries its phantom field along.
      indent(line(t.generic ? "Builder { builder: self.builder.reborrow(), ..*self }"
                            : "Builder { builder: self.builder.reborrow() }")),
      line("}"),
      line("pub fn reborrow_as_reader(&self) -> Reader<'_,{}> {", {params}),
      indent(line("self.builder.as_reader().into()")),
      line("}"),
      blank_line(),
      line("pub fn total_size(&self) -> {}::Result<{0}::MessageSize> {", {root}),
      indent(line("self.builder.as_reader().total_size()")),
      line("}"),
      seq(std::move(builder_members)),
  }));
  items.push_back(line("}"));
  return items;
}

// The Pipeline struct, its impls and the head of the impl of its getters.
Lines pipeline_impls(const ModuleTexts& t) {
  const std::string_view root = t.root;
  // The shared part has to open with its own blank line, as it is placed straight after the
  // closing brace of the Builder impl.
  Lines items{blank_line()};
  if (!t.generic) {
    items.push_back(line("pub struct Pipeline { _typeless: {}::any_pointer::Pipeline }", {root}));
  } else {
    items.push_back(line("pub struct Pipeline{} {", {t.bracketed}));
    items.push_back(indent({
        line("_typeless: {}::any_pointer::Pipeline,", {root}),
        line(t.params.phantom_field),
    }));
    items.push_back(line("}"));
  }
  items.push_back(line("impl{} {}::capability::FromTypelessPipeline for Pipeline{0} {", {t.bracketed, root}));
  items.push_back(indent({
      line("fn new(typeless: {}::any_pointer::Pipeline) -> Self {", {root}),
      indent(line("Self { _typeless: typeless, {} }", {t.params.phantom_init})),
      line("}"),
  }));
  items.push_back(line("}"));
  // This impl is left open on purpose: generate_pipeline_items adds the getters, which differ per
  // struct, and then the closing brace. Nothing may be pushed after this line here.
  items.push_back(line("impl{} Pipeline{0} {} {", {t.bracketed, t.params.where_pipelined}));
  return items;
}

Lines generate_pipeline_items(const ModuleTexts& t, Lines pipeline_members) {
  // The last line closes the brace that pipeline_impls opened, not one from this list.
  return {
      shared_item(t, SharedStructItems::Item::PipelineImpls, [&] { return pipeline_impls(t); }),
      indent(seq(std::move(pipeline_members))),
      line("}"),
  };
}

Lines generate_private_module(Lines private_items) {
  // The module itself is private, so items that the rest of the generated crate refers to, such as
  // TYPE_ID, carry `pub(crate)` on their own.
  return {
      line("mod _private {"),
      indent(seq(std::move(private_items))),
      line("}"),
  };
}

}  // namespace

// Null until a SharedStructItems is constructed on this thread. Each thread has its own pointer,
// so a scope opened on one thread is not seen by another.
thread_local SharedStructItems* SharedStructItems::current_ = nullptr;

// Makes this object the current one and remembers the one before it. The arena is held by
// reference and has to outlive the object.
SharedStructItems::SharedStructItems(TextArena& arena) : outer_(std::exchange(current_, this)), arena_(arena) {}

// Restores the enclosing scope. This is right when scopes end in the reverse order of their
// construction, on the thread that opened them, as local variables do.
SharedStructItems::~SharedStructItems() { current_ = outer_; }

void generate_struct(const GeneratorContext& ctx, NodeWalk& walk, uint64_t node_id, std::string_view name,
                     Node::Reader node, Lines& output, Lines& nested_output) {
  const TypeParameterTexts params = parameters_texts(ctx, node);
  const bool generic = node.getIsGeneric();

  output.push_back(blank_line());
  push_doc(output, ctx.doc_comment(node_id));
  if (generic) {
    output.push_back(line("pub mod {} { /* {} */", {name, join(params.parameter_names, ",")}));
  } else {
    output.push_back(line("pub mod {} {", {name}));
  }
  const ModuleTexts texts{ctx.runtime_root, params, generic,
                          params.parameter_list.empty() ? std::string() : fmt("<{}>", {params.parameter_list})};

  auto st = node.getStruct();
  const uint16_t data_words = st.getDataWordCount();
  const uint16_t pointers = st.getPointerCount();
  const uint16_t discriminant_count = st.getDiscriminantCount();
  const uint32_t discriminant_offset = st.getDiscriminantOffset();

  // Every accessor of a field names its type, each for an item of its own,
  // and so does the table of field types.
  auto fields = st.getFields();
  // Indexed like `fields`, as is field_names below: entry i of each list describes field i. The
  // loop further down relies on this.
  std::vector<TypeTexts> field_types;
  field_types.reserve(fields.size());
  for (Field::Reader field : fields) field_types.push_back(field_type_texts(ctx, field));

  // So do the table of members by name and the union.
  const std::vector<std::optional<std::string>> field_names = readable_field_names(fields);

  Members members;
  reserve_members(fields.size(), members);
  // Runs before the field loop so that the schema data heads the private module and the default
  // declarations of fields follow it.
  add_schema_items(ctx, node, field_types, field_names, params, members.private_items);
  for (uint32_t index = 0; index < fields.size(); ++index) {
    // The index is the position in the schema's field list, which is also the key under which the
    // member's doc comment is looked up.
    add_field_members(ctx, walk, discriminant_offset, fields[index], field_names[index], field_types[index],
                      ctx.member_doc_comment(node_id, index), members, nested_output);
  }
  // Without a union there are no variants to list and the discriminant offset has no meaning, so
  // the whole block is skipped.
  if (discriminant_count > 0) add_union_members(ctx, discriminant_offset, params, members);
  // The value comes from the node id, and the HasTypeId impls of both sides refer to it as
  // `_private::TYPE_ID`.
  members.private_items.push_back(line("pub(crate) const TYPE_ID: u64 = {};", {hex_text(node_id, HexForm::Literal)}));

  Lines fixed = std::move(members.preamble);
  // The calls below add 19 items: 1 for Owned, 4 for the reader, 8 for the builder, 3 for the
  // pipeline and 3 for the private module. 24 leaves a margin of five.
  fixed.reserve(fixed.size() + 24);  // room for all the items appended below
  auto append = [&fixed](Lines items) {
    for (FormattedText& item : items) fixed.push_back(std::move(item));
  };
  // From here on the lists in `members` are moved out one after another, each exactly once, so
  // nothing may be added to them after its call.
  append(generate_owned_items(texts));
  append(generate_reader_items(texts, members.has_pointer_field, std::move(members.reader)));
  append(generate_builder_items(texts, data_words, pointers, std::move(members.builder)));
  append(generate_pipeline_items(texts, std::move(members.pipeline)));
  append(generate_private_module(std::move(members.private_items)));

  // The nested modules go inside this module's braces, after its own items. The caller's
  // nested_output is moved from here, so its contents are used up when the function returns.
  output.push_back(indent({seq(std::move(fixed)), seq(std::move(members.which_enum)), seq(std::move(nested_output))}));
  output.push_back(line("}"));
}

}  // namespace velmic
