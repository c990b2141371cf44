/*
 * Builds the Rust module of one interface: a Client struct with the trait impls that move it in
 * and out of pointers, a request method for each schema method, and the server items.
 * generate_interface walks the methods once, filling separate lists of type aliases, client
 * methods, server methods and dispatch arms, then joins them into the module in a fixed order.
 * InterfaceNames carries the type-parameter texts into the helpers. Structs that a method declares
 * implicitly are generated during that walk and collect in nested_output, which is placed last in
 * the module.
 */
#include "generator/emit/interface.h"

#include <string>
#include <vector>

#include "generator/emit/node.h"
#include "generator/emit/server.h"
#include "generator/model/doc_comment.h"
#include "generator/model/names.h"
#include "generator/model/type_mapping.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// The type-parameter text and the branded Owned type of a method's
// parameter or result struct.
struct MethodStruct {
  // Goes between the angle brackets of the method's Params or Results alias. It may be empty,
  // since Rust accepts `<>`.
  std::string type_params;
  // The type argument of capability::Params or capability::Results, and of the request type that
  // the client method returns.
  std::string owned;
};

// A struct the schema declares implicitly (scope id 0) is generated here,
// inside the interface's module, as "{method}Params" or "{method}Results";
// a declared struct lives at its own path.
MethodStruct resolve_method_struct(const GeneratorContext& ctx, NodeWalk& walk, uint64_t interface_id,
                                   const InterfaceNames& names, uint64_t struct_id, Brand::Reader brand,
                                   std::string_view method_name, std::string_view suffix_template,
                                   Lines& nested_output) {
  Node::Reader node = ctx.node(struct_id);
  std::string path;
  MethodStruct out;
  if (node.getScopeId() == 0) {
    std::string struct_module = module_name(fmt(suffix_template, {method_name}));
    // struct_module names both the generated module and the last segment of the path below, so the
    // two must stay the same.
    nested_output.push_back(generate_node(ctx, walk, struct_id, struct_module));
    path = ctx.qualified_module(interface_id) + "::" + struct_module;
    // An implicit struct takes the interface's whole parameter list, while a declared one takes
    // its parameters from the brand the method gives it.
    out.type_params = names.params.parameter_list;
  } else {
    path = ctx.qualified_module(struct_id);
    out.type_params = get_ty_params_of_brand(ctx, brand);
  }
  out.owned = do_branding(ctx, struct_id, brand, Leaf::owned(), std::move(path));
  return out;
}

// The struct's lines go straight into the module list.
Lines client_struct(const GeneratorContext& ctx, const InterfaceNames& names) {
  // `client` is pub because generated setters in other modules read value.client.hook.
  Lines items{
      line("pub struct Client{} {", {names.bracketed}),
      indent(line("pub client: {}::capability::Client,", {ctx.runtime_root})),
  };
  // Rust rejects a type parameter that no field uses, so a generic Client carries a phantom field.
  if (names.generic) items.push_back(indent(line(names.params.phantom_field)));
  items.push_back(line("}"));
  return items;
}

// `new` and `into_client_hook` undo each other by wrapping and unwrapping the boxed hook, while
// `as_client_hook` only borrows it. names.bracketed appears twice, giving `impl <T> ... for
// Client<T>`, or nothing in both places without parameters.
FormattedText client_hook_impl(const GeneratorContext& ctx, const InterfaceNames& names) {
  const std::string& root = ctx.runtime_root;
  return seq({
      line("impl {} {}::capability::FromClientHook for Client{0} {", {names.bracketed, root}),
      indent(line("fn new(hook: Box<{}::capability::DynClientHook>) -> Self {", {root})),
      indent(indent(line("Self { client: {}::capability::Client::new(hook), {} }", {root, names.params.phantom_init}))),
      indent(line("}")),
      indent(line("fn into_client_hook(self) -> Box<{}::capability::DynClientHook> {", {root})),
      indent(indent(line("self.client.hook"))),
      indent(line("}")),
      indent(line("fn as_client_hook(&self) -> &{}::capability::DynClientHook {", {root})),
      indent(indent(line("&*self.client.hook"))),
      indent(line("}")),
      line("}"),
  });
}

