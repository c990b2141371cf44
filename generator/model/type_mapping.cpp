#include "generator/model/type_mapping.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "generator/error.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

using Parameters = capnp::List<Node::Parameter>::Reader;
using Bindings = capnp::List<Brand::Binding>::Reader;

// The ids a walk up a scope chain has visited. Chains are a few nodes long
// (and never longer than the nesting limit), so a linear search beats a hash
// set, and the first ids need no allocation.
class VisitedIds {
 public:
  // False when `id` was visited before.
  bool insert(uint64_t id) {
    for (size_t i = 0; i < size_; ++i) {
      if (at(i) == id) return false;
    }
    if (size_ < INLINE) {
      inline_[size_] = id;
    } else {
      overflow_.push_back(id);
    }
    ++size_;
    return true;
  }
  size_t size() const { return size_; }

 private:
  static constexpr size_t INLINE = 16;
  uint64_t at(size_t i) const { return i < INLINE ? inline_[i] : overflow_[i - INLINE]; }
  uint64_t inline_[INLINE];
  std::vector<uint64_t> overflow_;
  size_t size_ = 0;
};

// Walks the scope chain by parent table: the node, its lexical parent, that
// node's parent, and so on. Every visited id must be a node of the request;
// a parent link that leads back to a visited node is an error, not a loop.
template <class F>
void walk_parent_chain(const GeneratorContext& ctx, uint64_t node_id, F&& visit) {
  VisitedIds seen;
  uint64_t id = node_id;
  while (true) {
    if (!seen.insert(id)) fail(fmt("cycle in node parents at node: {}", {id}));
    check_nesting_depth(seen.size(), id);
    visit(id, ctx.node(id));
    auto parent = ctx.node_parents.find(id);
    if (parent == ctx.node_parents.end() || parent->second == 0) return;
    id = parent->second;
  }
}

// Walks the scope chain by scopeId, stopping at the first id that is not a
// node of the request.
template <class F>
void walk_scope_ids(const GeneratorContext& ctx, uint64_t node_id, F&& visit) {
  VisitedIds seen;
  uint64_t id = node_id;
  while (true) {
    auto found = ctx.node_map.find(id);
    if (found == ctx.node_map.end()) return;
    if (!seen.insert(id)) fail(fmt("cycle in scope ids at node: {}", {id}));
    check_nesting_depth(seen.size(), id);
    visit(id, found->second);
    id = found->second.getScopeId();
  }
}

std::vector<std::string> parameter_names(Parameters parameters) {
  std::vector<std::string> names;
  names.reserve(parameters.size());
  for (auto parameter : parameters) names.emplace_back(read_text(parameter.getName()));
  return names;
}

// The name of the generic parameter `index` of node `scope_id`.
std::string parameter_name(const GeneratorContext& ctx, uint64_t scope_id, uint16_t index) {
  auto parameters = ctx.node(scope_id).getParameters();
  if (index >= parameters.size()) fail(fmt("parameter index out of range: {} of node {}", {index, scope_id}));
  return std::string(read_text(parameters[index].getName()));
}

// The bindings of a bind scope, which must bind every parameter of its node.
Bindings scope_bindings(Brand::Scope::Reader scope, uint64_t node_id, unsigned parameter_count) {
  auto bindings = scope.getBind();
  if (bindings.size() != parameter_count) {
    fail(fmt("binding count {} differs from parameter count {} of node {}",
             {bindings.size(), parameter_count, node_id}));
  }
  return bindings;
}

// The brand's scopes, looked up by scopeId; of two scopes with the same id
// the later counts. Brands have a few scopes at most.
class BrandScopes {
 public:
  explicit BrandScopes(Brand::Reader brand) {
    auto scopes = brand.getScopes();
    scopes_.reserve(scopes.size());
    for (auto scope : scopes) scopes_.emplace_back(scope.getScopeId(), scope);
  }
  const Brand::Scope::Reader* find(uint64_t id) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->first == id) return &it->second;
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<uint64_t, Brand::Scope::Reader>> scopes_;
};

