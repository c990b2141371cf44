/*
 * Generates the Rust text for serving an interface: a trait for the user to implement, a struct
 * that wraps a server, and the code that routes an incoming call to a method. Routing takes two
 * steps: the interface id selects the interface's own internal dispatch or that of a superclass,
 * and the method id then selects the trait method. The texts for superclasses and for single
 * methods are made first, and generate_server_items sets them into the fixed items around them. No
 * state is kept between calls.
 */
#include "generator/emit/server.h"

#include "generator/error.h"
#include "generator/model/walk.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// `walk` holds the interfaces being walked, outermost first, so that a
// superclass leading back into it is caught instead of recursing forever.
void collect_superclasses(const GeneratorContext& ctx, Node::Interface::Reader interface, NodeWalk& walk,
                          std::vector<Superclass::Reader>& list) {
  // For D extending B and C, which both extend A, the list becomes A, B, A, C: the recursion
  // appends the ancestors of a base before the push at the end of the loop appends the base
  // itself.
  for (auto superclass : interface.getSuperclasses()) {
    uint64_t id = superclass.getId();
    Node::Reader node = ctx.node(id);
    // A superclass whose node is of another kind is not descended into, but it is still listed
    // below.
    if (node_kind(node) == Node::INTERFACE) {
      // The step ends with this block, so the walk holds just the path from the starting interface
      // down to here. A base reached again along a second path therefore passes, while one that is
      // its own ancestor is caught.
      NodeWalk::Step step(walk, id);
      collect_superclasses(ctx, node.getInterface(), walk, list);
    }
    // Tested before each push and inside the recursion, so growth stops as soon as the limit is
    // met: with 65535 entries one more is accepted, with 65536 the next one fails. The message
    // names the interface the walk began with, not the one being visited.
    if (list.size() >= MAX_SUPERCLASSES) {
      fail("more than " + std::to_string(MAX_SUPERCLASSES) + " superclasses in interface " +
           std::to_string(walk.first()));
    }
    list.push_back(superclass);
  }
}

}  // namespace

void find_super_interfaces(const GeneratorContext& ctx, uint64_t interface_id, Node::Interface::Reader interface,
                           std::vector<Superclass::Reader>& list) {
  NodeWalk walk("interface {} extends itself through its superclasses");
  // Enters the starting interface too, so that a chain leading back to it is caught, and so that
  // the walk has a first id for the error message.
  NodeWalk::Step step(walk, interface_id);
  collect_superclasses(ctx, interface, walk, list);
}

SuperclassTexts generate_superclass_texts(const GeneratorContext& ctx, uint64_t interface_id,
                                          Node::Interface::Reader interface) {
  std::vector<Superclass::Reader> superclasses;
  find_super_interfaces(ctx, interface_id, interface, superclasses);

  SuperclassTexts texts;
  for (auto superclass : superclasses) {
    uint64_t id = superclass.getId();
    Brand::Reader brand = superclass.getBrand();
    std::string module_path = ctx.qualified_module(id);
    // The arm has to be built before the trait path, which moves module_path away. It hands
    // self.server to the superclass's own dispatch function; that fits because the Server trait
    // lists the superclass's trait among its bounds.
    texts.base_arms.push_back(line("0x{} => {}::dispatch_call_internal(self.server, method_id, params, results),",
                                   {hex_text(id), do_branding(ctx, id, brand, Leaf::server_dispatch(), module_path)}));
    texts.base_traits.push_back(do_branding(ctx, id, brand, Leaf::server(), std::move(module_path)));
  }
  // A superclass listed twice shows up twice in the bounds and in the arms. Rust accepts a
  // repeated bound and takes the first matching arm, so the repetition does not change where a
  // call goes.
  texts.base = texts.base_traits.empty() ? ": 'static" : fmt(": {} + 'static", {join(texts.base_traits, " + ")});
  return texts;
}

// One arm of the `match method_id` that internal_dispatch_impl writes, keyed by the method's
// index. The call is spelled `<_T as Server>::name(this, ...)` because a superclass's trait may
// have a method of the same name, which would make a plain method call ambiguous.
FormattedText generate_dispatch_arm(const GeneratorContext& ctx, const InterfaceNames& names, const MethodNames& method,
                                    MethodKind kind) {
  const std::string& root = ctx.runtime_root;
  if (kind == MethodKind::Streaming) {
    // A streaming method has no results argument, and the closing `true` tells the two kinds apart
    // at run time; the arm for an ordinary call ends in `false`. In the template, {1} refers back
    // to the runtime root.
    return line(
        "{} => {}::capability::DispatchCallResult::new({1}::capability::Promise::from_future("
        "<_T as Server{}>::{}(this, {1}::private::capability::internal_get_typed_params(params))), true),",
        {method.index, root, names.bracketed, method.mod});
  }
  return line(
      "{} => {}::capability::DispatchCallResult::new({1}::capability::Promise::from_future("
      "<_T as Server{}>::{}(this, {1}::private::capability::internal_get_typed_params(params), "
      "{1}::private::capability::internal_get_typed_results(results))), false),",
      {method.index, root, names.bracketed, method.mod});
}

