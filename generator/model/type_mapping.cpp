/*
 * Turns schema types into Rust type text and works out which generic parameters that text needs.
 * type_string picks the text by type kind; for structs and interfaces it goes through
 * branded_path, which walks the scopes around a node and calls type_string again for bound
 * arguments, and then branded_leaf, which adds the item name. TypeTexts keeps the part that does
 * not depend on the item, so several items of one type share one walk. The collectors at the end
 * descend through the same types and brands but gather parameter names or (scope id, index) pairs
 * instead of text. Ids, counts and indexes come from the request, so they are checked on the way
 * and a mismatch raises an error.
 */
#include "generator/model/type_mapping.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "generator/error.h"
#include "generator/model/walk.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

using Parameters = capnp::List<Node::Parameter>::Reader;
using Bindings = capnp::List<Brand::Binding>::Reader;

// The ways to follow a scope chain outwards, each with its own rules for
// where the chain ends.
enum class Chain {
  // By parent table; every id on the chain must be a node of the request.
  Parents,
  // By scopeId, up to scope id 0; every id before it must be a node.
  ScopeIds,
  // By scopeId, up to the first id that is not a node of the request.
  ScopeIdsInRequest,
};

// Walks the scope chain from `node_id` outwards, calling visit(id, node) for
// each node on it: the node, the scope around it, and so on. A link that
// leads back onto the chain is an error, not a loop.
template <class F>
void walk_scope_chain(const GeneratorContext& ctx, uint64_t node_id, Chain chain, F&& visit) {
  // The three rules differ in their error text too, so a cycle is reported in terms of the link
  // that was being followed.
  NodeWalk walk(chain == Chain::Parents    ? "cycle in node parents at node: {}"
                : chain == Chain::ScopeIds ? "node {} is its own enclosing scope"
                                           : "cycle in scope ids at node: {}");
  // The loop has no end condition of its own: each chain rule returns from inside, and walk.enter
  // stops a chain that closes on itself.
  for (uint64_t id = node_id;;) {
    Node::Reader node;
    if (chain == Chain::ScopeIdsInRequest) {
      // Here a missing node is a normal end of the chain, so it is looked up with find_node and
      // tested before the id is entered. The other two rules use ctx.node, for which the id has to
      // exist.
      std::optional<Node::Reader> found = ctx.find_node(id);
      if (!found) return;
      walk.enter(id);
      node = *found;
    } else {
      // Scope id 0 means there is no further scope, so it has to be tested before the lookup,
      // which would treat 0 as a node id. A walk that starts at 0 visits nothing.
      if (chain == Chain::ScopeIds && id == 0) return;
      walk.enter(id);
      node = ctx.node(id);
    }
    visit(id, node);
    if (chain != Chain::Parents) {
      id = node.getScopeId();
      continue;
    }
    // A node without an entry in the parent table and one whose parent is 0 both end the chain,
    // after the node itself has been visited.
    auto parent = ctx.node_parents.find(id);
    if (parent == ctx.node_parents.end() || parent->second == 0) return;
    id = parent->second;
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
  // The index comes from the request, so it is compared with the list size before use: index 2 of
  // a node with two parameters raises an error.
  auto parameters = ctx.node(scope_id).getParameters();
  if (index >= parameters.size()) fail(fmt("parameter index out of range: {} of node {}", {index, scope_id}));
  return std::string(read_text(parameters[index].getName()));
}

// The bindings of a bind scope, which must bind every parameter of its node.
Bindings scope_bindings(Brand::Scope::Reader scope, uint64_t node_id, unsigned parameter_count) {
  // Bindings carry no parameter name and are matched by position, so the counts have to agree
  // before binding i can be taken as the argument for parameter i.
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
  // Searching from the back is what makes the later of two equal ids win. The returned pointer
  // points into scopes_ and is valid while this object lives; null means that the brand says
  // nothing about the scope.
  const Brand::Scope::Reader* find(uint64_t id) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->first == id) return &it->second;
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<uint64_t, Brand::Scope::Reader>> scopes_;
};

// The text a list's elements are named by: their owning type, or for
// capabilities their client. Text, data and anyPointer lists need none.
std::string list_element_text(const GeneratorContext& ctx, Type::Reader element) {
  const auto kind = type_kind(element);
  // The paths for text and data lists have no element argument. An anyPointer element gets empty
  // text here as well and is turned down later, in list_type_string.
  if (kind == Type::TEXT || kind == Type::DATA || kind == Type::ANY_POINTER) return {};
  // A list nested in a list comes back here through type_string. With runtime root R, the element
  // text of List(List(Int32)) is R::primitive_list::Owned<i32>, whichever item of the outer list
  // is wanted.
  return type_string(ctx, element, kind == Type::INTERFACE ? Leaf::client() : Leaf::owned());
}