std::string list_type_string(const GeneratorContext& ctx, Type::Reader element, const Leaf& leaf,
                             const std::string& lifetime_prefix) {
  const auto kind = type_kind(element);
  // The text and data list paths name the runtime crate literally.
  if (kind == Type::TEXT) return fmt("::capnp::text_list::{}", {leaf.display()});
  if (kind == Type::DATA) return fmt("::capnp::data_list::{}", {leaf.display()});
  if (kind == Type::ANY_POINTER) fail("List(AnyPointer) is unsupported");

  // Elements are always named by their owning type, capabilities by their client.
  const auto element_text = type_string(ctx, element, kind == Type::INTERFACE ? Leaf::client() : Leaf::owned());
  const std::string& root = ctx.runtime_root;
  const auto name = leaf.bare_name();
  switch (kind) {
    case Type::LIST:
      return fmt("{}::list_list::{}<{}{}>", {root, name, lifetime_prefix, element_text});
    case Type::ENUM:
      return fmt("{}::enum_list::{}<{}{}>", {root, name, lifetime_prefix, element_text});
    case Type::STRUCT:
      return fmt("{}::struct_list::{}<{}{}>", {root, name, lifetime_prefix, element_text});
    case Type::INTERFACE:
      return fmt("{}::capability_list::{}<{}{}>", {root, name, lifetime_prefix, element_text});
    default:
      break;  // void, bool, integers and floats
  }
  return fmt("{}::primitive_list::{}<{}{}>", {root, name, lifetime_prefix, element_text});
}

std::string any_pointer_type_string(const GeneratorContext& ctx, Type::AnyPointer::Reader any, const Leaf& leaf) {
  const std::string& root = ctx.runtime_root;
  if (any_pointer_kind(any) == Type::AnyPointer::PARAMETER) {
    auto parameter = any.getParameter();
    const auto name = parameter_name(ctx, parameter.getScopeId(), parameter.getParameterIndex());
    switch (leaf.kind()) {
      case Leaf::Kind::Reader:
        return fmt("<{} as {}::traits::Owned>::Reader<{}>", {name, root, leaf.lifetime()});
      case Leaf::Kind::Builder:
        return fmt("<{} as {}::traits::Owned>::Builder<{}>", {name, root, leaf.lifetime()});
      case Leaf::Kind::Owned:
        return name;
      case Leaf::Kind::Pipeline:
        return fmt("<{} as {}::traits::Pipelined>::Pipeline", {name, root});
      default:
        fail(ErrorKind::Unimplemented, "unimplemented any_pointer leaf");
    }
  }
  switch (leaf.kind()) {
    case Leaf::Kind::Reader:
      return fmt("{}::any_pointer::Reader<{}>", {root, leaf.lifetime()});
    case Leaf::Kind::Builder:
      return fmt("{}::any_pointer::Builder<{}>", {root, leaf.lifetime()});
    default:
      return fmt("{}::any_pointer::{}", {root, leaf.display()});
  }
}

void used_params_of_group_path(const GeneratorContext& ctx, uint64_t group_id, std::unordered_set<uint64_t>& open,
                               NameSet& used) {
  auto node = ctx.node(group_id);
  if (node_kind(node) != Node::STRUCT) fail("not a group");
  // A group that (indirectly) contains itself would recurse forever.
  if (!open.insert(group_id).second) fail(fmt("cycle in nested groups at node: {}", {group_id}));
  check_nesting_depth(open.size(), group_id);
  for (auto field : node.getStruct().getFields()) {
    switch (field_kind(field)) {
      case Field::SLOT:
        used_params_of_type(ctx, field.getSlot().getType(), used);
        break;
      case Field::GROUP:
        used_params_of_group_path(ctx, field.getGroup().getTypeId(), open, used);
        break;
    }
  }
  open.erase(group_id);
}

}  // namespace

