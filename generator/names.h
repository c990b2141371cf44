// Turning schema names into Rust identifiers, and the three annotations
// (name, parentModule, option) that let a schema author override them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "generator/schema.h"

namespace velmic {

inline constexpr uint64_t NAME_ANNOTATION_ID = 0xc2fe4c6d100166d0ull;
inline constexpr uint64_t PARENT_MODULE_ANNOTATION_ID = 0xabee386cd1450364ull;
inline constexpr uint64_t OPTION_ANNOTATION_ID = 0xabfef22c4ee1964eull;

// fooBarBaz -> foo_bar_baz; every uppercase letter after the first starts a word.
std::string camel_to_snake_case(std::string_view name);
// foo_bar -> FOO_BAR (ASCII letters only; no separators added).
std::string snake_to_upper_case(std::string_view name);
// fooBar -> FooBar (ASCII rule on the first character).
std::string capitalize_first_letter(std::string_view name);
// snake case, with "_" appended to a keyword (type -> type_) and names that
// later Rust editions reserve written as raw identifiers (async -> r#async).
std::string module_name(std::string_view name);
std::string capnp_name_to_rust_name(std::string_view name, bool verbatim);
// The variant name of an enumerant or union member: the capitalised name,
// with "Self" (a keyword in every edition) written as "Self_".
std::string variant_name(std::string_view name);

// The upper-case constant name of an item named `rust_name` (a scope-map
// name); upper-case words are never keywords, so a raw identifier's "r#" goes.
std::string constant_name(std::string_view rust_name);

std::string name_annotation_value(Annotation::Reader annotation);
std::string get_field_name(Field::Reader field);
std::string get_enumerant_name(Enumerant::Reader enumerant);
std::vector<std::string> get_parent_module(Annotation::Reader annotation);
bool is_option_field(Field::Reader field);

}  // namespace velmic
