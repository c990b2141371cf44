// Reading the compiled schema: short names for the schema.capnp types and the
// checks the C++ reader leaves to its caller (UTF-8 text, union tags the
// schema does not define).
#pragma once

#include <capnp/schema.capnp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmic {

namespace schema = capnp::schema;
using Node = schema::Node;
using Field = schema::Field;
using Type = schema::Type;
using Value = schema::Value;
using Brand = schema::Brand;
using Annotation = schema::Annotation;
using Method = schema::Method;
using Enumerant = schema::Enumerant;
using Superclass = schema::Superclass;
using CodeGeneratorRequest = schema::CodeGeneratorRequest;

// Schema text as UTF-8; invalid UTF-8 is an error.
std::string_view read_text(capnp::Text::Reader text);

// Raises the reader's error for a union tag (or enum value) above `last`.
void check_tag(uint16_t tag, uint16_t last);

// The checked union tags of the schema types that velmic reads.
Node::Which node_kind(Node::Reader node);
Field::Which field_kind(Field::Reader field);
Type::Which type_kind(Type::Reader type);
Value::Which value_kind(Value::Reader value);
Type::AnyPointer::Which any_pointer_kind(Type::AnyPointer::Reader any);
Brand::Scope::Which scope_kind(Brand::Scope::Reader scope);
Brand::Binding::Which binding_kind(Brand::Binding::Reader binding);

// Whether a type kind is stored behind a pointer (text, data, list, struct,
// interface, anyPointer).
bool is_pointer_kind(Type::Which kind);

// Whether a type kind is a number (the integer and floating-point kinds),
// stored in the data section.
bool is_number_kind(Type::Which kind);

// The result struct the schema compiler gives every streaming method, from
// capnp/stream.capnp; the generated code never names it.
inline constexpr uint64_t STREAM_RESULT_ID = 0x995f9a3377c0b16eull;

// The discriminant value of a field outside the struct's unnamed union.
inline constexpr uint16_t NO_DISCRIMINANT = 0xffff;

// The deepest nesting accepted, counting the outermost node as level 1, for
// declarations (nested nodes, groups, scope chains) and superclass chains
// alike: far beyond any real schema, and shallow enough that the recursive
// walks over them keep to a small stack and linear time.
inline constexpr size_t MAX_NESTING_DEPTH = 256;

// Raises "nesting deeper than 256 levels at node {id}" when `depth`, the
// level of node `node_id`, exceeds MAX_NESTING_DEPTH.
void check_nesting_depth(size_t depth, uint64_t node_id);

}  // namespace velmic
