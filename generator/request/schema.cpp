/*
 * Guards the boundary between a request's raw schema data and the generator. Each kind function
 * reads a union tag with which() and hands it to check_tag together with the last member it
 * accepts, so a switch on the result meets only tags up to that member. Text, nesting depth and
 * type classes get their checks here too, and a failed check raises an error instead of returning
 * a value.
 */
#include "generator/request/schema.h"

#include "generator/error.h"
#include "generator/text/rust_text.h"

namespace velmic {

std::string_view read_text(capnp::Text::Reader text) {
  // The view points into the message and copies nothing, so it must not outlive the request.
  std::string_view view(text.cStr(), text.size());
  if (!is_valid_utf8(view)) fail("text is not valid UTF-8");
  return view;
}

void check_tag(uint16_t tag, uint16_t last) {
  // The bound is inclusive, and tags are unsigned, so no lower check is needed: with GROUP (1) as
  // the last field kind, tag 2 fails.
  if (tag > last) {
    fail("Enum value or union discriminant " + std::to_string(tag) + " was not present in the schema.");
  }
}

Node::Which node_kind(Node::Reader node) {
  auto kind = node.which();
  check_tag(static_cast<uint16_t>(kind), static_cast<uint16_t>(Node::ANNOTATION));
  return kind;
}

Field::Which field_kind(Field::Reader field) {
  auto kind = field.which();
  check_tag(static_cast<uint16_t>(kind), static_cast<uint16_t>(Field::GROUP));
  return kind;
}

Type::Which type_kind(Type::Reader type) {
  auto kind = type.which();
  check_tag(static_cast<uint16_t>(kind), static_cast<uint16_t>(Type::ANY_POINTER));
  return kind;
}

Value::Which value_kind(Value::Reader value) {
  auto kind = value.which();
  check_tag(static_cast<uint16_t>(kind), static_cast<uint16_t>(Value::ANY_POINTER));
  return kind;
}

Type::AnyPointer::Which any_pointer_kind(Type::AnyPointer::Reader any) {
  auto kind = any.which();
  check_tag(static_cast<uint16_t>(kind), static_cast<uint16_t>(Type::AnyPointer::IMPLICIT_METHOD_PARAMETER));
  return kind;
}

Brand::Scope::Which scope_kind(Brand::Scope::Reader scope) {
  auto kind = scope.which();
  check_tag(static_cast<uint16_t>(kind), static_cast<uint16_t>(Brand::Scope::INHERIT));
  return kind;
}

Brand::Binding::Which binding_kind(Brand::Binding::Reader binding) {
  auto kind = binding.which();
  check_tag(static_cast<uint16_t>(kind), static_cast<uint16_t>(Brand::Binding::TYPE));
  return kind;
}

void check_nesting_depth(size_t depth, uint64_t node_id) {
  // Level 256 still passes; 257 is the first to fail.
  if (depth > MAX_NESTING_DEPTH) {
    fail("nesting deeper than " + std::to_string(MAX_NESTING_DEPTH) + " levels at node " + std::to_string(node_id));
  }
}

bool is_pointer_kind(Type::Which kind) {
  switch (kind) {
    case Type::TEXT:
    case Type::DATA:
    case Type::LIST:
    case Type::STRUCT:
    case Type::INTERFACE:
    case Type::ANY_POINTER:
      return true;
    // Enums land here: their tag lies between those of LIST and STRUCT, so a range test would
    // wrongly take them in.
    default:
      return false;
  }
}

bool is_number_kind(Type::Which kind) {
  // Type lists the integer and floating-point kinds as one run.
  static_assert(Type::FLOAT64 - Type::INT8 == 9);
  return kind >= Type::INT8 && kind <= Type::FLOAT64;
}

}  // namespace velmic