// The path of the item `leaf` in `module` of `crate`; a Reader or Builder
// takes its lifetime in angle brackets.
std::string leaf_path(std::string_view crate, std::string_view module, const Leaf& leaf) {
  if (leaf.kind() == Leaf::Kind::Reader || leaf.kind() == Leaf::Kind::Builder) {
    return fmt("{}::{}::{}<{}>", {crate, module, leaf.bare_name(), leaf.lifetime()});
  }
  return fmt("{}::{}::{}", {crate, module, leaf.bare_name()});
}

// Puts the element text behind the lifetime, if there is one. With runtime root R, a list of Int32
// gives R::primitive_list::Reader<'a,i32> for a Reader with lifetime 'a and
// R::primitive_list::Owned<i32> for Owned.
std::string list_type_string(const GeneratorContext& ctx, Type::Which kind, const std::string& element_text,
                             const Leaf& leaf) {
  // The text and data list paths name the runtime crate literally.
  if (kind == Type::TEXT) return leaf_path("::capnp", "text_list", leaf);
  if (kind == Type::DATA) return leaf_path("::capnp", "data_list", leaf);
  if (kind == Type::ANY_POINTER) fail("List(AnyPointer) is unsupported");

  // A Reader's or Builder's lifetime leads the list's parameters.
  const bool has_lifetime =
      (leaf.kind() == Leaf::Kind::Reader || leaf.kind() == Leaf::Kind::Builder) && !leaf.lifetime().empty();
  const std::string_view lifetime = has_lifetime ? leaf.lifetime() : std::string_view();
  // The comma goes together with the lifetime: without one, a leading comma would be left in the
  // angle brackets.
  const std::string_view comma = has_lifetime ? "," : "";
  const std::string& root = ctx.runtime_root;
  const auto name = leaf.bare_name();
  switch (kind) {
    case Type::LIST:
      return fmt("{}::list_list::{}<{}{}{}>", {root, name, lifetime, comma, element_text});
    case Type::ENUM:
      return fmt("{}::enum_list::{}<{}{}{}>", {root, name, lifetime, comma, element_text});
    case Type::STRUCT:
      return fmt("{}::struct_list::{}<{}{}{}>", {root, name, lifetime, comma, element_text});
    case Type::INTERFACE:
      return fmt("{}::capability_list::{}<{}{}{}>", {root, name, lifetime, comma, element_text});
    default:
      break;  // void, bool, integers and floats
  }
  return fmt("{}::primitive_list::{}<{}{}{}>", {root, name, lifetime, comma, element_text});
}

