// The Rust type text of every schema type for every generated item (`Leaf`),
// and the generic-parameter machinery: brands, parameter lists, where
// clauses, phantom data and the collectors of used parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/model/context.h"
#include "generator/request/schema.h"

namespace velmic {

// Which generated item of a type is meant.
class Leaf {
 public:
  enum class Kind { Reader, Builder, Owned, Client, Server, ServerDispatch, Pipeline, GetType };

  static Leaf reader(std::string_view lifetime) { return Leaf(Kind::Reader, lifetime); }
  static Leaf builder(std::string_view lifetime) { return Leaf(Kind::Builder, lifetime); }
  static Leaf owned() { return Leaf(Kind::Owned); }
  static Leaf client() { return Leaf(Kind::Client); }
  static Leaf server() { return Leaf(Kind::Server); }
  static Leaf server_dispatch() { return Leaf(Kind::ServerDispatch); }
  static Leaf pipeline() { return Leaf(Kind::Pipeline); }
  static Leaf get_type() { return Leaf(Kind::GetType); }

  Kind kind() const { return kind_; }
  std::string_view lifetime() const { return lifetime_; }
  // The item name without lifetime: "Reader", ..., "get_type".
  std::string_view bare_name() const;
  // The item written with its lifetime: "Reader<'a>", "Owned", ...
  std::string display() const;

  bool operator==(const Leaf& other) const = default;

 private:
  explicit Leaf(Kind kind, std::string_view lifetime = {}) : kind_(kind), lifetime_(lifetime) {}
  Kind kind_;
  std::string_view lifetime_;
};

std::string type_string(const GeneratorContext& ctx, Type::Reader type, const Leaf& leaf);
// Whether the type is an anyPointer bound to a generic parameter.
bool is_parameter(Type::Reader type);

struct TypeParameterTexts {
  std::vector<std::string> parameter_names;
  std::string parameter_list;
  std::string where_owned;
  std::string where_static_owned;
  std::string where_pipelined;
  std::string phantom_init;
  std::string phantom_field;
};

// The link from a node to the scope around it.
enum class ScopeLink {
  // The parent table: an implicit method struct is in its interface's scope.
  Parent,
  // The node's own scopeId, as the request declares it: 0 ends the chain,
  // also at an implicit method struct.
  ScopeId,
};

// The generic parameter names visible at a node: those of the scopes around
// it, outermost first, then its own. Raises when the chain leads back onto
// itself or to an id that is not a node of the request.
std::vector<std::string> visible_parameters(const GeneratorContext& ctx, uint64_t node_id, ScopeLink link);
TypeParameterTexts parameters_texts(const GeneratorContext& ctx, Node::Reader node);
// The type text of the item `leaf` of the node at `module_path`, with the
// brand's arguments: `module_path` extended, so that a path made for the call
// is not copied again.
std::string do_branding(const GeneratorContext& ctx, uint64_t node_id, Brand::Reader brand, const Leaf& leaf,
                        std::string module_path);

// What the texts of a branded node's items share, whatever the item: the
// module path and the brand's arguments, outermost scope first.
struct BrandedPath {
  std::string module_path;
  std::string arguments;  // joined by ","
  bool has_arguments = false;
};
BrandedPath branded_path(const GeneratorContext& ctx, uint64_t node_id, Brand::Reader brand, std::string module_path);
// The same text as do_branding.
std::string branded_leaf(const BrandedPath& path, const Leaf& leaf);

// The texts of one type for any leaf, each the same as type_string's: what
// they share (a node's path and brand arguments, a list's element text) is
// worked out once, when first needed. The accessors of a field each name
// its type for a leaf of their own.
class TypeTexts {
 public:
  TypeTexts(const GeneratorContext& ctx, Type::Reader type);
  // The texts of a group field, whose type reads as Void: the group's
  // module and the parameters visible at it, shared by its accessors too.
  static TypeTexts group(const GeneratorContext& ctx, uint64_t group_id);

  Type::Reader type() const { return type_; }
  std::string of(const Leaf& leaf) const;

  // For a group's texts: the group's module path, and the generic
  // parameters visible at it (visible_parameters by scopeId) joined by ",".
  const std::string& group_module() const { return shared().path.module_path; }
  const std::string& group_parameters() const { return shared().path.arguments; }

 private:
  struct Shared {
    // For a list, the element text in module_path; for an enum, its path;
    // for a group, its path and visible parameters; for a generic
    // parameter, its name.
    BrandedPath path;
    Type::Which element_kind = Type::VOID;
  };
  const Shared& shared() const;

  const GeneratorContext& ctx_;
  Type::Reader type_;
  std::optional<uint64_t> group_id_;
  mutable std::optional<Shared> shared_;
};

// The texts of the type of a slot field; a group's are those of Void, with
// the group's own (TypeTexts::group).
TypeTexts field_type_texts(const GeneratorContext& ctx, Field::Reader field);

using NameSet = std::set<std::string>;
void used_params_of_type(const GeneratorContext& ctx, Type::Reader type, NameSet& used);
void used_params_of_brand(const GeneratorContext& ctx, uint64_t node_id, Brand::Reader brand, NameSet& used);
void used_params_of_group(const GeneratorContext& ctx, uint64_t group_id, NameSet& used);

// (scope id, parameter index) pairs, kept sorted so output is deterministic.
using ParamRefSet = std::set<std::pair<uint64_t, uint16_t>>;
std::string get_ty_params_of_brand(const GeneratorContext& ctx, Brand::Reader brand);
void get_ty_params_of_brand_helper(const GeneratorContext& ctx, ParamRefSet& refs, Brand::Reader brand);
void get_ty_params_of_type_helper(const GeneratorContext& ctx, ParamRefSet& refs, Type::Reader type);

// Appends "A{n}" (n = the list's length) to `names` and returns it.
std::string new_ty_param(std::vector<std::string>& names);

}  // namespace velmic
