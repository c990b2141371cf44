/*
 * Builds the Rust text of the methods that write a field (set_, init_ and initn_) and of the has_
 * test for pointer fields. add_setter_methods first picks parameter types and bodies from the
 * field's kind, then emits a method for each type it has filled in, so its two halves meet only in
 * those locals. Initializing a group also resets its fields, which zero_fields does by descending
 * into nested groups; the mut_self flag runs through that descent and ends up in the init_
 * signature. A union member gets one extra statement ahead of its body, the discriminant write
 * that makes it the active member.
 */
#include "generator/emit/field_setters.h"

#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "generator/error.h"
#include "generator/model/type_mapping.h"
#include "generator/model/walk.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// The statement that resets a slot to zero, or nothing for a Void slot.
// Clearing a pointer reborrows the builder, so it sets `mut_self`.
std::optional<FormattedText> zero_slot(const GeneratorContext& ctx, Field::Slot::Reader slot, bool& mut_self) {
  const Type::Which kind = type_kind(slot.getType());
  const uint32_t offset = slot.getOffset();
  if (kind == Type::VOID) return std::nullopt;
  if (kind == Type::BOOL) return line("self.builder.set_bool_field({}, false);", {offset});
  if (is_number_kind(kind)) {
    // The zero literal carries the type as its suffix: 0i32.
    std::string type = type_string(ctx, slot.getType(), Leaf::builder("'a"));
    // Type i32 at offset 3 gives set_data_field::<i32>(3, 0i32); the {0} repeats the first
    // argument.
    return line("self.builder.set_data_field::<{}>({}, 0{0});", {type, offset});
  }
  if (kind == Type::ENUM) return line("self.builder.set_data_field::<u16>({}, 0u16);", {offset});
  // Every other kind is a pointer.
  mut_self = true;
  // The reborrow keeps self.builder usable for the statements after this one, since the init_
  // method of a group still ends with self.builder.into().
  return line("self.builder.reborrow().get_pointer_field({}).clear();", {offset});
}

// `walk` holds the groups being zeroed, outermost first: a request whose
// groups contain themselves must not recurse forever.
FormattedText zero_fields(const GeneratorContext& ctx, uint64_t node_id, bool& mut_self, NodeWalk& walk) {
  auto node = ctx.node(node_id);
  // The id must lead to a struct node, because the slots to reset are read from getStruct() below.
  if (node_kind(node) != Node::STRUCT) fail("zero_fields_of_group() expected a struct");
  auto group = node.getStruct();
  // A group on the walk was found and checked when first entered.
  NodeWalk::Step step(walk, node_id);

  Lines statements;
  // Writing 0 selects the member whose discriminant is 0, so a freshly initialized group starts on
  // that member whatever it held before.
  if (group.getDiscriminantCount() != 0) {
    statements.push_back(line("self.builder.set_data_field::<u16>({}, 0);", {group.getDiscriminantOffset()}));
  }
  for (auto field : group.getFields()) {
    if (field_kind(field) == Field::GROUP) {
      // The nested statements stay one sequence of their own. Sharing mut_self lets a pointer at
      // any depth make the outermost receiver mutable.
      statements.push_back(zero_fields(ctx, field.getGroup().getTypeId(), mut_self, walk));
      continue;
    }
    // Statements are compared as text: two i32 members at offset 1 give one reset, while an i32
    // and a u32 member there give two, which both write zero.
    std::optional<FormattedText> statement = zero_slot(ctx, field.getSlot(), mut_self);
    // Members of a union may share a slot; reset it once. Lines inside
    // nested groups' sequences are not compared.
    if (statement && !contains(statements, *statement)) statements.push_back(std::move(*statement));
  }
  return seq(std::move(statements));
}

// The body of a method of a union member selects the member first.
FormattedText method_body(const std::optional<FormattedText>& select, FormattedText statements) {
  if (!select) return indent(std::move(statements));
  // The selection has to come first because the statements may end in the expression that the
  // method returns.
  return indent({*select, std::move(statements)});
}

}  // namespace

// Each call starts a walk of its own, so the same group can be reset by any number of methods and
// is refused only when met again inside itself.
FormattedText zero_fields_of_group(const GeneratorContext& ctx, uint64_t node_id, bool& mut_self) {
  NodeWalk walk("group {} contains itself");
  return zero_fields(ctx, node_id, mut_self, walk);
}