// The type text of the generic parameter `name` for `leaf`.
std::string parameter_type_string(const std::string& root, const std::string& name, const Leaf& leaf) {
  // Inside generic code the bound type is known only by its traits, so Reader, Builder and
  // Pipeline are named as associated types: T with lifetime 'a becomes <T as
  // R::traits::Owned>::Reader<'a>. For Owned the parameter name itself is the type. The other
  // items have no such form and raise an error.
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

// The name of the generic parameter an anyPointer type is bound to.
std::string bound_parameter_name(const GeneratorContext& ctx, Type::AnyPointer::Reader any) {
  auto parameter = any.getParameter();
  return parameter_name(ctx, parameter.getScopeId(), parameter.getParameterIndex());
}

// Only an anyPointer bound to a node's generic parameter takes that parameter's name; the
// remaining kinds become the runtime's any_pointer items.
std::string any_pointer_type_string(const GeneratorContext& ctx, Type::AnyPointer::Reader any, const Leaf& leaf) {
  const std::string& root = ctx.runtime_root;
  if (any_pointer_kind(any) == Type::AnyPointer::PARAMETER) {
    return parameter_type_string(root, bound_parameter_name(ctx, any), leaf);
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

// Adds the parameters used by the fields of a group, going down into nested groups. The same walk
// is handed to every level, so that a group reached again from inside itself is noticed, and step
// stays alive until the field loop is done.
void used_params_of_group_path(const GeneratorContext& ctx, uint64_t group_id, NodeWalk& walk, NameSet& used) {
  auto node = ctx.node(group_id);
  if (node_kind(node) != Node::STRUCT) fail("not a group");
  // A group that (indirectly) contains itself would recurse forever.
  NodeWalk::Step step(walk, group_id);
  for (auto field : node.getStruct().getFields()) {
    switch (field_kind(field)) {
      case Field::SLOT:
        used_params_of_type(ctx, field.getSlot().getType(), used);
        break;
      case Field::GROUP:
        used_params_of_group_path(ctx, field.getGroup().getTypeId(), walk, used);
        break;
    }
  }
}

// Calls on_brand(type_id, brand) for the brand of every struct, enum or
// interface type in `type` (itself or a list's elements), and
// on_parameter(scope_id, index) for a generic parameter.
template <class OnBrand, class OnParameter>
void visit_type_generics(Type::Reader type, OnBrand&& on_brand, OnParameter&& on_parameter) {
  // Unwraps lists until it reaches a type that can carry generics. It does not look inside a
  // brand: the callbacks do that and may call back into this function, which is how nested
  // arguments such as a list inside a struct's binding are reached. Kinds without a brand or
  // parameter call nothing.
  switch (type_kind(type)) {
    case Type::LIST:
      visit_type_generics(type.getList().getElementType(), on_brand, on_parameter);
      break;
    case Type::ENUM:
      on_brand(type.getEnum().getTypeId(), type.getEnum().getBrand());
      break;
    case Type::STRUCT:
      on_brand(type.getStruct().getTypeId(), type.getStruct().getBrand());
      break;
    case Type::INTERFACE:
      on_brand(type.getInterface().getTypeId(), type.getInterface().getBrand());
      break;
    case Type::ANY_POINTER:
      if (any_pointer_kind(type.getAnyPointer()) == Type::AnyPointer::PARAMETER) {
        auto parameter = type.getAnyPointer().getParameter();
        on_parameter(parameter.getScopeId(), parameter.getParameterIndex());
      }
      break;
    default:
      break;
  }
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

// The leaf has no effect on numbers, bool, void and enums, which have one Rust type for every
// item. For the other kinds it selects the item, so callers can pass a leaf without looking at the
// type first.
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
      return leaf_path(root, "text", leaf);
    case Type::DATA:
      return leaf_path(root, "data", leaf);
    case Type::LIST: {
      auto element = type.getList().getElementType();
      return list_type_string(ctx, type_kind(element), list_element_text(ctx, element), leaf);
    }
    case Type::ENUM:
      // An enum is named by its path alone; its brand is not read, because the generated text has
      // no place for arguments.
      return ctx.qualified_module(type.getEnum().getTypeId());
    case Type::STRUCT: {
      auto target = type.getStruct();
      return do_branding(ctx, target.getTypeId(), target.getBrand(), leaf, ctx.qualified_module(target.getTypeId()));
    }
    case Type::INTERFACE: {
      auto target = type.getInterface();
      return do_branding(ctx, target.getTypeId(), target.getBrand(), leaf, ctx.qualified_module(target.getTypeId()));
    }
    case Type::ANY_POINTER:
      return any_pointer_type_string(ctx, type.getAnyPointer(), leaf);
  }
  return {};  // not reached: type_kind rejects unknown tags
}

// The kind is tested first because getAnyPointer may be read only when the type's union holds an
// anyPointer.
bool is_parameter(Type::Reader type) {
  return type_kind(type) == Type::ANY_POINTER && any_pointer_kind(type.getAnyPointer()) == Type::AnyPointer::PARAMETER;
}

std::vector<std::string> visible_parameters(const GeneratorContext& ctx, uint64_t node_id, ScopeLink link) {
  // Innermost scope first, each scope's parameters backwards; all reversed
  // at the end.
  std::vector<std::string> names;
  walk_scope_chain(ctx, node_id, link == ScopeLink::Parent ? Chain::Parents : Chain::ScopeIds,
                   [&](uint64_t, Node::Reader node) {
                     auto parameters = node.getParameters();
                     // The unsigned counter is tested before it is lowered, so a node without
                     // parameters is skipped instead of wrapping around.
                     for (uint32_t i = parameters.size(); i-- > 0;) {
                       names.emplace_back(read_text(parameters[i].getName()));
                     }
                   });
  // For a node with parameter C inside a scope with A and B, the walk collects C, B, A, and this
  // turns it into A, B, C.
  std::reverse(names.begin(), names.end());
  return names;
}

TypeParameterTexts parameters_texts(const GeneratorContext& ctx, Node::Reader node) {
  TypeParameterTexts texts;
  // For a node that is not generic all the texts stay empty, so they can be inserted into a
  // template without a test.
  if (!node.getIsGeneric()) return texts;
  texts.parameter_names = visible_parameters(ctx, node.getId(), ScopeLink::Parent);
  const std::string& root = ctx.runtime_root;

  // The three clauses differ only in their bounds and grow side by side in one loop. For T and U
  // with runtime root R, where_owned becomes "where T: R::traits::Owned, U: R::traits::Owned ".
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
  // The space at the end separates the clause from whatever the template puts after it.
  texts.where_owned = where_owned + " ";
  texts.where_static_owned = where_static_owned + " ";
  texts.where_pipelined = where_pipelined + " ";
  texts.phantom_init = "_phantom: ::core::marker::PhantomData,";
  // Rust rejects a struct with a type parameter that no field uses, so a phantom field names them
  // all. PhantomData takes a single type: T alone gives PhantomData<T>, while T and U have to be
  // wrapped in a tuple, PhantomData<(T,U)>.
  texts.phantom_field = texts.parameter_names.size() == 1
                            ? fmt("_phantom: ::core::marker::PhantomData<{}>", {texts.parameter_list})
                            : fmt("_phantom: ::core::marker::PhantomData<({})>", {texts.parameter_list});
  return texts;
}

// Finds an argument for every parameter of the node and of the scopes around it. Take runtime root
// R and a node with parameter C inside a scope with A and B: if the brand binds A to Text, leaves
// B unbound and has no entry for the node, the arguments are
// R::text::Owned,R::any_pointer::Owned,R::any_pointer::Owned.
BrandedPath branded_path(const GeneratorContext& ctx, uint64_t node_id, Brand::Reader brand, std::string module_path) {
  const BrandScopes scopes(brand);
  const std::string& root = ctx.runtime_root;
  // The arguments of each scope with parameters, innermost first.
  std::vector<std::vector<std::string>> per_scope;
  walk_scope_chain(ctx, node_id, Chain::Parents, [&](uint64_t id, Node::Reader node) {
    auto parameters = node.getParameters();
    std::vector<std::string> arguments;
    const Brand::Scope::Reader* scope = scopes.find(id);
    // A scope the brand does not mention still needs one argument per parameter, or the Rust type
    // would have too few; each falls back to any_pointer, just as an unbound binding does.
    if (scope == nullptr) {
      for (unsigned i = 0; i < parameters.size(); ++i) arguments.push_back(fmt("{}::any_pointer::Owned", {root}));
    } else if (scope_kind(*scope) == Brand::Scope::INHERIT) {
      // An inheriting scope passes the parameters on under their own names, so the text is valid
      // only where those names are declared.
      arguments = parameter_names(parameters);
    } else {
      for (auto binding : scope_bindings(*scope, id, parameters.size())) {
        if (binding_kind(binding) == Brand::Binding::UNBOUND) {
          arguments.push_back(fmt("{}::any_pointer::Owned", {root}));
        } else {
          // A bound type may have a brand of its own, which makes type_string and this function
          // call each other, one level deeper for each nested brand.
          arguments.push_back(type_string(ctx, binding.getType(), Leaf::owned()));
        }
      }
    }
    // Scopes without parameters are left out, so a non-empty per_scope means that there is at
    // least one argument; has_arguments depends on this.
    if (!arguments.empty()) per_scope.push_back(std::move(arguments));
  });

  // The scopes' arguments, outermost first, in one list.
  BrandedPath path{std::move(module_path), {}, !per_scope.empty()};
  bool first = true;
  // The walk went from the inside out, so the scopes are read backwards; within a scope the
  // arguments are already in declaration order.
  for (auto scope = per_scope.rbegin(); scope != per_scope.rend(); ++scope) {
    for (const auto& argument : *scope) {
      if (!first) path.arguments += ',';
      path.arguments += argument;
      first = false;
    }
  }
  return path;
}

// For module path m and argument T, a Reader with lifetime 'a gives m::Reader<'a,T>, Owned gives
// m::Owned<T> and ServerDispatch gives m::ServerDispatch::<_T,T>. Without arguments, Owned is just
// m::Owned.
std::string branded_leaf(const BrandedPath& path, const Leaf& leaf) {
  // The lifetime (or the dispatch's server type) leads, then the brand's
  // arguments, all in one angle-bracket list.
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
  // These two are written in expressions, where Rust needs "::" before the angle brackets to tell
  // them from a comparison.
  const bool turbofish = leaf == Leaf::server_dispatch() || leaf == Leaf::get_type();
  std::string out;
  // The 24 covers the text not counted by the other terms: at most 14 characters for the longest
  // item name, ServerDispatch, 4 for two "::" and 3 for the brackets and the comma, 21 in all.
  out.reserve(path.module_path.size() + path.arguments.size() + lead.size() + 24);
  out += path.module_path;
  out += "::";
  out += leaf.bare_name();
  if (turbofish) out += "::";
  if (!has_lead && !path.has_arguments) return out;
  out += '<';
  if (has_lead) out += lead;
  if (has_lead && path.has_arguments) out += ',';
  out += path.arguments;
  out += '>';
  return out;
}

std::string do_branding(const GeneratorContext& ctx, uint64_t node_id, Brand::Reader brand, const Leaf& leaf,
                        std::string module_path) {
  return branded_leaf(branded_path(ctx, node_id, brand, std::move(module_path)), leaf);
}

// The context is kept by reference and the type is a view into the request's message, so both have
// to outlive this object.
TypeTexts::TypeTexts(const GeneratorContext& ctx, Type::Reader type) : ctx_(ctx), type_(type) {}

TypeTexts TypeTexts::group(const GeneratorContext& ctx, uint64_t group_id) {
  // The default type reads as Void, so of() gives "()" for a group, whatever the leaf. The group's
  // own texts are reached through group_module and group_parameters.
  TypeTexts texts(ctx, Type::Reader());
  texts.group_id_ = group_id;
  return texts;
}

// Fills shared_ on the first call and returns the same object afterwards. The parts are built in a
// local first, so an error on the way leaves shared_ empty and the next call starts again.
// Although const, the first call writes to the object, so threads that share one need a lock.
const TypeTexts::Shared& TypeTexts::shared() const {
  if (shared_) return *shared_;
  Shared made;
  // This has to come before the switch on the type, because a group's type_ is Void and would
  // leave the path empty.
  if (group_id_) {
    // has_arguments stays false here even if there are parameters: a group's arguments are read as
    // plain text and do not go through branded_leaf.
    made.path.arguments = join(visible_parameters(ctx_, *group_id_, ScopeLink::ScopeId), ",");
    made.path.module_path = ctx_.qualified_module(*group_id_);
    return shared_.emplace(std::move(made));
  }
  switch (type_kind(type_)) {
    case Type::LIST: {
      auto element = type_.getList().getElementType();
      made.element_kind = type_kind(element);
      made.path.module_path = list_element_text(ctx_, element);
      break;
    }
    case Type::ENUM:
      made.path.module_path = ctx_.qualified_module(type_.getEnum().getTypeId());
      break;
    case Type::STRUCT: {
      auto target = type_.getStruct();
      made.path = branded_path(ctx_, target.getTypeId(), target.getBrand(), ctx_.qualified_module(target.getTypeId()));
      break;
    }
    case Type::INTERFACE: {
      auto target = type_.getInterface();
      made.path = branded_path(ctx_, target.getTypeId(), target.getBrand(), ctx_.qualified_module(target.getTypeId()));
      break;
    }
    case Type::ANY_POINTER:
      // A bound parameter caches only its name; parameter_type_string adds the rest for each leaf.
      // An unbound anyPointer caches nothing, and of() sends it to type_string.
      if (is_parameter(type_)) made.path.module_path = bound_parameter_name(ctx_, type_.getAnyPointer());
      break;
    default:
      break;
  }
  return shared_.emplace(std::move(made));
}

// Has to give the same text as type_string, so a change to how one of them treats a kind belongs
// in both. Kinds that are cheap to name skip shared() and go straight to type_string.
std::string TypeTexts::of(const Leaf& leaf) const {
  switch (type_kind(type_)) {
    case Type::LIST:
      return list_type_string(ctx_, shared().element_kind, shared().path.module_path, leaf);
    case Type::ENUM:
      return shared().path.module_path;
    case Type::STRUCT:
    case Type::INTERFACE:
      return branded_leaf(shared().path, leaf);
    case Type::ANY_POINTER:
      if (is_parameter(type_)) return parameter_type_string(ctx_.runtime_root, shared().path.module_path, leaf);
      return type_string(ctx_, type_, leaf);
    default:
      return type_string(ctx_, type_, leaf);
  }
}

TypeTexts field_type_texts(const GeneratorContext& ctx, Field::Reader field) {
  // Read unchecked: a field of a kind the schema does not define is
  // reported where its accessors look at its kind.
  switch (field.which()) {
    case Field::SLOT:
      return TypeTexts(ctx, field.getSlot().getType());
    case Field::GROUP:
      return TypeTexts::group(ctx, field.getGroup().getTypeId());
  }
  return TypeTexts(ctx, Type::Reader());
}

// Works together with used_params_of_brand: a type leads to its brand, and the brand's bindings
// lead to further types. Names are collected, not ids, so parameters of the same name in different
// scopes count as one.
void used_params_of_type(const GeneratorContext& ctx, Type::Reader type, NameSet& used) {
  visit_type_generics(
      type, [&](uint64_t type_id, Brand::Reader brand) { used_params_of_brand(ctx, type_id, brand, used); },
      [&](uint64_t scope_id, uint16_t index) { used.insert(parameter_name(ctx, scope_id, index)); });
}

void used_params_of_brand(const GeneratorContext& ctx, uint64_t node_id, Brand::Reader brand, NameSet& used) {
  const BrandScopes scopes(brand);
  // This chain ends quietly at the first scope that is not in the request, where the Parents chain
  // used by branded_path would raise an error.
  walk_scope_chain(ctx, node_id, Chain::ScopeIdsInRequest, [&](uint64_t id, Node::Reader node) {
    auto parameters = node.getParameters();
    const Brand::Scope::Reader* scope = scopes.find(id);
    // A scope without an entry uses no parameter, since branded_path writes any_pointer for it.
    // The return leaves only this visit; the walk goes on to the next scope outwards.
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
  // Each call starts with a fresh walk, so groups seen by an earlier call do not count as a cycle.
  NodeWalk walk("cycle in nested groups at node: {}");
  used_params_of_group_path(ctx, group_id, walk, used);
}

std::string get_ty_params_of_brand(const GeneratorContext& ctx, Brand::Reader brand) {
  ParamRefSet refs;
  get_ty_params_of_brand_helper(ctx, refs, brand);
  std::string text;
  // Each name is followed by a comma, the last one too: references to T and U give "T,U,", and
  // none give an empty string. The order is by scope id and then index, which need not be the
  // order of nesting.
  for (const auto& [scope_id, index] : refs) {
    text += parameter_name(ctx, scope_id, index);
    text += ",";
  }
  return text;
}

// Goes through the scopes the brand lists instead of walking outwards from a node, so no node id
// is needed. If a scope id occurs twice, both entries are collected, unlike in BrandScopes, where
// the later one wins; the set removes equal pairs.
void get_ty_params_of_brand_helper(const GeneratorContext& ctx, ParamRefSet& refs, Brand::Reader brand) {
  for (auto scope : brand.getScopes()) {
    if (scope_kind(scope) == Brand::Scope::INHERIT) {
      const uint64_t scope_id = scope.getScopeId();
      // The loop below counts in 32 bits so that its test against UINT16_MAX can fail: a 16-bit
      // counter would wrap from 65535 to 0 and never end for a larger count. Of 70000 parameters,
      // the first 65536 are recorded.
      const auto count = ctx.node(scope_id).getParameters().size();
      // Parameter indexes are 16 bits wide: entries beyond that cannot be named.
      for (uint32_t i = 0; i < count && i <= UINT16_MAX; ++i) refs.emplace(scope_id, static_cast<uint16_t>(i));
      continue;
    }
    // The bindings are not matched to parameters here, so their number is not checked; unbound
    // ones refer to nothing and are passed over.
    for (auto binding : scope.getBind()) {
      if (binding_kind(binding) == Brand::Binding::TYPE) get_ty_params_of_type_helper(ctx, refs, binding.getType());
    }
  }
}

void get_ty_params_of_type_helper(const GeneratorContext& ctx, ParamRefSet& refs, Type::Reader type) {
  // The type id is ignored because the brand names its scopes itself. A brand inside a binding
  // comes back here through get_ty_params_of_brand_helper, with the same set.
  visit_type_generics(
      type, [&](uint64_t, Brand::Reader brand) { get_ty_params_of_brand_helper(ctx, refs, brand); },
      [&](uint64_t scope_id, uint16_t index) { refs.emplace(scope_id, index); });
}

std::string new_ty_param(std::vector<std::string>& names) {
  // The number is the list's length before the name is added: after T and U the new name is A2,
  // then A3. Names made here differ from each other as long as entries are not removed between
  // calls.
  auto name = fmt("A{}", {names.size()});
  names.push_back(name);
  return name;
}

}  // namespace velmic