std::string_view Leaf::bare_name() const {
  switch (kind_) {
    case Kind::Reader:
      return "Reader";
    case Kind::Builder:
      return "Builder";
    case Kind::Owned:
      return "Owned";
    case Kind::Client:
      return "Client";
    case Kind::Server:
      return "Server";
    case Kind::ServerDispatch:
      return "ServerDispatch";
    case Kind::Pipeline:
      return "Pipeline";
    case Kind::GetType:
      return "get_type";
  }
  return {};
}

std::string Leaf::display() const {
  switch (kind_) {
    case Kind::Reader:
      return fmt("Reader<{}>", {lifetime_});
    case Kind::Builder:
      return fmt("Builder<{}>", {lifetime_});
    default:
      return std::string(bare_name());
  }
}

std::string type_string(const GeneratorContext& ctx, Type::Reader type, const Leaf& leaf) {
  const std::string& root = ctx.runtime_root;
  switch (type_kind(type)) {
    case Type::VOID:
      return "()";
    case Type::BOOL:
      return "bool";
    case Type::INT8:
      return "i8";
    case Type::INT16:
      return "i16";
    case Type::INT32:
      return "i32";
    case Type::INT64:
      return "i64";
    case Type::UINT8:
      return "u8";
    case Type::UINT16:
      return "u16";
    case Type::UINT32:
      return "u32";
    case Type::UINT64:
      return "u64";
    case Type::FLOAT32:
      return "f32";
    case Type::FLOAT64:
      return "f64";
    case Type::TEXT:
      return fmt("{}::text::{}", {root, leaf.display()});
    case Type::DATA:
      return fmt("{}::data::{}", {root, leaf.display()});
    case Type::LIST: {
      std::string lifetime_prefix;
      if ((leaf.kind() == Leaf::Kind::Reader || leaf.kind() == Leaf::Kind::Builder) && !leaf.lifetime().empty()) {
        lifetime_prefix = fmt("{},", {leaf.lifetime()});
      }
      return list_type_string(ctx, type.getList().getElementType(), leaf, lifetime_prefix);
    }
    case Type::ENUM:
      return ctx.get_qualified_module(type.getEnum().getTypeId());
    case Type::STRUCT: {
      auto target = type.getStruct();
      return do_branding(ctx, target.getTypeId(), target.getBrand(), leaf,
                         ctx.get_qualified_module(target.getTypeId()));
    }
    case Type::INTERFACE: {
      auto target = type.getInterface();
      return do_branding(ctx, target.getTypeId(), target.getBrand(), leaf,
                         ctx.get_qualified_module(target.getTypeId()));
    }
    case Type::ANY_POINTER:
      return any_pointer_type_string(ctx, type.getAnyPointer(), leaf);
  }
  return {};  // not reached: type_kind rejects unknown tags
}

bool is_parameter(Type::Reader type) {
  return type_kind(type) == Type::ANY_POINTER && any_pointer_kind(type.getAnyPointer()) == Type::AnyPointer::PARAMETER;
}

std::vector<std::string> get_type_parameters(const GeneratorContext& ctx, uint64_t node_id) {
  std::vector<std::vector<std::string>> per_scope;
  walk_parent_chain(ctx, node_id,
                    [&](uint64_t, Node::Reader node) { per_scope.push_back(parameter_names(node.getParameters())); });
  // Outermost scope first.
  std::vector<std::string> names;
  for (auto scope = per_scope.rbegin(); scope != per_scope.rend(); ++scope) {
    names.insert(names.end(), scope->begin(), scope->end());
  }
  return names;
}

