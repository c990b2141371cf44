/*
 * Builds the text of a field's getter: its return type, its body and, for a pointer field with an
 * explicit default, the declaration of that default. A group only converts the enclosing reader or
 * builder. A slot goes through two switches on its type's kind, the first for the return type and
 * the second for the read expression, with the default's tag checked in between. An optional field
 * then has its expression wrapped in a null check, so the flag set by the first switch must agree
 * with what the second one writes.
 */
#include "generator/emit/field_getters.h"

#include <capnp/any.h>

#include <bit>

#include "generator/emit/schema_data.h"
#include "generator/error.h"
#include "generator/model/names.h"
#include "generator/model/type_mapping.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// A default value is checked against its slot's type by comparing union tags:
// Type and Value list their kinds in the same order.
static_assert(static_cast<uint16_t>(Type::VOID) == static_cast<uint16_t>(Value::VOID));
static_assert(static_cast<uint16_t>(Type::FLOAT64) == static_cast<uint16_t>(Value::FLOAT64));
static_assert(static_cast<uint16_t>(Type::TEXT) == static_cast<uint16_t>(Value::TEXT));
// Without this shared order the tag comparison in slot_getter would reject good defaults or let a
// wrong one through to the value getters.
static_assert(static_cast<uint16_t>(Type::ANY_POINTER) == static_cast<uint16_t>(Value::ANY_POINTER));

// The target of a default value's pointer. Every pointer member of Value
// (text, data, list, struct, anyPointer) lives in pointer slot 0; a Value
// without a pointer section reads as a null pointer.
capnp::AnyPointer::Reader default_pointer(Value::Reader value) {
  auto pointers = capnp::AnyStruct::Reader(value).getPointerSection();
  // An empty section has no slot 0 to index, so the null pointer is made here.
  if (pointers.size() == 0) return capnp::AnyPointer::Reader();
  return pointers[0];
}

// The read expression of an integer field (floats pass their bit pattern),
// handed to `read` with its template.
template <class T, class Read>
void primitive_case(Read&& read, std::string_view type, std::string_view member, uint32_t offset, T default_value,
                    T zero) {
  // Cap'n Proto stores a data field XORed with its default, so that zeroed memory reads as the
  // default. A zero default needs no mask; a u16 at offset 3 with default 5 is read with
  // get_data_field_mask::<u16>(3, 5), where a stored 0 gives 5.
  if (default_value == zero) return read("self.{}.get_data_field::<{}>({})", {member, type, offset});
  read("self.{}.get_data_field_mask::<{}>({}, {})", {member, type, offset, default_value});
}

// `types` are the group's (TypeTexts::group).
GetterText group_getter(const TypeTexts& types, Side side, GetterUse use) {
  // The comma depends on the parameters: without them the type ends in <'a>, with a parameter T in
  // <'a,T>. A group shares its parent's storage, so the getter has no pointer to follow, cannot
  // fail and returns no Result.
  const std::string& params = types.group_parameters();
  std::string type =
      fmt("{}::{}<'a{}{}>", {types.group_module(), side_names(side).type, params.empty() ? "" : ",", params});
  GetterText result;
  result.return_type = use == GetterUse::Method ? fmt("-> {}", {type}) : std::move(type);
  result.body = line("self.{}.into()", {side_names(side).member});
  return result;
}