// Owned is the marker that stands for the interface as a type argument. Both forms name Client as
// Reader and as Builder, since a capability has no separate read and write views, and as Pipeline
// too. The generic form adds the phantom field and the where clause that its parameters need.
FormattedText owned_marker(const GeneratorContext& ctx, const InterfaceNames& names) {
  const std::string& root = ctx.runtime_root;
  const auto& params = names.params;
  if (names.generic) {
    return seq({
        line("#[derive(Copy, Clone)]"),
        line("pub struct Owned<{}> {} {", {params.parameter_list, params.where_owned}),
        indent(line(params.phantom_field)),
        line("}"),
        line("impl <{}> {}::introspect::Introspect for Owned <{0}> {2} { fn introspect() -> {1}::introspect::Type "
             "{ {1}::introspect::TypeVariant::Capability.into() } }",
             {params.parameter_list, root, params.where_owned}),
        line("impl <{}> {}::traits::Owned for Owned <{0}> {2} { type Reader<'a> = Client<{0}>; "
             "type Builder<'a> = Client<{0}>; }",
             {params.parameter_list, root, params.where_owned}),
        line("impl <{}> {}::traits::Pipelined for Owned <{0}> {2} { type Pipeline = Client{}; }",
             {params.parameter_list, root, params.where_owned, names.bracketed}),
    });
  }
  return seq({
      line("#[derive(Copy, Clone)]"),
      line("pub struct Owned(());"),
      line("impl {}::introspect::Introspect for Owned { fn introspect() -> {0}::introspect::Type "
           "{ {0}::introspect::TypeVariant::Capability.into() } }",
           {root}),
      // Names ::capnp whatever the runtime root is.
      line("impl ::capnp::traits::Owned for Owned { type Reader<'a> = Client; type Builder<'a> = Client; }"),
      line("impl {}::traits::Pipelined for Owned { type Pipeline = Client; }", {root}),
  });
}

// The default is ignored, and a failing get_capability leaves through `?` as an Err. Without
// parameters the header reads `impl <'a,>` and `Client<>`, both valid Rust, so one template serves
// generic and plain interfaces.
FormattedText from_pointer_reader_impl(const GeneratorContext& ctx, const InterfaceNames& names) {
  const std::string& root = ctx.runtime_root;
  return seq({
      line("impl <'a,{}> {}::traits::FromPointerReader<'a> for Client<{0}> {2} {",
           {names.params.parameter_list, root, names.params.where_owned}),
      indent({
          line("fn get_from_pointer(reader: &{}::private::layout::PointerReader<'a>, _default: "
               "::core::option::Option<&'a [{0}::Word]>) -> {0}::Result<Self> {",
               {root}),
          indent(line("::core::result::Result::Ok({}::capability::FromClientHook::new(reader.get_capability()?))",
                      {root})),
          line("}"),
      }),
      line("}"),
  });
}

// Here get_from_pointer works as in the reader impl, but takes the pointer builder by value; it
// ignores the default as well.
FormattedText from_pointer_builder_impl(const GeneratorContext& ctx, const InterfaceNames& names) {
  const std::string& root = ctx.runtime_root;
  return seq({
      line("impl <'a,{}> {}::traits::FromPointerBuilder<'a> for Client<{0}> {2} {",
           {names.params.parameter_list, root, names.params.where_owned}),
      indent({
          line("fn init_pointer(_builder: {}::private::layout::PointerBuilder<'a>, _size: u32) -> Self {", {root}),
          indent(line("unimplemented!()")),
          line("}"),
          line("fn get_from_pointer(builder: {}::private::layout::PointerBuilder<'a>, _default: "
               "::core::option::Option<&'a [{0}::Word]>) -> {0}::Result<Self> {",
               {root}),
          indent(line("::core::result::Result::Ok({}::capability::FromClientHook::new(builder.get_capability()?))",
                      {root})),
          line("}"),
      }),
      line("}"),
      blank_line(),
  });
}