// Writes a trait method with a default body that answers with an "unimplemented" error. A server
// can thus implement a subset of the methods, and a method added to the schema does not break
// existing implementations.
FormattedText generate_server_method(const GeneratorContext& ctx, const InterfaceNames& names,
                                     const MethodNames& method, MethodKind kind) {
  const std::string& root = ctx.runtime_root;
  if (kind == MethodKind::Streaming) {
    return line(
        "fn {}(self: {}::capability::Rc<Self>, _: {}Params<{}>) -> impl ::core::future::Future<"
        "Output = Result<(), {1}::Error>> + 'static { ::core::future::ready(Err({1}::Error::unimplemented("
        "\"method {4}::Server::{} not implemented\".to_string()))) }",
        {method.mod, root, method.cap, method.ptp, names.name, method.mod});
  }
  // The parameter list must agree with the call in generate_dispatch_arm: results follow params
  // here, and are absent in the streaming form above.
  return line(
      "fn {}(self: {}::capability::Rc<Self>, _: {}Params<{}>, _: {}Results<{}>) -> impl "
      "::core::future::Future<Output = Result<(), {1}::Error>> + 'static { ::core::future::ready(Err("
      "{1}::Error::unimplemented(\"method {6}::Server::{} not implemented\".to_string()))) }",
      {method.mod, root, method.cap, method.ptp, method.cap, method.rtp, names.name, method.mod});
}