TypeParameterTexts parameters_texts(const GeneratorContext& ctx, Node::Reader node) {
  TypeParameterTexts texts;
  if (!node.getIsGeneric()) return texts;
  texts.parameter_names = get_type_parameters(ctx, node.getId());
  const std::string& root = ctx.runtime_root;

  std::string where_owned = "where ";
  std::string where_static_owned = "where ";
  std::string where_pipelined = "where ";
  for (size_t i = 0; i < texts.parameter_names.size(); ++i) {
    const auto& name = texts.parameter_names[i];
    if (i > 0) {
      texts.parameter_list += ",";
      where_owned += ", ";
      where_static_owned += ", ";
      where_pipelined += ", ";
    }
    texts.parameter_list += name;
    fmt_into(where_owned, "{}: {}::traits::Owned", {name, root});
    fmt_into(where_static_owned, "{}:'static + {}::traits::Owned", {name, root});
    fmt_into(
        where_pipelined,
        "{}: {}::traits::Pipelined, <{0} as {}::traits::Pipelined>::Pipeline: {1}::capability::FromTypelessPipeline",
        {name, root});
  }
  texts.where_owned = where_owned + " ";
  texts.where_static_owned = where_static_owned + " ";
  texts.where_pipelined = where_pipelined + " ";
  texts.phantom_init = "_phantom: ::core::marker::PhantomData,";
  texts.phantom_field = texts.parameter_names.size() == 1
                            ? fmt("_phantom: ::core::marker::PhantomData<{}>", {texts.parameter_list})
                            : fmt("_phantom: ::core::marker::PhantomData<({})>", {texts.parameter_list});
  return texts;
}

std::string do_branding(const GeneratorContext& ctx, uint64_t node_id, Brand::Reader brand, const Leaf& leaf,
                        std::string_view module_path) {
  const BrandScopes scopes(brand);
  const std::string& root = ctx.runtime_root;
  // The arguments of each scope with parameters, innermost first.
  std::vector<std::vector<std::string>> per_scope;
  walk_parent_chain(ctx, node_id, [&](uint64_t id, Node::Reader node) {
    auto parameters = node.getParameters();
    std::vector<std::string> arguments;
    const Brand::Scope::Reader* scope = scopes.find(id);
    if (scope == nullptr) {
      for (unsigned i = 0; i < parameters.size(); ++i) arguments.push_back(fmt("{}::any_pointer::Owned", {root}));
    } else if (scope_kind(*scope) == Brand::Scope::INHERIT) {
      arguments = parameter_names(parameters);
    } else {
      for (auto binding : scope_bindings(*scope, id, parameters.size())) {
        if (binding_kind(binding) == Brand::Binding::UNBOUND) {
          arguments.push_back(fmt("{}::any_pointer::Owned", {root}));
        } else {
          arguments.push_back(type_string(ctx, binding.getType(), Leaf::owned()));
        }
      }
    }
    if (!arguments.empty()) per_scope.push_back(std::move(arguments));
  });

  // The lifetime (or the dispatch's server type) leads, then the scopes'
  // arguments, outermost first, all in one angle-bracket list.
  std::string_view lead;
  bool has_lead = true;
  switch (leaf.kind()) {
    case Leaf::Kind::Reader:
    case Leaf::Kind::Builder:
      lead = leaf.lifetime();
      break;
    case Leaf::Kind::ServerDispatch:
      lead = "_T";
      break;
    default:
      has_lead = false;
      break;
  }
  const bool turbofish = leaf == Leaf::server_dispatch() || leaf == Leaf::get_type();
  std::string out = fmt("{}::{}{}", {module_path, leaf.bare_name(), turbofish ? "::" : ""});
  if (!has_lead && per_scope.empty()) return out;
  out += '<';
  bool first = true;
  if (has_lead) {
    out += lead;
    first = false;
  }
  for (auto scope = per_scope.rbegin(); scope != per_scope.rend(); ++scope) {
    for (const auto& argument : *scope) {
      if (!first) out += ',';
      out += argument;
      first = false;
    }
  }
  out += '>';
  return out;
}