// Lets a Client be the value wherever a setter accepts SetterInput for this Owned, such as a field
// whose type parameter is bound to the interface. The client comes by value and its hook is moved
// into the pointer.
FormattedText setter_input_impl(const GeneratorContext& ctx, const InterfaceNames& names) {
  const std::string& root = ctx.runtime_root;
  return seq({
      line("impl <{}> {}::traits::SetterInput<Owned<{0}>> for Client<{0}> {2} {",
           {names.params.parameter_list, root, names.params.where_owned}),
      indent({
          line("fn set_pointer_builder(mut pointer: {}::private::layout::PointerBuilder<'_>, from: Self, "
               "_canonicalize: bool) -> {0}::Result<()> {",
               {root}),
          indent(line("pointer.set_capability(from.client.hook);")),
          indent(line("::core::result::Result::Ok(())")),
          line("}"),
      }),
      line("}"),
  });
}

// `_private` is resolved relative to the interface's module, where generate_interface writes the
// constant. The module and constant names must match in both places, and in the request methods.
FormattedText has_type_id_impl(const GeneratorContext& ctx, const InterfaceNames& names) {
  return seq({
      line("impl {} {}::traits::HasTypeId for Client{0} {", {names.bracketed, ctx.runtime_root}),
      indent(line("const TYPE_ID: u64 = _private::TYPE_ID;")),
      line("}"),
  });
}

// Written out rather than derived, because derive(Clone) would demand Clone of every type
// parameter although only the inner client is cloned.
FormattedText client_clone_impl(const InterfaceNames& names) {
  return seq({
      line("impl {} Clone for Client{0} {", {names.bracketed}),
      indent(line("fn clone(&self) -> Self {")),
      indent(indent(line("Self { client: self.client.clone(), {} }", {names.params.phantom_init}))),
      indent(line("}")),
      line("}"),
  });
}

// An interface without methods gives an empty impl block, which is still valid Rust.
FormattedText client_methods_impl(const InterfaceNames& names, Lines client_methods) {
  return seq({
      line("impl {} Client{0} {", {names.bracketed}),
      indent(std::move(client_methods)),
      line("}"),
  });
}

}  // namespace

