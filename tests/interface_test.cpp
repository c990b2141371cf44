/*
 * Checks the Rust text generated for Cap'n Proto interfaces. Each test compiles a small inline
 * schema through Fixture, generates the module of one interface with generate_node and turns it
 * into a string with stringify. The first test compares the whole module byte for byte; the later
 * ones pick out the lines that matter for their case and let the text between them vary. Tests
 * that use the default runtime root also pass the result to a Rust parser, so a change that keeps
 * the listed lines but breaks the syntax elsewhere still fails. The tests share no state: each
 * builds its own Fixture.
 */
#include "generator/emit/interface.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "generator/emit/node.h"
#include "generator/error.h"
#include "generator/text/template.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;
using testing::rust_parses_2021_and_2024;

// The rendered module of the node named `name`, under its scope-map name.
std::string render(const Fixture& fx, std::string_view name) {
  // The schema name is turned into a node id first, because both the generator and the scope map
  // are keyed by id. The module name passed on comes from last_name, so a keyword such as "Match"
  // arrives here already changed to "match_".
  uint64_t id = fx.id(name);
  std::string text;
  // Generation runs inside capture_errors, so a reported error becomes a status that can be
  // printed instead of ending the test without an explanation.
  auto status = capture_errors([&] { text = stringify(generate_node(fx.ctx(), id, fx.ctx().last_name(id))); });
  // EXPECT rather than ASSERT, since ASSERT cannot return from a function that has a result. After
  // an error the text stays empty and the caller's own comparison fails as well.
  EXPECT_FALSE(status) << status->display();
  return text;
}

// Splits at newlines and drops them. Blank lines are kept as empty strings, and a newline at the
// very end adds no extra entry: "\na\n" gives "" and "a". Leading spaces stay, so the callers
// compare indentation too.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every expected line occurs in `text`, whole and in the given order.
void expect_lines_in_order(const std::string& text, const std::vector<std::string>& expected) {
  // One cursor walks forward through the lines and never goes back. Lines that match nothing are
  // skipped, so the expected list may leave gaps, but two expected lines in the wrong order fail:
  // with the text a, b and the list b, a, the search for a starts after b and runs off the end.
  auto lines = split_lines(text);
  size_t at = 0;
  for (const auto& want : expected) {
    while (at < lines.size() && lines[at] != want) ++at;
    // The cursor reaching the end means that this line was not found after the previous match.
    // ASSERT leaves only this helper, so the calling test goes on with its next check; stopping
    // here also avoids reporting every later line as missing.
    ASSERT_LT(at, lines.size()) << "missing, or out of order: [" << want << "]\nin:\n" << text;
    // Stepping past the match makes a repeated line need its own occurrence. The generic test
    // lists "    }" several times and relies on this.
    ++at;
  }
}

// Parsing checks syntax only, so paths into the runtime crate need not resolve. The parser's
// diagnostics are printed ahead of the code, which makes a failure readable without running the
// generator by hand.
void expect_parses(const std::string& code) {
  std::string diagnostics;
  EXPECT_TRUE(rust_parses_2021_and_2024(code, &diagnostics)) << diagnostics << "\n" << code;
}