namespace {

FormattedText server_trait(const InterfaceNames& names, const SuperclassTexts& supers, Lines server_methods) {
  return seq({
      line("pub trait Server<{}> {} {} {", {names.params.parameter_list, supers.base, names.params.where_owned}),
      indent(std::move(server_methods)),
      line("}"),
  });
}

FormattedText server_dispatch_struct(const GeneratorContext& ctx, const InterfaceNames& names) {
  Lines phantom;
  // Rust rejects a type parameter that no field uses, so a generic interface needs a phantom
  // field. For a plain one the list stays empty and adds nothing to the struct.
  if (names.generic) phantom.push_back(line(names.params.phantom_field));
  return seq({
      line("pub struct ServerDispatch<_T,{}> {", {names.params.parameter_list}),
      indent(line("pub server: {}::capability::Rc<_T>,", {ctx.runtime_root})),
      indent(std::move(phantom)),
      line("}"),
  });
}

// Ties Client to ServerDispatch: from_server wraps a counted pointer to the user's server. The
// field names `server` and the phantom initializer must match the struct written by
// server_dispatch_struct.
FormattedText from_server_impl(const GeneratorContext& ctx, const InterfaceNames& names) {
  const auto& params = names.params;
  return seq({
      line("impl <_S: Server{} + 'static, {}> {}::capability::FromServer<_S> for Client{0} {3}  {",
           {names.bracketed, params.parameter_list, ctx.runtime_root, params.where_static_owned}),
      indent({
          line("type Dispatch = ServerDispatch<_S, {}>;", {params.parameter_list}),
          line("fn from_server(s: {}::capability::Rc<_S>) -> ServerDispatch<_S, {}> {",
               {ctx.runtime_root, params.parameter_list}),
          indent(line("ServerDispatch { server: s, {} }", {params.phantom_init})),
          line("}"),
      }),
      line("}"),
  });
}

// The opening line of an impl block on ServerDispatch. `trait_for` is the
// implemented trait followed by " for ", or empty for inherent methods. A
// generic interface's impl repeats its parameters and takes `where_clause`.
std::string dispatch_impl_header(const InterfaceNames& names, std::string_view trait_for,
                                 std::string_view where_clause) {
  // The where clause is dropped for a plain interface, which has no parameters to constrain. The
  // result is already filled in, so callers pass it to line() without arguments.
  if (!names.generic) return fmt("impl <_T: Server> {}ServerDispatch<_T> {", {trait_for});
  return fmt("impl <{}, _T: Server{}> {}ServerDispatch<_T,{0}> {3} {",
             {names.params.parameter_list, names.bracketed, trait_for, where_clause});
}

FormattedText deref_impl(const InterfaceNames& names) {
  return seq({
      line(dispatch_impl_header(names, "::core::ops::Deref for ", names.params.where_owned)),
      indent(line("type Target = _T;")),
      indent(line("fn deref(&self) -> &_T { &self.server}")),
      line("}"),
  });
}

// Clones the counted pointer, not the server, so both dispatch values work on the same server
// object.
FormattedText clone_impl(const InterfaceNames& names) {
  return seq({
      line(dispatch_impl_header(names, "::core::clone::Clone for ", names.params.where_owned)),
      indent(line(
          fmt("fn clone(&self) -> Self { Self { server: self.server.clone(), {} } }", {names.params.phantom_init}))),
      line("}"),
  });
}

// Ends both matches, the one on the interface id and the one on the method id, so an unknown value
// of either kind gets an error answer.
FormattedText fallback_arm(const GeneratorContext& ctx) {
  return line(
      "_ => { {}::capability::DispatchCallResult::new({0}::capability::Promise::err({0}::Error::"
      "unimplemented(\"Method not implemented.\".to_string())), false) }",
      {ctx.runtime_root});
}

// The arms stand in a fixed order: the interface's own id, the superclasses, then the fallback.
// Rust tries arms from the top, so anything placed after `_` would be unreachable. `dispatch_call`
// takes self by value, which lets the chosen arm move self.server out. `as_ptr` gives the address
// of the shared server, hence the same number for clones.
FormattedText capability_server_impl(const GeneratorContext& ctx, const InterfaceNames& names,
                                     const SuperclassTexts& supers) {
  const std::string& root = ctx.runtime_root;
  return seq({
      line(dispatch_impl_header(names, fmt("{}::capability::Server for ", {root}), names.params.where_static_owned)),
      indent(line("fn dispatch_call(self, interface_id: u64, method_id: u16, params: {}::capability::Params<"
                  "{0}::any_pointer::Owned>, results: {0}::capability::Results<{0}::any_pointer::Owned>) -> "
                  "{0}::capability::DispatchCallResult {",
                  {root})),
      indent(indent(line("match interface_id {"))),
      indent(indent(
          indent(line("_private::TYPE_ID => Self::dispatch_call_internal(self.server, method_id, params, results),")))),
      indent(indent(indent(seq(supers.base_arms)))),
      indent(indent(indent(fallback_arm(ctx)))),
      indent(indent(line("}"))),
      indent(line("}")),
      indent(line("fn as_ptr(&self) -> usize { {}::capability::Rc::as_ptr(&self.server) as usize }", {root})),
      line("}"),
  });
}

// Written as a public associated function taking `this`, not a method on self, so that the
// dispatch of a derived interface in another module can call it with its own server.
FormattedText internal_dispatch_impl(const GeneratorContext& ctx, const InterfaceNames& names, Lines dispatch_arms) {
  const std::string& root = ctx.runtime_root;
  // The non-generic header has a blank before the colon.
  std::string header = names.generic ? dispatch_impl_header(names, "", names.params.where_static_owned)
                                     : "impl <_T :Server> ServerDispatch<_T> {";
  return seq({
      line(std::move(header)),
      indent(line("pub fn dispatch_call_internal(this: {}::capability::Rc<_T>, method_id: u16, params: "
                  "{0}::capability::Params<{0}::any_pointer::Owned>, results: {0}::capability::Results<"
                  "{0}::any_pointer::Owned>) -> {0}::capability::DispatchCallResult {",
                  {root})),
      indent(indent(line("match method_id {"))),
      indent(indent(indent(seq(std::move(dispatch_arms))))),
      indent(indent(indent(fallback_arm(ctx)))),
      indent(indent(line("}"))),
      indent(line("}")),
      line("}"),
  });
}

}  // namespace

// The two lists passed by value are each moved into a single item, while `supers` is read twice:
// its bounds go to the trait and its arms to the capability impl.
Lines generate_server_items(const GeneratorContext& ctx, const InterfaceNames& names, const SuperclassTexts& supers,
                            Lines server_methods, Lines dispatch_arms) {
  return {
      server_trait(names, supers, std::move(server_methods)),
      server_dispatch_struct(ctx, names),
      from_server_impl(ctx, names),
      deref_impl(names),
      clone_impl(names),
      capability_server_impl(ctx, names, supers),
      internal_dispatch_impl(ctx, names, std::move(dispatch_arms)),
  };
}

}  // namespace velmic