// Callers choose between the plain and the _mask form of a setter by whether a mask comes back. An
// int32 default of 5 gives "5", and 0 gives nothing.
std::optional<std::string> prim_default(Value::Reader value) {
  // Nothing stands for a zero default; a nonzero one prints as its mask.
  auto nonzero = [](auto number) -> std::optional<std::string> {
    if (number == 0) return std::nullopt;
    return fmt("{}", {number});
  };
  switch (value_kind(value)) {
    case Value::BOOL:
      // False is the zero of a bool, so only a default of true needs a mask.
      return value.getBool() ? std::optional<std::string>("true") : std::nullopt;
    case Value::INT8:
      return nonzero(value.getInt8());
    case Value::INT16:
      return nonzero(value.getInt16());
    case Value::INT32:
      return nonzero(value.getInt32());
    case Value::INT64:
      return nonzero(value.getInt64());
    case Value::UINT8:
      return nonzero(value.getUint8());
    case Value::UINT16:
      return nonzero(value.getUint16());
    case Value::UINT32:
      return nonzero(value.getUint32());
    case Value::UINT64:
      return nonzero(value.getUint64());
    // Floats are masked with their bit pattern, the same one the getter uses,
    // so negative zero gives its sign bit and reads back unchanged.
    case Value::FLOAT32: {
      auto bits = std::bit_cast<uint32_t>(value.getFloat32());
      // The test is on the bits, not on the float: -0.0 == 0 holds, so comparing the float would
      // lose the mask 2147483648u32. A default of 1.0 gives 1065353216u32.
      if (bits == 0) return std::nullopt;
      return fmt("{}u32", {bits});
    }
    case Value::FLOAT64: {
      auto bits = std::bit_cast<uint64_t>(value.getFloat64());
      // The same test on 64 bits; 1.0 gives 4607182418800017408u64.
      if (bits == 0) return std::nullopt;
      return fmt("{}u64", {bits});
    }
    default:
      // Enum values end here too: their defaults are handled in add_setter_methods and must not be
      // passed in.
      fail("Non-primitive value found where primitive was expected.");
  }
}