// `output` receives only the finished module, after everything else has succeeded. `nested_output`
// may arrive with modules already in it; the method structs join them and all are moved into this
// module, so the caller must not use the list's contents afterwards.
void generate_interface(const GeneratorContext& ctx, NodeWalk& walk, uint64_t node_id, std::string_view name,
                        Node::Reader node, Lines& output, Lines& nested_output) {
  const std::string& root = ctx.runtime_root;
  InterfaceNames names;
  names.name = std::string(name);
  names.params = parameters_texts(ctx, node);
  names.generic = node.getIsGeneric();
  // Empty when there are no parameters, so that `Client{}` becomes plain `Client`. Templates that
  // write the angle brackets themselves use parameter_list instead.
  names.bracketed = names.params.parameter_list.empty() ? "" : fmt("<{}>", {names.params.parameter_list});
  // Raises early when the interface itself has no path.
  ctx.scope_of(node_id);

  // This one constant serves the HasTypeId impl and the request methods, so a call always carries
  // the id of this node.
  Lines private_items{line("pub(crate) const TYPE_ID: u64 = {};", {hex_text(node_id, HexForm::Literal)})};
  // An inner attribute must stand before all items of its module, so this line has to stay first
  // in the list.
  Lines module_items{line("#![allow(unused_variables)]")};
  Lines client_methods;
  Lines server_methods;
  Lines dispatch_arms;

  Node::Interface::Reader interface = node.getInterface();
  // A method's position in the schema list is its number in client calls and also the key of its
  // doc comment. It is read for the comment first and advanced only when stored in
  // names_of_method, so both see the same value.
  size_t index = 0;
  for (auto method : interface.getMethods()) {
    const DocBlock doc = ctx.member_doc_comment(node_id, index);
    std::string_view method_name = read_text(method.getName());
    MethodNames names_of_method;
    names_of_method.index = index++;
    names_of_method.mod = module_name(method_name);
    names_of_method.cap = capitalize_first_letter(method_name);
    std::string snake = camel_to_snake_case(method_name);

    // Parameters are resolved for both kinds of method, and before the branch, because the alias
    // and the request type in either branch need params.owned.
    MethodStruct params = resolve_method_struct(ctx, walk, node_id, names, method.getParamStructType(),
                                                method.getParamBrand(), method_name, "{}Params", nested_output);
    names_of_method.ptp = params.type_params;
    module_items.push_back(line("pub type {}Params<{}> = {}::capability::Params<{}>;",
                                {names_of_method.cap, params.type_params, root, params.owned}));

    // A streaming method gets no Results alias, leaves rtp unset, and its request type names only
    // the parameters.
    if (method.getResultStructType() == STREAM_RESULT_ID) {
      dispatch_arms.push_back(generate_dispatch_arm(ctx, names, names_of_method, MethodKind::Streaming));
      push_documented(server_methods, doc, generate_server_method(ctx, names, names_of_method, MethodKind::Streaming));
      push_doc(client_methods, doc);
      client_methods.push_back(
          line("pub fn {}_request(&self) -> {}::capability::StreamingRequest<{}> {", {snake, root, params.owned}));
      // The last argument is the size hint; None means that the caller of the request method gives
      // none.
      client_methods.push_back(
          indent(line("self.client.new_streaming_call(_private::TYPE_ID, {}, ::core::option::Option::None)",
                      {names_of_method.index})));
      client_methods.push_back(line("}"));
    } else {
      // The arm is built before rtp is set and so cannot depend on it, whereas the server method
      // below is built after.
      dispatch_arms.push_back(generate_dispatch_arm(ctx, names, names_of_method, MethodKind::Call));
      MethodStruct results = resolve_method_struct(ctx, walk, node_id, names, method.getResultStructType(),
                                                   method.getResultBrand(), method_name, "{}Results", nested_output);
      // Must be set before generate_server_method is called, which receives the result parameters
      // through names_of_method.
      names_of_method.rtp = results.type_params;
      module_items.push_back(line("pub type {}Results<{}> = {}::capability::Results<{}>;",
                                  {names_of_method.cap, results.type_params, root, results.owned}));
      push_documented(server_methods, doc, generate_server_method(ctx, names, names_of_method, MethodKind::Call));
      push_doc(client_methods, doc);
      client_methods.push_back(line("pub fn {}_request(&self) -> {}::capability::Request<{},{}> {",
                                    {snake, root, params.owned, results.owned}));
      // For the third method of an interface this reads new_call(_private::TYPE_ID, 2,
      // ::core::option::Option::None).
      client_methods.push_back(indent(
          line("self.client.new_call(_private::TYPE_ID, {}, ::core::option::Option::None)", {names_of_method.index})));
      client_methods.push_back(line("}"));
    }
    // Method annotations produce no code, but unreadable ones still fail.
    (void)method.getAnnotations();
  }

  // Only the server items use these texts; the client side carries nothing from superclasses.
  SuperclassTexts supers = generate_superclass_texts(ctx, node_id, interface);

  // The Params and Results aliases are already in the list, put there by the loop, and so come
  // before the Client items.
  module_items.push_back(blank_line());
  for (auto& item : client_struct(ctx, names)) module_items.push_back(std::move(item));
  module_items.push_back(client_hook_impl(ctx, names));
  module_items.push_back(owned_marker(ctx, names));
  module_items.push_back(from_pointer_reader_impl(ctx, names));
  module_items.push_back(from_pointer_builder_impl(ctx, names));
  module_items.push_back(setter_input_impl(ctx, names));
  module_items.push_back(has_type_id_impl(ctx, names));
  module_items.push_back(client_clone_impl(names));
  module_items.push_back(client_methods_impl(names, std::move(client_methods)));
  // Consumes the server methods and dispatch arms, both filled in schema order by the loop.
  for (auto& item : generate_server_items(ctx, names, supers, std::move(server_methods), std::move(dispatch_arms))) {
    module_items.push_back(std::move(item));
  }
  module_items.push_back(seq({line("pub(crate) mod _private {"), indent(std::move(private_items)), line("}")}));
  // These modules must sit inside the interface's module, because resolve_method_struct builds
  // their paths as the interface's path followed by struct_module.
  module_items.push_back(seq({seq(std::move(nested_output))}));

  std::string header = names.generic ? fmt("pub mod {} { /* ({}) */", {name, join(names.params.parameter_names, ",")})
                                     : fmt("pub mod {} {", {name});
  output.push_back(blank_line());
  output.push_back(blank_line());
  // The doc lines directly precede the header so that Rust attaches them to the module, which is
  // why the blank lines go in first.
  push_doc(output, ctx.doc_comment(node_id));
  output.push_back(line(std::move(header)));
  output.push_back(indent(std::move(module_items)));
  output.push_back(line("}"));
}

}  // namespace velmic