void used_params_of_type(const GeneratorContext& ctx, Type::Reader type, NameSet& used) {
  switch (type_kind(type)) {
    case Type::LIST:
      used_params_of_type(ctx, type.getList().getElementType(), used);
      break;
    case Type::ENUM:
      used_params_of_brand(ctx, type.getEnum().getTypeId(), type.getEnum().getBrand(), used);
      break;
    case Type::STRUCT:
      used_params_of_brand(ctx, type.getStruct().getTypeId(), type.getStruct().getBrand(), used);
      break;
    case Type::INTERFACE:
      used_params_of_brand(ctx, type.getInterface().getTypeId(), type.getInterface().getBrand(), used);
      break;
    case Type::ANY_POINTER:
      if (any_pointer_kind(type.getAnyPointer()) == Type::AnyPointer::PARAMETER) {
        auto parameter = type.getAnyPointer().getParameter();
        used.insert(parameter_name(ctx, parameter.getScopeId(), parameter.getParameterIndex()));
      }
      break;
    default:
      break;
  }
}

void used_params_of_brand(const GeneratorContext& ctx, uint64_t node_id, Brand::Reader brand, NameSet& used) {
  const BrandScopes scopes(brand);
  walk_scope_ids(ctx, node_id, [&](uint64_t id, Node::Reader node) {
    auto parameters = node.getParameters();
    const Brand::Scope::Reader* scope = scopes.find(id);
    if (scope == nullptr) return;
    if (scope_kind(*scope) == Brand::Scope::INHERIT) {
      for (auto& name : parameter_names(parameters)) used.insert(std::move(name));
      return;
    }
    for (auto binding : scope_bindings(*scope, id, parameters.size())) {
      if (binding_kind(binding) == Brand::Binding::TYPE) used_params_of_type(ctx, binding.getType(), used);
    }
  });
}

void used_params_of_group(const GeneratorContext& ctx, uint64_t group_id, NameSet& used) {
  std::unordered_set<uint64_t> open;
  used_params_of_group_path(ctx, group_id, open, used);
}

std::string get_ty_params_of_brand(const GeneratorContext& ctx, Brand::Reader brand) {
  ParamRefSet refs;
  get_ty_params_of_brand_helper(ctx, refs, brand);
  std::string text;
  for (const auto& [scope_id, index] : refs) {
    text += parameter_name(ctx, scope_id, index);
    text += ",";
  }
  return text;
}

void get_ty_params_of_brand_helper(const GeneratorContext& ctx, ParamRefSet& refs, Brand::Reader brand) {
  for (auto scope : brand.getScopes()) {
    if (scope_kind(scope) == Brand::Scope::INHERIT) {
      const uint64_t scope_id = scope.getScopeId();
      const auto count = ctx.node(scope_id).getParameters().size();
      // Parameter indexes are 16 bits wide: entries beyond that cannot be named.
      for (uint32_t i = 0; i < count && i <= UINT16_MAX; ++i) refs.emplace(scope_id, static_cast<uint16_t>(i));
      continue;
    }
    for (auto binding : scope.getBind()) {
      if (binding_kind(binding) == Brand::Binding::TYPE) get_ty_params_of_type_helper(ctx, refs, binding.getType());
    }
  }
}

void get_ty_params_of_type_helper(const GeneratorContext& ctx, ParamRefSet& refs, Type::Reader type) {
  switch (type_kind(type)) {
    case Type::LIST:
      get_ty_params_of_type_helper(ctx, refs, type.getList().getElementType());
      break;
    case Type::ENUM:
      get_ty_params_of_brand_helper(ctx, refs, type.getEnum().getBrand());
      break;
    case Type::STRUCT:
      get_ty_params_of_brand_helper(ctx, refs, type.getStruct().getBrand());
      break;
    case Type::INTERFACE:
      get_ty_params_of_brand_helper(ctx, refs, type.getInterface().getBrand());
      break;
    case Type::ANY_POINTER:
      if (any_pointer_kind(type.getAnyPointer()) == Type::AnyPointer::PARAMETER) {
        auto parameter = type.getAnyPointer().getParameter();
        refs.emplace(parameter.getScopeId(), parameter.getParameterIndex());
      }
      break;
    default:
      break;
  }
}

std::string new_ty_param(std::vector<std::string>& names) {
  auto name = fmt("A{}", {names.size()});
  names.push_back(name);
  return name;
}

}  // namespace velmic
