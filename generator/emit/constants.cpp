/*
 * Turns const and annotation nodes into Rust text. For a const, the value's tag is first compared
 * with its type's; a switch on the kind then writes a single pub const item, or hands list and
 * struct values to generate_pointer_constant. An annotation becomes a module with its ID and a
 * function that returns its type. A mismatched tag, an unresolved enum or text that is not UTF-8
 * ends in fail, so no partial item is returned.
 */
#include "generator/emit/constants.h"

#include <string>

#include "generator/emit/schema_data.h"
#include "generator/error.h"
#include "generator/model/names.h"
#include "generator/model/type_mapping.h"
#include "generator/text/float_text.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// Value and Type list their kinds in the same order, so the tags compare.
static_assert(static_cast<int>(Value::VOID) == static_cast<int>(Type::VOID));
static_assert(static_cast<int>(Value::TEXT) == static_cast<int>(Type::TEXT));
// These sample points catch a kind inserted on one side only: it would shift the tags after it,
// and generate_const would then refuse matching pairs or accept wrong ones.
static_assert(static_cast<int>(Value::ANY_POINTER) == static_cast<int>(Type::ANY_POINTER));

// Writes the bytes as decimal numbers: 1 and 255 give "[1, 255]", and empty data gives "[]". The
// caller puts the "&" in front that makes it a slice.
std::string byte_list(capnp::Data::Reader data) {
  std::string out = "[";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(data[i]);
  }
  out += ']';
  return out;
}

// The value holds only the enumerant's index, so the variant's name has to come from the enum's
// own node, looked up by the type's ID. An ID that is missing, or that belongs to a node of
// another kind, fails here.
FormattedText enum_constant(const GeneratorContext& ctx, std::string_view name, Type::Reader type,
                            uint16_t enumerant_index) {
  uint64_t enum_id = type.getEnum().getTypeId();
  std::optional<Node::Reader> found = ctx.find_node(enum_id);
  if (!found || node_kind(*found) != Node::ENUM) fail(fmt("bad enum type ID: {}", {enum_id}));
  auto enumerants = found->getEnum().getEnumerants();
  // The index comes from the request and must be checked before it is used as a subscript: with
  // three enumerants 0 to 2 pass and 3 fails.
  if (enumerant_index >= enumerants.size()) fail(fmt("enumerant out of range: {}", {enumerant_index}));
  // The same variant name as the enum's own declaration gives it.
  std::string variant = variant_name(get_enumerant_name(enumerants[enumerant_index]));
  std::string type_text = type_string(ctx, type, Leaf::owned());
  return line("pub const {}: {} = {}::{};", {name, type_text, type_text, variant});
}

}  // namespace

FormattedText generate_const(const GeneratorContext& ctx, Node::Reader node) {
  std::string name = constant_name(ctx.last_name(node.getId()));
  auto const_node = node.getConst();
  Type::Reader type = const_node.getType();
  Type::Which kind = type_kind(type);
  Value::Reader value = const_node.getValue();
  Value::Which value_which = value_kind(value);
  // Has to precede the switch, whose cases read the value member that the type's kind names; past
  // this point that member is the one set.
  if (static_cast<int>(kind) != static_cast<int>(value_which)) fail("type does not match value");

  switch (kind) {
    case Type::VOID:
      return line("pub const {}: () = ();", {name});
    case Type::BOOL:
      return line("pub const {}: bool = {};", {name, value.getBool() ? "true" : "false"});
    case Type::INT8:
      return line("pub const {}: i8 = {};", {name, value.getInt8()});
    case Type::INT16:
      return line("pub const {}: i16 = {};", {name, value.getInt16()});
    case Type::INT32:
      return line("pub const {}: i32 = {};", {name, value.getInt32()});
    case Type::INT64:
      return line("pub const {}: i64 = {};", {name, value.getInt64()});
    case Type::UINT8:
      return line("pub const {}: u8 = {};", {name, value.getUint8()});
    case Type::UINT16:
      return line("pub const {}: u16 = {};", {name, value.getUint16()});
    case Type::UINT32:
      return line("pub const {}: u32 = {};", {name, value.getUint32()});
    case Type::UINT64:
      return line("pub const {}: u64 = {};", {name, value.getUint64()});
    case Type::FLOAT32:
      return line("pub const {}: f32 = {};", {name, float32_text(value.getFloat32())});
    case Type::FLOAT64:
      return line("pub const {}: f64 = {};", {name, float64_text(value.getFloat64())});
    case Type::TEXT:
      // Bytes that are not UTF-8 fail in string_literal, since a Rust &str cannot hold them. Data
      // constants have no such limit and go out as numbers.
      return line("pub const {}: &str = {};", {name, string_literal(read_text(value.getText()))});
    case Type::DATA:
      return line("pub const {}: &[u8] = &{};", {name, byte_list(value.getData())});
    case Type::LIST:
      return generate_pointer_constant(ctx, name, type, value.getList());
    case Type::STRUCT:
      return generate_pointer_constant(ctx, name, type, value.getStruct());
    case Type::ENUM:
      return enum_constant(ctx, name, type, value.getEnum());
    case Type::INTERFACE:
      // A legal schema can reach this, so the error carries its own kind, apart from those for a
      // malformed request.
      fail(ErrorKind::Unimplemented, "interface constants");
    case Type::ANY_POINTER:
      fail(ErrorKind::Unimplemented, "anypointer constants");
  }
  fail("type does not match value");  // unreachable: type_kind checked the tag
}

FormattedText generate_annotation(const GeneratorContext& ctx, Node::Reader node) {
  bool is_generic = node.getIsGeneric();
  TypeParameterTexts params = parameters_texts(ctx, node);
  const std::string& mod = ctx.last_name(node.getId());
  const std::string& root = ctx.runtime_root;

  Lines items{line("pub const ID: u64 = 0x{};", {hex_text(node.getId())})};

  std::string type_text = type_string(ctx, node.getAnnotation().getType(), Leaf::owned());
  if (is_generic) {
    // In the templates a bare {} takes the next argument and a numbered one repeats an argument by
    // its index from zero. Here {1} is the runtime root again; in the form without parameters
    // below, the root comes first and is {0}. Reordering the arguments means renumbering these.
    items.push_back(
        line("pub fn get_type<{}>() -> {}::introspect::Type {} { <{} as {1}::introspect::Introspect>::introspect() }",
             {params.parameter_list, root, params.where_owned, type_text}));
  } else {
    items.push_back(
        line("pub fn get_type() -> {}::introspect::Type { <{} as {0}::introspect::Introspect>::introspect() }",
             {root, type_text}));
  }
  return seq({line("pub mod {} {", {mod}), indent(std::move(items)), line("}")});
}

// Decodes the whole text before writing, so invalid input fails without a partial literal.
// Escaping works on code points, not bytes, and empty text gives just the two quotes.
std::string string_literal(std::string_view text) {
  auto chars = decode_utf8(text);
  if (!chars) fail("text is not valid UTF-8");
  std::string out = "\"";
  for (char32_t c : *chars) append_escaped_char(out, c);
  out += '"';
  return out;
}

}  // namespace velmic