// Covers the two method kinds side by side. The ordinary method gets a Params and a Results alias,
// a Request and a dispatch result flagged false; the streaming one gets no Results alias, a
// StreamingRequest, a server method without a results argument and the flag true.
TEST(InterfaceModule, OrdinaryAndStreamingMethodsWithSuperclass) {
  // The ids are written out because they show up in the output. Sub's own id returns as TYPE_ID
  // with its digits grouped in fours, 0xd1a2_b3c4_d5e6_f701, and Base's id becomes the match arm
  // that forwards inherited calls to Base's dispatcher.
  Fixture fx({{"ifc.capnp", R"(@0xf1f2f3f4f5f6f7f8;
struct Empty @0xe0000000000000e1 {}
interface Base @0xb0000000000000b1 {}
interface Sub @0xd1a2b3c4d5e6f701 extends(Base) {
  ping @0 Empty -> Empty;
  write @1 Empty -> stream;
}
)"}});
  std::string text = render(fx, "Sub");
  // The whole text is compared, so odd spacing such as "impl  Client" or "for Client<>  {" is part
  // of the expectation and must not be tidied by an editor. The raw string starts right after its
  // opening parenthesis, hence the module begins with two newlines, and it ends with one newline
  // after the last brace. The ordinals @0 and @1 appear twice, in the request methods and in the
  // dispatch match, and the two places must agree or a call would reach the wrong method.
  EXPECT_EQ(text, R"(

pub mod sub {
    #![allow(unused_variables)]
    pub type PingParams<> = ::capnp::capability::Params<crate::ifc_capnp::empty::Owned>;
    pub type PingResults<> = ::capnp::capability::Results<crate::ifc_capnp::empty::Owned>;
    pub type WriteParams<> = ::capnp::capability::Params<crate::ifc_capnp::empty::Owned>;

    pub struct Client {
        pub client: ::capnp::capability::Client,
    }
    impl  ::capnp::capability::FromClientHook for Client {
        fn new(hook: Box<::capnp::capability::DynClientHook>) -> Self {
            Self { client: ::capnp::capability::Client::new(hook),  }
        }
        fn into_client_hook(self) -> Box<::capnp::capability::DynClientHook> {
            self.client.hook
        }
        fn as_client_hook(&self) -> &::capnp::capability::DynClientHook {
            &*self.client.hook
        }
    }
    #[derive(Copy, Clone)]
    pub struct Owned(());
    impl ::capnp::introspect::Introspect for Owned { fn introspect() -> ::capnp::introspect::Type { ::capnp::introspect::TypeVariant::Capability.into() } }
    impl ::capnp::traits::Owned for Owned { type Reader<'a> = Client; type Builder<'a> = Client; }
    impl ::capnp::traits::Pipelined for Owned { type Pipeline = Client; }
    impl <'a,> ::capnp::traits::FromPointerReader<'a> for Client<>  {
        fn get_from_pointer(reader: &::capnp::private::layout::PointerReader<'a>, _default: ::core::option::Option<&'a [::capnp::Word]>) -> ::capnp::Result<Self> {
            ::core::result::Result::Ok(::capnp::capability::FromClientHook::new(reader.get_capability()?))
        }
    }
    impl <'a,> ::capnp::traits::FromPointerBuilder<'a> for Client<>  {
        fn init_pointer(_builder: ::capnp::private::layout::PointerBuilder<'a>, _size: u32) -> Self {
            unimplemented!()
        }
        fn get_from_pointer(builder: ::capnp::private::layout::PointerBuilder<'a>, _default: ::core::option::Option<&'a [::capnp::Word]>) -> ::capnp::Result<Self> {
            ::core::result::Result::Ok(::capnp::capability::FromClientHook::new(builder.get_capability()?))
        }
    }

    impl <> ::capnp::traits::SetterInput<Owned<>> for Client<>  {
        fn set_pointer_builder(mut pointer: ::capnp::private::layout::PointerBuilder<'_>, from: Self, _canonicalize: bool) -> ::capnp::Result<()> {
            pointer.set_capability(from.client.hook);
            ::core::result::Result::Ok(())
        }
    }
    impl  ::capnp::traits::HasTypeId for Client {
        const TYPE_ID: u64 = _private::TYPE_ID;
    }
    impl  Clone for Client {
        fn clone(&self) -> Self {
            Self { client: self.client.clone(),  }
        }
    }
    impl  Client {
        pub fn ping_request(&self) -> ::capnp::capability::Request<crate::ifc_capnp::empty::Owned,crate::ifc_capnp::empty::Owned> {
            self.client.new_call(_private::TYPE_ID, 0, ::core::option::Option::None)
        }
        pub fn write_request(&self) -> ::capnp::capability::StreamingRequest<crate::ifc_capnp::empty::Owned> {
            self.client.new_streaming_call(_private::TYPE_ID, 1, ::core::option::Option::None)
        }
    }
    pub trait Server<> : crate::ifc_capnp::base::Server + 'static  {
        fn ping(self: ::capnp::capability::Rc<Self>, _: PingParams<>, _: PingResults<>) -> impl ::core::future::Future<Output = Result<(), ::capnp::Error>> + 'static { ::core::future::ready(Err(::capnp::Error::unimplemented("method sub::Server::ping not implemented".to_string()))) }
        fn write(self: ::capnp::capability::Rc<Self>, _: WriteParams<>) -> impl ::core::future::Future<Output = Result<(), ::capnp::Error>> + 'static { ::core::future::ready(Err(::capnp::Error::unimplemented("method sub::Server::write not implemented".to_string()))) }
    }
    pub struct ServerDispatch<_T,> {
        pub server: ::capnp::capability::Rc<_T>,
    }
    impl <_S: Server + 'static, > ::capnp::capability::FromServer<_S> for Client   {
        type Dispatch = ServerDispatch<_S, >;
        fn from_server(s: ::capnp::capability::Rc<_S>) -> ServerDispatch<_S, > {
            ServerDispatch { server: s,  }
        }
    }
    impl <_T: Server> ::core::ops::Deref for ServerDispatch<_T> {
        type Target = _T;
        fn deref(&self) -> &_T { &self.server}
    }
    impl <_T: Server> ::core::clone::Clone for ServerDispatch<_T> {
        fn clone(&self) -> Self { Self { server: self.server.clone(),  } }
    }
    impl <_T: Server> ::capnp::capability::Server for ServerDispatch<_T> {
        fn dispatch_call(self, interface_id: u64, method_id: u16, params: ::capnp::capability::Params<::capnp::any_pointer::Owned>, results: ::capnp::capability::Results<::capnp::any_pointer::Owned>) -> ::capnp::capability::DispatchCallResult {
            match interface_id {
                _private::TYPE_ID => Self::dispatch_call_internal(self.server, method_id, params, results),
                0xb0000000000000b1 => crate::ifc_capnp::base::ServerDispatch::<_T>::dispatch_call_internal(self.server, method_id, params, results),
                _ => { ::capnp::capability::DispatchCallResult::new(::capnp::capability::Promise::err(::capnp::Error::unimplemented("Method not implemented.".to_string())), false) }
            }
        }
        fn as_ptr(&self) -> usize { ::capnp::capability::Rc::as_ptr(&self.server) as usize }
    }
    impl <_T :Server> ServerDispatch<_T> {
        pub fn dispatch_call_internal(this: ::capnp::capability::Rc<_T>, method_id: u16, params: ::capnp::capability::Params<::capnp::any_pointer::Owned>, results: ::capnp::capability::Results<::capnp::any_pointer::Owned>) -> ::capnp::capability::DispatchCallResult {
            match method_id {
                0 => ::capnp::capability::DispatchCallResult::new(::capnp::capability::Promise::from_future(<_T as Server>::ping(this, ::capnp::private::capability::internal_get_typed_params(params), ::capnp::private::capability::internal_get_typed_results(results))), false),
                1 => ::capnp::capability::DispatchCallResult::new(::capnp::capability::Promise::from_future(<_T as Server>::write(this, ::capnp::private::capability::internal_get_typed_params(params))), true),
                _ => { ::capnp::capability::DispatchCallResult::new(::capnp::capability::Promise::err(::capnp::Error::unimplemented("Method not implemented.".to_string())), false) }
            }
        }
    }
    pub(crate) mod _private {
        pub(crate) const TYPE_ID: u64 = 0xd1a2_b3c4_d5e6_f701;
    }
}
)");
  // An exact match alone would accept an expected text that is itself not valid Rust, so the
  // syntax is checked separately.
  expect_parses(text);
}