// setter_type, init_type and initn decide what is emitted, and one left empty means that this kind
// of field has no such method. A group gets only init_, a number only set_, a text both, and a
// field of a type parameter all three. The kind is checked before anything is appended, so an
// unrecognized type leaves `methods` untouched.
void add_setter_methods(const GeneratorContext& ctx, uint32_t discriminant_offset, std::string_view styled_name,
                        Field::Reader field, const TypeTexts& types, const DocBlock& doc, Lines& methods) {
  const std::string& root = ctx.runtime_root;
  // Each body is one statement, or a sequence of them.
  FormattedText setter_body;
  std::string_view setter_param = "value";
  // True when the body's last expression is a Result, which the signature then has to return.
  bool setter_result = false;
  FormattedText init_body;
  std::string_view init_param;  // a sized initializer's only parameter
  // Only zeroing a group can set this. It turns the receiver of init_ into `mut self`, which
  // reborrow() needs.
  bool mut_self = false;
  std::optional<std::string> setter_type;
  std::optional<std::string> init_type;
  // Offset and result type of the sized initializer of a generic any-pointer.
  std::optional<std::pair<uint32_t, std::string>> initn;

  std::optional<FormattedText> select;
  uint16_t discriminant = field.getDiscriminantValue();
  if (discriminant != NO_DISCRIMINANT) {
    // With discriminant_offset 4 and value 2 this reads set_data_field::<u16>(4, 2).
    select = line("self.builder.set_data_field::<u16>({}, {});", {discriminant_offset, discriminant});
  }

  if (field_kind(field) == Field::GROUP) {
    const std::string& params = types.group_parameters();
    // The resets must precede into(), which consumes the builder and is the method's return value.
    init_body = seq({zero_fields_of_group(ctx, field.getGroup().getTypeId(), mut_self), line("self.builder.into()")});
    // No parameters give Builder<'a>; the parameters T,U give Builder<'a,T,U>.
    init_type = fmt("{}::Builder<'a{}{}>", {types.group_module(), params.empty() ? "" : ",", params});
  } else {
    auto slot = field.getSlot();
    uint32_t offset = slot.getOffset();
    Type::Reader type = types.type();
    // Read unchecked: an undefined kind has a message of its own here.
    switch (type.which()) {
      case Type::VOID:
        setter_type = "()";
        // The underscore keeps Rust from warning about an unused parameter. The body stays empty,
        // so in a union this setter does nothing but select the member.
        setter_param = "_value";
        break;
      case Type::BOOL: {
        auto mask = prim_default(slot.getDefaultValue());
        setter_type = "bool";
        // Cap'n Proto stores a value XORed with its default, so that zeroed memory reads as the
        // default. A default of true at offset 3 gives set_bool_field_mask(3, value, true).
        setter_body = mask ? line("self.builder.set_bool_field_mask({}, value, {});", {offset, *mask})
                           : line("self.builder.set_bool_field({}, value);", {offset});
        break;
      }
      case Type::TEXT:
        setter_type = fmt("impl {}::traits::SetterInput<{0}::text::Owned>", {root});
        // The unwrap turns a failed write into a panic, so setter_result stays false and the
        // signature has no return type.
        setter_body = line(
            "{}::traits::SetterInput::set_pointer_builder(self.builder.reborrow().get_pointer_field({}), value, "
            "false).unwrap()",
            {root, offset});
        init_param = "size: u32";
        // Without a reborrow the builder itself is consumed, which lets the returned text builder
        // live for the whole of 'a.
        init_body = line("self.builder.get_pointer_field({}).init_text(size)", {offset});
        init_type = fmt("{}::text::Builder<'a>", {root});
        break;
      case Type::DATA:
        setter_type = fmt("{}::data::Reader<'_>", {root});
        setter_body = line("self.builder.reborrow().get_pointer_field({}).set_data(value);", {offset});
        init_param = "size: u32";
        init_body = line("self.builder.get_pointer_field({}).init_data(size)", {offset});
        init_type = fmt("{}::data::Builder<'a>", {root});
        break;
      case Type::LIST: {
        // The element kind changes only the parameter type: the first group takes the list's
        // reader type itself, the others whatever implements SetterInput for the owned list type.
        // The body below serves both.
        switch (type_kind(type.getList().getElementType())) {
          case Type::DATA:
          case Type::LIST:
          case Type::STRUCT:
          case Type::INTERFACE:
          case Type::ANY_POINTER:
            setter_type = types.of(Leaf::reader("'_"));
            break;
          default:  // void, bool, numbers, text, enum
            setter_type = fmt("impl {}::traits::SetterInput<{}>", {root, types.of(Leaf::owned())});
            break;
        }
        setter_body = line(
            "{}::traits::SetterInput::set_pointer_builder(self.builder.reborrow().get_pointer_field({}), value, false)",
            {root, offset});
        // The call above ends without a semicolon, so its Result is what the setter returns.
        setter_result = true;
        init_param = "size: u32";
        init_body = line("{}::traits::FromPointerBuilder::init_pointer(self.builder.get_pointer_field({}), size)",
                         {root, offset});
        init_type = types.of(Leaf::builder("'a"));
        break;
      }
      case Type::ENUM:
        setter_type = ctx.qualified_module(type.getEnum().getTypeId());
        // The presence of a default decides here, not its value, so an explicit 0 still gives the
        // mask form, unlike in prim_default. Value 2 at offset 5 gives
        // set_data_field_mask::<u16>(5, value as u16, 2).
        if (slot.getHadExplicitDefault()) {
          auto value = slot.getDefaultValue();
          if (value_kind(value) != Value::ENUM) fail("enum default not an Enum");
          setter_body =
              line("self.builder.set_data_field_mask::<u16>({}, value as u16, {});", {offset, value.getEnum()});
        } else {
          setter_body = line("self.builder.set_data_field::<u16>({}, value as u16);", {offset});
        }
        break;
      case Type::STRUCT:
        setter_type = types.of(Leaf::reader("'_"));
        setter_body = line(
            "{}::traits::SetterInput::set_pointer_builder(self.builder.reborrow().get_pointer_field({}), value, false)",
            {root, offset});
        setter_result = true;
        // The init_ method of a struct has no size parameter, so the size argument is fixed at 0.
        init_body =
            line("{}::traits::FromPointerBuilder::init_pointer(self.builder.get_pointer_field({}), 0)", {root, offset});
        init_type = types.of(Leaf::builder("'a"));
        break;
      case Type::INTERFACE:
        setter_type = types.of(Leaf::client());
        // Moves the hook out of a client passed by value, through the pub `client` field that
        // generated Client structs declare. There is no init_ for a capability.
        setter_body =
            line("self.builder.reborrow().get_pointer_field({}).set_capability(value.client.hook);", {offset});
        break;
      case Type::ANY_POINTER:
        // A type parameter gets a setter, init_ and the sized initn_; a plain any-pointer gets
        // only init_.
        if (is_parameter(type)) {
          setter_type = fmt("impl {}::traits::SetterInput<{}>", {root, types.of(Leaf::owned())});
          setter_body = line(
              "{}::traits::SetterInput::set_pointer_builder(self.builder.reborrow().get_pointer_field({}), value, "
              "false)",
              {root, offset});
          setter_result = true;
          init_body =
              line("{}::any_pointer::Builder::new(self.builder.get_pointer_field({})).init_as()", {root, offset});
          init_type = types.of(Leaf::builder("'a"));
          initn.emplace(offset, *init_type);
        } else {
          // The clear comes before the builder is handed out, so nothing the pointer held earlier
          // shows through it.
          init_body = seq({
              line("let mut result = {}::any_pointer::Builder::new(self.builder.get_pointer_field({}));",
                   {root, offset}),
              line("result.clear();"),
              line("result"),
          });
          init_type = fmt("{}::any_pointer::Builder<'a>", {root});
        }
        break;
      default: {
        // What is left are the numbers, and tags the schema does not define.
        if (!is_number_kind(type.which())) fail("unrecognized type");
        std::string type_text = types.of(Leaf::reader("'a"));
        auto mask = prim_default(slot.getDefaultValue());
        setter_type = type_text;
        // A u16 field at offset 2 with default 10 gives set_data_field_mask::<u16>(2, value, 10).
        // A float passes its bit pattern as the mask, such as 1065353216u32 for 1.0.
        setter_body = mask ? line("self.builder.set_data_field_mask::<{}>({}, value, {});", {type_text, offset, *mask})
                           : line("self.builder.set_data_field::<{}>({}, value);", {type_text, offset});
        break;
      }
    }
  }

  // Methods are appended in a fixed order, initn_, set_, init_, and each repeats the doc text and
  // the member selection.
  if (initn) {
    auto& [offset, builder_type] = *initn;
    push_doc(methods, doc);
    methods.push_back(line("#[inline]"));
    methods.push_back(line("pub fn initn_{}(self, length: u32) -> {} {", {styled_name, builder_type}));
    methods.push_back(method_body(
        select,
        line("{}::any_pointer::Builder::new(self.builder.get_pointer_field({})).initn_as(length)", {root, offset})));
    methods.push_back(line("}"));
  }
  if (setter_type) {
    push_doc(methods, doc);
    methods.push_back(line("#[inline]"));
    if (setter_result) {
      methods.push_back(line("pub fn set_{}(&mut self, {}: {}) -> {}::Result<()> {",
                             {styled_name, setter_param, *setter_type, root}));
    } else {
      methods.push_back(line("pub fn set_{}(&mut self, {}: {})  {", {styled_name, setter_param, *setter_type}));
    }
    methods.push_back(method_body(select, std::move(setter_body)));
    methods.push_back(line("}"));
  }
  if (init_type) {
    push_doc(methods, doc);
    methods.push_back(line("#[inline]"));
    // init_param is empty for groups, structs and any-pointers, which gives `(self, )`; Rust
    // accepts the trailing comma.
    methods.push_back(
        line("pub fn init_{}({}self, {}) -> {} {", {styled_name, mut_self ? "mut " : "", init_param, *init_type}));
    methods.push_back(method_body(select, std::move(init_body)));
    methods.push_back(line("}"));
  }
}

