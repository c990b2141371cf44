// Turning schema names into Rust identifiers, and the three annotations
// (name, parentModule, option) that let a schema author override them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generator/request/schema.h"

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
// snake case, with "_" appended to a keyword (type -> type_) or to "_", and
// names that later Rust editions reserve written as raw identifiers
// (async -> r#async).
std::string module_name(std::string_view name);
// How a node's name becomes its Rust name: as a module name, or verbatim,
// as declared (an enum's name, a file's module).
enum class NameStyle { Module, Verbatim };
// module_name of `name`, or verbatim the name as declared, where a Rust
// keyword of any edition becomes a raw identifier (type -> r#type) and the
// words that cannot be raw (self, Self, super, crate, _) get "_" appended.
std::string capnp_name_to_rust_name(std::string_view name, NameStyle style);
// The variant name of an enumerant or union member: the capitalised name,
// with "Self" (a keyword in every edition) and "_" getting "_" appended.
std::string variant_name(std::string_view name);

// Rust's identifier rule: XID_Start or "_" first, XID_Continue after.
// Keywords pass; "_" alone passes too (callers append "_" to it).
bool is_identifier(std::string_view text);
// The module name of a schema file with stem `stem`: "{stem}_capnp",
// with every character that cannot continue a Rust identifier (such as "-"
// or ".") written as "_", and "_" in front of a leading character that can
// continue but not start one (a digit).
std::string file_module_name(std::string_view stem);
// Raises unless every segment of a module path is an identifier that can
// name a module, or the raw form (r#type) of one, and the path has at most
// 128 segments. `source` names where the path comes from, for the message.
void check_module_path(const std::vector<std::string>& segments, std::string_view source);

// The upper-case constant name of an item named `rust_name` (a scope-map
// name); upper-case words are never keywords, so a raw identifier's "r#" goes.
std::string constant_name(std::string_view rust_name);

std::string name_annotation_value(Annotation::Reader annotation);
std::string get_field_name(Field::Reader field);
// The name of each of `fields` as get_field_name reads it, read once for all
// that name the field; nothing for a field whose name raises.
std::vector<std::optional<std::string>> readable_field_names(capnp::List<Field>::Reader fields);
std::string get_enumerant_name(Enumerant::Reader enumerant);
// The segments of a rust.parentModule annotation; raises past 128 of them.
std::vector<std::string> get_parent_module(Annotation::Reader annotation);
bool is_option_field(Field::Reader field);

}  // namespace velmic