// No methods, so only the interface's own items; every generic form shows.
TEST(InterfaceModule, GenericInterfaceHeaders) {
  // Two parameters instead of one, so that the separators in lists such as <K,V> and <_T,K,V> are
  // covered as well.
  Fixture fx({{"gen.capnp", "@0xf1f2f3f4f5f6f7f9;\ninterface Store(K, V) {}\n"}});
  std::string text = render(fx, "Store");
  // The clause ends in a space of its own. Joined with " {" it gives two spaces before the brace,
  // just as the generator writes it, so removing the trailing space here would make every line
  // that uses it fail.
  const std::string where = "where K: ::capnp::traits::Owned, V: ::capnp::traits::Owned ";
  // The second form adds 'static to every parameter. It is expected on the FromServer
  // implementation and on the two ServerDispatch blocks that handle calls, while Deref and Clone
  // of the same type keep the plain clause.
  const std::string swhere = "where K:'static + ::capnp::traits::Owned, V:'static + ::capnp::traits::Owned ";
  // Compared with a plain interface, the parameters bring a _phantom member into Client, Owned and
  // ServerDispatch, because Rust rejects type parameters that a struct does not use. Every
  // expression that builds Client or ServerDispatch must then fill that member, which is why the
  // constructor, clone and from_server lines are listed along with the headers.
  expect_lines_in_order(
      text,
      {
          "pub mod store { /* (K,V) */",
          "    pub struct Client<K,V> {",
          "        pub client: ::capnp::capability::Client,",
          "        _phantom: ::core::marker::PhantomData<(K,V)>",
          "    }",
          "    impl <K,V> ::capnp::capability::FromClientHook for Client<K,V> {",
          "            Self { client: ::capnp::capability::Client::new(hook), _phantom: ::core::marker::PhantomData, }",
          "    #[derive(Copy, Clone)]",
          "    pub struct Owned<K,V> " + where + " {",
          "        _phantom: ::core::marker::PhantomData<(K,V)>",
          "    }",
          "    impl <K,V> ::capnp::introspect::Introspect for Owned <K,V> " + where +
              " { fn introspect() -> ::capnp::introspect::Type { "
              "::capnp::introspect::TypeVariant::Capability.into() } }",
          "    impl <K,V> ::capnp::traits::Owned for Owned <K,V> " + where +
              " { type Reader<'a> = Client<K,V>; type Builder<'a> = Client<K,V>; }",
          "    impl <K,V> ::capnp::traits::Pipelined for Owned <K,V> " + where + " { type Pipeline = Client<K,V>; }",
          "    impl <'a,K,V> ::capnp::traits::FromPointerReader<'a> for Client<K,V> " + where + " {",
          "    impl <'a,K,V> ::capnp::traits::FromPointerBuilder<'a> for Client<K,V> " + where + " {",
          "    impl <K,V> ::capnp::traits::SetterInput<Owned<K,V>> for Client<K,V> " + where + " {",
          "    impl <K,V> ::capnp::traits::HasTypeId for Client<K,V> {",
          "    impl <K,V> Clone for Client<K,V> {",
          "            Self { client: self.client.clone(), _phantom: ::core::marker::PhantomData, }",
          "    impl <K,V> Client<K,V> {",
          "    }",
          "    pub trait Server<K,V> : 'static " + where + " {",
          "    }",
          "    pub struct ServerDispatch<_T,K,V> {",
          "        pub server: ::capnp::capability::Rc<_T>,",
          "        _phantom: ::core::marker::PhantomData<(K,V)>",
          "    }",
          "    impl <_S: Server<K,V> + 'static, K,V> ::capnp::capability::FromServer<_S> for Client<K,V> " + swhere +
              "  {",
          "        type Dispatch = ServerDispatch<_S, K,V>;",
          "        fn from_server(s: ::capnp::capability::Rc<_S>) -> ServerDispatch<_S, K,V> {",
          "            ServerDispatch { server: s, _phantom: ::core::marker::PhantomData, }",
          "    impl <K,V, _T: Server<K,V>> ::core::ops::Deref for ServerDispatch<_T,K,V> " + where + " {",
          "    impl <K,V, _T: Server<K,V>> ::core::clone::Clone for ServerDispatch<_T,K,V> " + where + " {",
          "        fn clone(&self) -> Self { Self { server: self.server.clone(), _phantom: "
          "::core::marker::PhantomData, } }",
          "    impl <K,V, _T: Server<K,V>> ::capnp::capability::Server for ServerDispatch<_T,K,V> " + swhere + " {",
          "    impl <K,V, _T: Server<K,V>> ServerDispatch<_T,K,V> " + swhere + " {",
      });
  // Without methods the trait and the client's inherent block are empty and
  // the method match holds only the fallback arm.
  auto lines = split_lines(text);
  // Returns the line directly below the first occurrence of the given one. The ordered search
  // above cannot show that a block is empty, since it skips whatever stands between two matches;
  // this lookup can.
  auto next_after = [&](const std::string& line) {
    // The bound is written as i + 1 < size so that an empty list does not wrap around and the last
    // line, which has no successor, is never read past.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i] == line) return lines[i + 1];
    }
    // A missing header gives a text that equals no generated line, so the comparison fails and
    // shows the reason instead of passing by accident.
    return std::string("(absent)");
  };
  // The closing brace has to follow at once: a request method generated by mistake would stand
  // between the two lines.
  EXPECT_EQ(next_after("    impl <K,V> Client<K,V> {"), "    }");
  EXPECT_EQ(next_after("    pub trait Server<K,V> : 'static " + where + " {"), "    }");
  // The header must be followed directly by the fallback arm, so that a call with any method
  // number ends in an "unimplemented" error. An arm generated by mistake before it would be
  // returned here instead.
  EXPECT_EQ(next_after("            match method_id {"),
            "                _ => { ::capnp::capability::DispatchCallResult::new(::capnp::capability::Promise::err("
            "::capnp::Error::unimplemented(\"Method not implemented.\".to_string())), false) }");
  expect_parses(text);
}