// Works for both sides; the side selects the member that is read, the leaf types and the pointer
// trait. The name serves only to name the default's constant, and the types must have been made
// for this same field.
GetterText slot_getter(const GeneratorContext& ctx, Field::Reader field, std::string_view name, const TypeTexts& types,
                       Side side, GetterUse use) {
  const std::string& root = ctx.runtime_root;
  auto slot = field.getSlot();
  // Counted in units of the field's own size, not in bytes: a u32 at offset 2 starts at byte 8, a
  // bool at offset 9 is the second bit of the second byte. For pointer fields it is the index in
  // the pointer section.
  uint32_t offset = slot.getOffset();
  const bool is_reader = side == Side::Reader;
  const std::string_view member = side_names(side).member;
  Leaf leaf = is_reader ? Leaf::reader("'a") : Leaf::builder("'a");
  Type::Reader type = types.type();
  std::string type_text = types.of(leaf);
  auto value = slot.getDefaultValue();
  Value::Which value_tag = value_kind(value);
  bool is_option = is_option_field(field);
  // This may move type_text away, so the code below uses value_type.
  std::string value_type = is_option ? fmt("Option<{}>", {type_text}) : std::move(type_text);

  Type::Which kind = type_kind(type);
  // A method's return type follows "-> "; one returning () has none. Made
  // in one string.
  const std::string_view arrow = use == GetterUse::Method ? "-> " : "";
  std::string return_type;
  // Records whether the read expression yields a Result; the null check at the end needs it to
  // choose between None and Ok(None).
  bool is_result = false;
  switch (kind) {
    case Type::ENUM:
      return_type = fmt("{}::core::result::Result<{},{}::NotInSchema>", {arrow, value_type, root});
      is_result = true;
      break;
    case Type::INTERFACE:
      // The client type does not depend on the side, so reader and builder return the same type
      // here.
      return_type = fmt("{}{}::Result<{}>", {arrow, root, types.of(Leaf::client())});
      is_result = true;
      break;
    case Type::ANY_POINTER:
      // A type parameter is read through a conversion trait that can fail. A plain AnyPointer is
      // only wrapped, without looking at what it points to, and needs no Result.
      if (is_parameter(type)) {
        return_type = fmt("{}{}::Result<{}>", {arrow, root, value_type});
        is_result = true;
      } else {
        return_type = fmt("{}{}", {arrow, value_type});
      }
      break;
    case Type::TEXT:
    case Type::DATA:
    case Type::LIST:
    case Type::STRUCT:
      return_type = fmt("{}{}::Result<{}>", {arrow, root, value_type});
      is_result = true;
      break;
    default:  // void, bool and the numbers
      return_type = fmt("{}{}", {arrow, value_type});
      break;
  }
  if (use == GetterUse::Method && return_type == "-> ()") return_type.clear();

  // The switch below reads the default by the type's kind, so the tags must agree before it. The
  // first switch looks at the type alone and can run earlier.
  if (static_cast<uint16_t>(value_tag) != static_cast<uint16_t>(kind)) fail("default value was of wrong type");

  GetterText result;
  // The read expression: the whole body, filled straight into its line, or
  // for an optional field the part its body wraps.
  std::string expr;
  // Each kind calls this once, directly or through primitive_case. It fills either the body or
  // expr, and expr is used only by the null check at the end.
  auto read = [&](const Template& tmpl, std::initializer_list<Arg> args) {
    if (is_option) {
      expr = fmt(tmpl, args);
    } else {
      result.body = line(tmpl, args);
    }
  };
  switch (kind) {
    case Type::VOID:
      // A method's body is then an empty line.
      if (use == GetterUse::Method) {
        read("", {});
      } else {
        read("()", {});
      }
      break;
    case Type::BOOL:
      // The same masking as for numbers, on one bit: with a default of true a stored 0 reads as
      // true.
      if (value.getBool()) {
        read("self.{}.get_bool_field_mask({}, true)", {member, offset});
      } else {
        read("self.{}.get_bool_field({})", {member, offset});
      }
      break;
    case Type::INT8:
      primitive_case<int8_t>(read, value_type, member, offset, value.getInt8(), 0);
      break;
    case Type::INT16:
      primitive_case<int16_t>(read, value_type, member, offset, value.getInt16(), 0);
      break;
    case Type::INT32:
      primitive_case<int32_t>(read, value_type, member, offset, value.getInt32(), 0);
      break;
    case Type::INT64:
      primitive_case<int64_t>(read, value_type, member, offset, value.getInt64(), 0);
      break;
    case Type::UINT8:
      primitive_case<uint8_t>(read, value_type, member, offset, value.getUint8(), 0);
      break;
    case Type::UINT16:
      primitive_case<uint16_t>(read, value_type, member, offset, value.getUint16(), 0);
      break;
    case Type::UINT32:
      primitive_case<uint32_t>(read, value_type, member, offset, value.getUint32(), 0);
      break;
    case Type::UINT64:
      primitive_case<uint64_t>(read, value_type, member, offset, value.getUint64(), 0);
      break;
    case Type::FLOAT32:
      // Comparing bits rather than floats keeps -0.0 apart from 0.0: its pattern is 2147483648,
      // not zero, so it gets a mask. A float comparison would call them equal and lose the sign.
      // The mask is passed as this integer while the type argument stays the float's.
      primitive_case<uint32_t>(read, value_type, member, offset, std::bit_cast<uint32_t>(value.getFloat32()), 0);
      break;
    case Type::FLOAT64:
      primitive_case<uint64_t>(read, value_type, member, offset, std::bit_cast<uint64_t>(value.getFloat64()), 0);
      break;
    case Type::ENUM:
      // The mask works on the raw number, before the conversion: with default 2, a stored 0
      // becomes 2 and then goes to try_from. The generated call does not name its target type,
      // which Rust infers from the return type.
      if (value.getEnum() == 0) {
        read("::core::convert::TryFrom::try_from(self.{}.get_data_field::<u16>({}))", {member, offset});
      } else {
        read("::core::convert::TryFrom::try_from(self.{}.get_data_field_mask::<u16>({}, {}))",
             {member, offset, value.getEnum()});
      }
      break;
    case Type::TEXT:
    case Type::DATA:
    case Type::LIST:
    case Type::STRUCT: {
      std::string_view default_arg = "::core::option::Option::None";
      // Declared outside the if because default_arg becomes a view into it and is still read after
      // that block ends.
      std::string explicit_default;
      if (slot.getHadExplicitDefault()) {
        std::string default_name = fmt("DEFAULT_{}", {snake_to_upper_case(camel_to_snake_case(name))});
        // Both sides read the one declaration, which the reader side makes.
        if (is_reader) result.default_decl = word_array_declaration(ctx, default_name, default_pointer(value), true);
        // The path fixes where the declaration belongs: in the _private module, under this exact
        // name. A name that becomes max_count gives DEFAULT_MAX_COUNT. The builder's text carries
        // no declaration, so the reader's must be emitted too.
        explicit_default = fmt("::core::option::Option::Some(&_private::{}[..])", {default_name});
        default_arg = explicit_default;
      }
      // The reader's trait takes the pointer by reference, the builder's by value, hence two
      // templates.
      if (is_reader) {
        read("{}::traits::FromPointerReader::get_from_pointer(&self.{}.get_pointer_field({}), {})",
             {root, member, offset, default_arg});
      } else {
        read("{}::traits::FromPointerBuilder::get_from_pointer(self.{}.get_pointer_field({}), {})",
             {root, member, offset, default_arg});
      }
      break;
    }
    case Type::INTERFACE:
      // The Ok value is wrapped in the client type, which Rust infers from the return type; an
      // error is passed on as it is.
      read(
          "match self.{}.get_pointer_field({}).get_capability() { ::core::result::Result::Ok(c) => "
          "::core::result::Result::Ok({}::capability::FromClientHook::new(c)), ::core::result::Result::Err(e) => "
          "::core::result::Result::Err(e)}",
          {member, offset, root});
      break;
    case Type::ANY_POINTER:
      if (!is_parameter(type)) {
        read("{}::any_pointer::{}::new(self.{}.get_pointer_field({}))", {root, side_names(side).type, member, offset});
      } else if (is_reader) {
        read(
            "{}::traits::FromPointerReader::get_from_pointer(&self.{}.get_pointer_field({}), "
            "::core::option::Option::None)",
            {root, member, offset});
      } else {
        read(
            "{}::traits::FromPointerBuilder::get_from_pointer(self.{}.get_pointer_field({}), "
            "::core::option::Option::None)",
            {root, member, offset});
      }
      break;
  }

  if (is_option) {
    // The null check comes before the read, since reading a null pointer gives a default value and
    // could not tell an absent field from an empty one. For a field that returns a Result, null
    // gives Ok(None), a good value Ok(Some(value)), and a failed read stays an error.
    result.body = seq({
        line("if self.{}.is_pointer_field_null({}) {", {member, offset}),
        // This path has no leading "::", unlike the others.
        indent(
            line(is_result ? "core::result::Result::Ok(core::option::Option::None)" : "::core::option::Option::None")),
        line("} else {"),
        indent(is_result ? line("{}.map(::core::option::Option::Some)", {expr})
                         : line("::core::option::Option::Some({})", {expr})),
        line("}"),
    });
  }
  result.return_type = std::move(return_type);
  return result;
}

}  // namespace

// The types must match the field's kind, a group's for a group and a slot's otherwise, because
// each branch asks for different texts. A group has no default and ignores the context and the
// name.
GetterText getter_text(const GeneratorContext& ctx, Field::Reader field, std::string_view name, const TypeTexts& types,
                       Side side, GetterUse use) {
  if (field_kind(field) == Field::GROUP) return group_getter(types, side, use);
  return slot_getter(ctx, field, name, types, side, use);
}

}  // namespace velmic