FormattedText generate_haser(uint32_t discriminant_offset, std::string_view styled_name, Field::Reader field,
                             Type::Reader type, Side side) {
  // Groups, and fields of a kind the schema does not define, have no
  // has-method (their type reads as Void); that is not an error.
  if (!is_pointer_kind(type_kind(type))) return seq({});
  std::string_view member = side_names(side).member;
  // Read only after the return above, because a group has no slot.
  uint32_t offset = field.getSlot().getOffset();
  FormattedText is_set = side == Side::Reader ? line("!self.{}.get_pointer_field({}).is_null()", {member, offset})
                                              : line("!self.{}.is_pointer_field_null({})", {member, offset});
  // A union member is set only while the union holds it.
  uint16_t discriminant = field.getDiscriminantValue();
  // Union members may share a pointer slot, so a non-null pointer alone proves nothing. With
  // discriminant_offset 4 and value 2, the first line returns false unless the u16 there is 2.
  FormattedText body = discriminant == NO_DISCRIMINANT
                           ? indent(std::move(is_set))
                           : indent({line("if self.{}.get_data_field::<u16>({}) != {} { return false; }",
                                          {member, discriminant_offset, discriminant}),
                                     std::move(is_set)});
  return seq({
      line("#[inline]"),
      line("pub fn has_{}(&self) -> bool {", {styled_name}),
      std::move(body),
      line("}"),
  });
}

}  // namespace velmic