// Declared parameter and result structs keep their own paths; their
// type-parameter texts list the interface parameters that the brand uses.
TEST(InterfaceModule, DeclaredAndImplicitMethodStructs) {
  // The methods differ in how their structs come about. swap names the declared struct Wrap, once
  // with the interface parameter and once with Text, while getFoo lists fields inline, so its two
  // structs belong to the interface. Inner adds an ordinary nested node for the order check
  // further down.
  Fixture fx({{"gen.capnp", R"(@0xf1f2f3f4f5f6f7fa;
struct Wrap(X) {}
interface Holder(T) {
  struct Inner {}
  swap @0 Wrap(T) -> Wrap(Text);
  getFoo @1 (x :T) -> (y :Int32);
}
)"}});
  std::string text = render(fx, "Holder");
  // SwapParams<T,> keeps T because the brand Wrap(T) uses it; SwapResults<> has none because
  // Wrap(Text) does not. The implicit structs take the interface's parameters in any case:
  // GetFooResults<T> carries T although its only field is an Int32. The trailing comma in <T,>
  // appears only for declared structs, and the server method's signature has to repeat the same
  // spelling as the alias.
  expect_lines_in_order(
      text,
      {
          "pub mod holder { /* (T) */",
          "    pub type SwapParams<T,> = ::capnp::capability::Params<crate::gen_capnp::wrap::Owned<T>>;",
          "    pub type SwapResults<> = "
          "::capnp::capability::Results<crate::gen_capnp::wrap::Owned<::capnp::text::Owned>>;",
          "    pub type GetFooParams<T> = "
          "::capnp::capability::Params<crate::gen_capnp::holder::get_foo_params::Owned<T>>;",
          "    pub type GetFooResults<T> = "
          "::capnp::capability::Results<crate::gen_capnp::holder::get_foo_results::Owned<T>>;",
          "        pub fn swap_request(&self) -> ::capnp::capability::Request<crate::gen_capnp::wrap::Owned<T>,"
          "crate::gen_capnp::wrap::Owned<::capnp::text::Owned>> {",
          "        pub fn get_foo_request(&self) -> ::capnp::capability::Request<"
          "crate::gen_capnp::holder::get_foo_params::Owned<T>,crate::gen_capnp::holder::get_foo_results::Owned<T>> {",
          "        fn swap(self: ::capnp::capability::Rc<Self>, _: SwapParams<T,>, _: SwapResults<>) -> impl "
          "::core::future::Future<Output = Result<(), ::capnp::Error>> + 'static { ::core::future::ready(Err("
          "::capnp::Error::unimplemented(\"method holder::Server::swap not implemented\".to_string()))) }",
          "                0 => ::capnp::capability::DispatchCallResult::new(::capnp::capability::Promise::from_future("
          "<_T as Server<T>>::swap(this, ::capnp::private::capability::internal_get_typed_params(params), "
          "::capnp::private::capability::internal_get_typed_results(results))), false),",
      });
  // The interface's nested nodes come first, then the implicit structs in
  // method order, parameters before results, all after the private module.
  EXPECT_TRUE(has_lines_in_order(text, {{"    pub(crate) mod _private {"},
                                        {"    pub mod inner { /* T */"},
                                        {"    pub mod get_foo_params { /* T */"},
                                        {"    pub mod get_foo_results { /* T */"}}));
  // No module may be generated for swap's parameters, since Wrap already has one. The search is
  // case-sensitive, so the alias SwapParams does not count as a hit.
  EXPECT_EQ(text.find("swap_params"), std::string::npos);
  expect_parses(text);
}

// Keywords in method names: the trait method, its dispatch call and its
// message use the fixed module name, while the request method is the plain
// snake-case name followed by "_request".
TEST(InterfaceModule, KeywordMethodNames) {
  // Three keywords that need different treatment: the interface becomes the module match_, type
  // becomes type_, and async becomes the raw identifier r#async. The second method streams, so
  // both forms of the dispatch line are covered too.
  Fixture fx({{"kw.capnp", R"(@0xf1f2f3f4f5f6f7fb;
struct Empty {}
interface Match {
  type @0 Empty -> Empty;
  async @1 Empty -> stream;
}
)"}});
  std::string text = render(fx, "Match");
  // A template with one placeholder for the method name inside the error message. The message
  // shows the escaped name, as in "match_::Server::type_", not the name from the schema.
  const std::string unimplemented =
      " -> impl ::core::future::Future<Output = Result<(), ::capnp::Error>> + 'static { ::core::future::ready(Err("
      "::capnp::Error::unimplemented(\"method match_::Server::{} not implemented\".to_string()))) }";
  // Four placeholders in order: method number, function name, the extra results argument and the
  // streaming flag. Filled with "1", "r#async", an empty string and "true", the line calls r#async
  // with the parameters alone and reports a streaming call; the ordinary method passes ", " and
  // the results conversion as its third value.
  const std::string dispatch =
      "                {} => ::capnp::capability::DispatchCallResult::new(::capnp::capability::Promise::from_future("
      "<_T as Server>::{}(this, ::capnp::private::capability::internal_get_typed_params(params){})), {}),";
  // The groups follow the order of the module: header, aliases, client requests, server trait,
  // dispatch. The aliases TypeParams and AsyncParams and the methods type_request and
  // async_request need no escape, because the added suffix already keeps them from being keywords.
  // AsyncParams has no AsyncResults after it, as the method streams.
  EXPECT_TRUE(has_lines_in_order(
      text, {
                {"pub mod match_ {"},
                {
                    "    pub type TypeParams<> = ::capnp::capability::Params<crate::kw_capnp::empty::Owned>;",
                    "    pub type TypeResults<> = ::capnp::capability::Results<crate::kw_capnp::empty::Owned>;",
                    "    pub type AsyncParams<> = ::capnp::capability::Params<crate::kw_capnp::empty::Owned>;",
                },
                {"        pub fn type_request(&self) -> ::capnp::capability::Request<crate::kw_capnp::empty::Owned,"
                 "crate::kw_capnp::empty::Owned> {"},
                {"        pub fn async_request(&self) -> ::capnp::capability::StreamingRequest<"
                 "crate::kw_capnp::empty::Owned> {"},
                {
                    "        fn type_(self: ::capnp::capability::Rc<Self>, _: TypeParams<>, _: TypeResults<>)" +
                        fmt(unimplemented, {"type_"}),
                    "        fn r#async(self: ::capnp::capability::Rc<Self>, _: AsyncParams<>)" +
                        fmt(unimplemented, {"r#async"}),
                },
                {
                    fmt(dispatch,
                        {"0", "type_", ", ::capnp::private::capability::internal_get_typed_results(results)", "false"}),
                    fmt(dispatch, {"1", "r#async", "", "true"}),
                },
            }));
  // This is where a missing escape would show: a function called plain "type" or "async" does not
  // parse.
  expect_parses(text);
}

// The marker's Owned implementation names ::capnp whatever the runtime root.
TEST(InterfaceModule, MarkerOwnedImplNamesCapnpLiterally) {
  Fixture fx({{"rt.capnp", "@0xf1f2f3f4f5f6f7fd;\ninterface Plain {}\n"}});
  // A context object of this test's own, so the runtime root can be changed without touching the
  // one the fixture hands out.
  GeneratorContext ctx = fx.ctx();
  // The new root only has to appear in the text. Nothing is compiled, so no crate of that name
  // needs to exist.
  ctx.runtime_root = "::rt";
  uint64_t id = fx.id("Plain");
  // Called directly instead of through render, which would take the fixture's context and lose the
  // changed root. The module name is therefore given by hand.
  std::string text = stringify(generate_node(ctx, id, "plain"));
  // The three implementations stand next to each other and only the middle one starts with
  // ::capnp; the Introspect line before it and the Pipelined line after it follow the root.
  // Replacing every ::capnp by the configured root would make this list fail.
  expect_lines_in_order(
      text, {
                "    pub struct Owned(());",
                "    impl ::rt::introspect::Introspect for Owned { fn introspect() -> ::rt::introspect::Type { "
                "::rt::introspect::TypeVariant::Capability.into() } }",
                "    impl ::capnp::traits::Owned for Owned { type Reader<'a> = Client; type Builder<'a> = Client; }",
                "    impl ::rt::traits::Pipelined for Owned { type Pipeline = Client; }",
            });
}

}  // namespace
}  // namespace velmic
