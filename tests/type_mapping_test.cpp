/*
 * Checks how Cap'n Proto schema types become Rust type text, and how generic parameters are found,
 * listed and bound along the way. Most tests draw on one compiled schema: a helper finds a field's
 * type by struct and field name, the function under test turns it into text or a set of names, and
 * a table row holds the exact result. Errors are turned into text as well, so a failing input can
 * sit in the same table as a good one. Shapes that the schema compiler does not emit are built
 * directly as messages, and the last test feeds in a whole request with contradictory links.
 */
#include "generator/model/type_mapping.h"

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include <functional>

#include "generator/error.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;

// Explicit ids keep the scope order (Outer before Inner) and the messages fixed.
const char* const SCHEMA = R"(@0xd0e1f2a3b4c5d6e7;
enum Color { red @0; }
interface Cap {}
interface Feed(T) { get @0 (t :T) -> (); }
struct Plain {}
struct Pair @0xc000000000000001 (K, V) {
  struct Sub {}
  sub @0 :Sub;
}
struct Outer @0xa000000000000001 (T) {
  struct Inner @0xb000000000000001 (U) {
    again @0 :Inner;
    pair @1 :Pair(U, T);
    u @2 :U;
    nest @3 :Pair(List(Pair(Text, U)), Feed(T));
    grp :group {
      x @4 :T;
      nested :group { y @5 :List(Pair(U, Text)); }
      z @6 :Int32;
    }
  }
  t @0 :T;
  inner @1 :Inner(Data);
  twice @2 :Pair(T, T);
}
struct Prims {
  v @0 :Void; b @1 :Bool; i8 @2 :Int8; i16 @3 :Int16; i32 @4 :Int32; i64 @5 :Int64;
  u8 @6 :UInt8; u16 @7 :UInt16; u32 @8 :UInt32; u64 @9 :UInt64; f32 @10 :Float32; f64 @11 :Float64;
}
struct Uses {
  text @0 :Text; data @1 :Data;
  ints @2 :List(Int32); intLists @3 :List(List(Int32)); texts @4 :List(Text); datas @5 :List(Data);
  colors @6 :List(Color); plains @7 :List(Plain); caps @8 :List(Cap);
  color @9 :Color; plain @10 :Plain; cap @11 :Cap; any @12 :AnyPointer; anyStruct @13 :AnyStruct;
  bare @14 :Outer.Inner; bound @15 :Outer(Text).Inner(Data);
  feed @16 :Feed(Text); feeds @17 :List(Feed(Text));
  pairs @18 :List(Pair(Text, Data)); mixed @19 :Pair(List(Int32), Plain);
}
)";

// Must equal the explicit id of Pair in SCHEMA, since the hand-built types refer to Pair by this
// number. In decimal it is 13835058055282163713, the form in which the expected error texts show
// it.
constexpr uint64_t PAIR_ID = 0xc000000000000001;

// The static local is built on the first call and then shared by the tests that call this, so the
// schema is compiled once. It is handed out as const; a test that needs other settings has to copy
// the context first.
const Fixture& fixture() {
  static const Fixture fx({{"t.capnp", SCHEMA}});
  return fx;
}

// The text `body` returns, or "error: " and the display of the error it raised.
std::string outcome(const std::function<std::string()>& body) {
  // The body's result leaves the callback through this variable. If the body raises, the
  // assignment never happens and the returned status supplies the text instead, so a caller sees
  // either a result or an "error: " line, not a mix.
  std::string text;
  auto status = capture_errors([&] { text = body(); });
  return status ? "error: " + status->display() : text;
}

// Puts a space after each name, the last one included, so T and U give "T U " and an empty set
// gives "". Expected strings need that trailing space.
std::string names_of(const NameSet& names) {
  std::string out;
  for (const auto& name : names) out += name + " ";
  return out;
}

// The struct name may be a dotted path, and a group counts as a step: "Outer.Inner.grp.nested"
// reaches the fields of the inner group. The field itself must be a slot; a group field such as
// grp has no slot type to read.
Type::Reader slot_type(std::string_view struct_name, std::string_view field_name) {
  return fixture().field(struct_name, field_name).getSlot().getType();
}

// Valid just for fields whose type is a struct. A list or interface field, such as feeds or feed
// in Uses, keeps its brand elsewhere in the type union.
Brand::Reader struct_brand(std::string_view struct_name, std::string_view field_name) {
  return slot_type(struct_name, field_name).getStruct().getBrand();
}

// Reader and Builder carry a lifetime, and their display keeps the angle brackets even when it is
// empty, giving "Reader<>". The other leaves display exactly their bare name.
TEST(TypeMapping, LeafNamesAndEquality) {
  struct Case {
    Leaf leaf;
    std::string_view bare;
    std::string display;
  };
  const Case cases[] = {
      {Leaf::reader("'a"), "Reader", "Reader<'a>"},
      {Leaf::builder("'_"), "Builder", "Builder<'_>"},
      {Leaf::reader(""), "Reader", "Reader<>"},
      {Leaf::owned(), "Owned", "Owned"},
      {Leaf::client(), "Client", "Client"},
      {Leaf::server(), "Server", "Server"},
      {Leaf::server_dispatch(), "ServerDispatch", "ServerDispatch"},
      {Leaf::pipeline(), "Pipeline", "Pipeline"},
      {Leaf::get_type(), "get_type", "get_type"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.leaf.bare_name(), c.bare);
    EXPECT_EQ(c.leaf.display(), c.display);
  }
  // Equality takes in both the kind and the lifetime: the same kind with 'a and '_ differs, and so
  // do Reader and Builder with the same 'a.
  EXPECT_EQ(Leaf::reader("'a"), Leaf::reader("'a"));
  EXPECT_NE(Leaf::reader("'a"), Leaf::reader("'_"));
  EXPECT_NE(Leaf::reader("'a"), Leaf::builder("'a"));
  EXPECT_EQ(Leaf::get_type(), Leaf::get_type());
  EXPECT_NE(Leaf::server(), Leaf::server_dispatch());
}

// Primitives and enums ignore the leaf, so an Int32 asked for as a pipeline is still "i32". Inside
// a list, struct and list elements are written as Owned and interface elements as Client, whatever
// leaf the list itself gets. An empty lifetime vanishes when another argument follows: Text gives
// "Reader<>", but List(Int32) gives "Reader<i32>" with no stray comma.
TEST(TypeMapping, TypeStringsOfSchemaTypes) {
  struct Case {
    std::string_view owner;
    std::string_view field;
    Leaf leaf;
    std::string expected;
  };
  const auto a = Leaf::reader("'a");
  const auto ba = Leaf::builder("'a");
  // Brand arguments run from the outermost scope inwards. For the field again in Outer.Inner, the
  // brand inherits Outer's scope and has none for Inner, so T stays T and U becomes
  // any_pointer::Owned. With no scopes at all, as in bare, both fall back to any_pointer::Owned. A
  // lifetime, or the _T of ServerDispatch, comes before these arguments. A field of type T is
  // plain "T" as Owned, goes through a trait for Reader, Builder and Pipeline, and raises an error
  // for Client and ServerDispatch.
  const Case cases[] = {
      {"Prims", "v", a, "()"},
      {"Prims", "b", Leaf::owned(), "bool"},
      {"Prims", "i8", a, "i8"},
      {"Prims", "i16", a, "i16"},
      {"Prims", "i32", Leaf::pipeline(), "i32"},
      {"Prims", "i64", a, "i64"},
      {"Prims", "u8", a, "u8"},
      {"Prims", "u16", a, "u16"},
      {"Prims", "u32", a, "u32"},
      {"Prims", "u64", ba, "u64"},
      {"Prims", "f32", a, "f32"},
      {"Prims", "f64", Leaf::get_type(), "f64"},
      {"Uses", "text", a, "::capnp::text::Reader<'a>"},
      {"Uses", "text", Leaf::owned(), "::capnp::text::Owned"},
      {"Uses", "text", Leaf::reader(""), "::capnp::text::Reader<>"},
      {"Uses", "text", Leaf::pipeline(), "::capnp::text::Pipeline"},
      {"Uses", "data", ba, "::capnp::data::Builder<'a>"},
      {"Uses", "ints", a, "::capnp::primitive_list::Reader<'a,i32>"},
      {"Uses", "ints", Leaf::owned(), "::capnp::primitive_list::Owned<i32>"},
      {"Uses", "ints", Leaf::reader(""), "::capnp::primitive_list::Reader<i32>"},
      {"Uses", "ints", Leaf::builder("'_"), "::capnp::primitive_list::Builder<'_,i32>"},
      {"Uses", "intLists", a, "::capnp::list_list::Reader<'a,::capnp::primitive_list::Owned<i32>>"},
      {"Uses", "texts", ba, "::capnp::text_list::Builder<'a>"},
      {"Uses", "datas", Leaf::owned(), "::capnp::data_list::Owned"},
      {"Uses", "colors", a, "::capnp::enum_list::Reader<'a,crate::t_capnp::Color>"},
      {"Uses", "plains", ba, "::capnp::struct_list::Builder<'a,crate::t_capnp::plain::Owned>"},
      {"Uses", "caps", a, "::capnp::capability_list::Reader<'a,crate::t_capnp::cap::Client>"},
      {"Uses", "color", a, "crate::t_capnp::Color"},
      {"Uses", "color", Leaf::client(), "crate::t_capnp::Color"},
      {"Uses", "plain", a, "crate::t_capnp::plain::Reader<'a>"},
      {"Uses", "plain", Leaf::owned(), "crate::t_capnp::plain::Owned"},
      {"Uses", "plain", Leaf::reader(""), "crate::t_capnp::plain::Reader<>"},
      {"Uses", "cap", Leaf::client(), "crate::t_capnp::cap::Client"},
      {"Uses", "cap", Leaf::server(), "crate::t_capnp::cap::Server"},
      {"Uses", "cap", Leaf::server_dispatch(), "crate::t_capnp::cap::ServerDispatch::<_T>"},
      {"Uses", "cap", Leaf::get_type(), "crate::t_capnp::cap::get_type::"},
      {"Uses", "any", a, "::capnp::any_pointer::Reader<'a>"},
      {"Uses", "any", Leaf::builder("'_"), "::capnp::any_pointer::Builder<'_>"},
      {"Uses", "any", Leaf::owned(), "::capnp::any_pointer::Owned"},
      {"Uses", "any", Leaf::pipeline(), "::capnp::any_pointer::Pipeline"},
      {"Uses", "any", Leaf::get_type(), "::capnp::any_pointer::get_type"},
      {"Uses", "anyStruct", Leaf::client(), "::capnp::any_pointer::Client"},
      // Generic parameters.
      {"Outer", "t", a, "<T as ::capnp::traits::Owned>::Reader<'a>"},
      {"Outer", "t", ba, "<T as ::capnp::traits::Owned>::Builder<'a>"},
      {"Outer", "t", Leaf::owned(), "T"},
      {"Outer", "t", Leaf::pipeline(), "<T as ::capnp::traits::Pipelined>::Pipeline"},
      {"Outer", "t", Leaf::client(), "error: Unimplemented: unimplemented any_pointer leaf"},
      {"Outer", "t", Leaf::server_dispatch(), "error: Unimplemented: unimplemented any_pointer leaf"},
      // Brands: no scopes at all, bound nested scopes, inherited and absent scopes.
      {"Uses", "bare", Leaf::owned(),
       "crate::t_capnp::outer::inner::Owned<::capnp::any_pointer::Owned,::capnp::any_pointer::Owned>"},
      {"Uses", "bound", a, "crate::t_capnp::outer::inner::Reader<'a,::capnp::text::Owned,::capnp::data::Owned>"},
      {"Outer", "inner", ba, "crate::t_capnp::outer::inner::Builder<'a,T,::capnp::data::Owned>"},
      {"Outer.Inner", "again", ba, "crate::t_capnp::outer::inner::Builder<'a,T,::capnp::any_pointer::Owned>"},
      {"Pair", "sub", ba, "crate::t_capnp::pair::sub::Builder<'a,K,V>"},
      {"Outer.Inner", "pair", a, "crate::t_capnp::pair::Reader<'a,U,T>"},
      {"Outer", "twice", Leaf::owned(), "crate::t_capnp::pair::Owned<T,T>"},
      {"Uses", "mixed", Leaf::owned(),
       "crate::t_capnp::pair::Owned<::capnp::primitive_list::Owned<i32>,crate::t_capnp::plain::Owned>"},
      {"Uses", "pairs", a,
       "::capnp::struct_list::Reader<'a,crate::t_capnp::pair::Owned<::capnp::text::Owned,::capnp::data::Owned>>"},
      {"Uses", "feed", Leaf::client(), "crate::t_capnp::feed::Client<::capnp::text::Owned>"},
      {"Uses", "feed", Leaf::server_dispatch(), "crate::t_capnp::feed::ServerDispatch::<_T,::capnp::text::Owned>"},
      {"Uses", "feed", Leaf::get_type(), "crate::t_capnp::feed::get_type::<::capnp::text::Owned>"},
      {"Uses", "feeds", a, "::capnp::capability_list::Reader<'a,crate::t_capnp::feed::Client<::capnp::text::Owned>>"},
  };
  const auto& ctx = fixture().ctx();
  for (const auto& c : cases) {
    // Many rows share a field and differ just in the leaf, so the failure message names both.
    EXPECT_EQ(outcome([&] { return type_string(ctx, slot_type(c.owner, c.field), c.leaf); }), c.expected)
        << c.owner << "." << c.field << " as " << c.leaf.display();
  }
}

// With another runtime root, lists of Text and of Data keep the fixed "::capnp" prefix, while the
// other runtime paths checked here follow the root. That includes the any_pointer::Owned filled in
// for unbound parameters and the trait path of a generic pipeline.
TEST(TypeMapping, OnlyTextAndDataListsNameTheRuntimeLiterally) {
  // This has to be a copy: the fixture's context is const and shared, and other tests expect
  // "::capnp" from it.
  GeneratorContext ctx = fixture().ctx();
  ctx.runtime_root = "::rt";
  const auto a = Leaf::reader("'a");
  EXPECT_EQ(type_string(ctx, slot_type("Uses", "texts"), a), "::capnp::text_list::Reader<'a>");
  EXPECT_EQ(type_string(ctx, slot_type("Uses", "datas"), a), "::capnp::data_list::Reader<'a>");
  EXPECT_EQ(type_string(ctx, slot_type("Uses", "ints"), a), "::rt::primitive_list::Reader<'a,i32>");
  EXPECT_EQ(type_string(ctx, slot_type("Uses", "text"), a), "::rt::text::Reader<'a>");
  EXPECT_EQ(type_string(ctx, slot_type("Uses", "bare"), Leaf::owned()),
            "crate::t_capnp::outer::inner::Owned<::rt::any_pointer::Owned,::rt::any_pointer::Owned>");
  EXPECT_EQ(type_string(ctx, slot_type("Outer", "t"), Leaf::pipeline()), "<T as ::rt::traits::Pipelined>::Pipeline");
}

// Types built by hand: shapes the schema compiler never emits, and lies.
TEST(TypeMapping, HandBuiltTypes) {
  using Build = std::function<void(Type::Builder)>;
  // Makes the type a Pair whose brand has the given number of scopes, still blank, and returns
  // them for the caller to fill. Builders are handles into the message, so writing to the returned
  // list changes the type that was passed in.
  auto pair_brand = [](Type::Builder type, unsigned scope_count) {
    auto target = type.initStruct();
    target.setTypeId(PAIR_ID);
    return target.initBrand().initScopes(scope_count);
  };
  // Returns a function that runs later, when the loop below builds the message. It captures the id
  // and index by value because both arguments are gone by then.
  auto parameter = [](uint64_t scope_id, uint16_t index) {
    return Build([=](Type::Builder type) {
      auto param = type.initAnyPointer().initParameter();
      param.setScopeId(scope_id);
      param.setParameterIndex(index);
    });
  };
  struct Case {
    std::string_view name;
    Build build;
    Leaf leaf;
    std::string expected;
  };
  // In the row with two scopes of the same id, the first leaves both bindings unbound and would
  // give any_pointer::Owned twice; the expected "K,V" can therefore come just from the second,
  // which inherits. Pair has two parameters, so index 2 is the first one out of range, and a
  // single binding is refused rather than padded with a default.
  const Case cases[] = {
      {"unbound binding",
       [&](Type::Builder type) {
         auto scope = pair_brand(type, 1)[0];
         scope.setScopeId(PAIR_ID);
         auto bindings = scope.initBind(2);
         bindings[0].setUnbound();
         bindings[1].initType().setText();
       },
       Leaf::owned(), "crate::t_capnp::pair::Owned<::capnp::any_pointer::Owned,::capnp::text::Owned>"},
      {"later scope with the same id wins",
       [&](Type::Builder type) {
         auto scopes = pair_brand(type, 2);
         scopes[0].setScopeId(PAIR_ID);
         scopes[0].initBind(2);
         scopes[1].setScopeId(PAIR_ID);
         scopes[1].setInherit();
       },
       Leaf::owned(), "crate::t_capnp::pair::Owned<K,V>"},
      {"List(AnyPointer)",
       [](Type::Builder type) { type.initList().initElementType().initAnyPointer().initUnconstrained(); },
       Leaf::reader("'a"), "error: Failed: List(AnyPointer) is unsupported"},
      {"implicit method parameter", [](Type::Builder type) { type.initAnyPointer().initImplicitMethodParameter(); },
       Leaf::reader("'a"), "::capnp::any_pointer::Reader<'a>"},
      {"parameter of a missing node", parameter(999, 0), Leaf::owned(), "error: Failed: node not found: 999"},
      {"parameter index out of range", parameter(PAIR_ID, 2), Leaf::owned(),
       "error: Failed: parameter index out of range: 2 of node 13835058055282163713"},
      {"too few bindings",
       [&](Type::Builder type) {
         auto scope = pair_brand(type, 1)[0];
         scope.setScopeId(PAIR_ID);
         scope.initBind(1)[0].initType().setText();
       },
       Leaf::owned(), "error: Failed: binding count 1 differs from parameter count 2 of node 13835058055282163713"},
  };
  const auto& ctx = fixture().ctx();
  for (const auto& c : cases) {
    // Each row gets its own message, declared inside the loop so that it outlives the type reader,
    // which points into its memory.
    capnp::MallocMessageBuilder message;
    c.build(message.initRoot<Type>());
    auto type = message.getRoot<Type>().asReader();
    EXPECT_EQ(outcome([&] { return type_string(ctx, type, c.leaf); }), c.expected) << c.name;
  }
  // Calls the branding step directly with an id that the schema lacks. The empty brand does not
  // hide the failed lookup.
  EXPECT_EQ(outcome([&] { return do_branding(ctx, 999, Brand::Reader(), Leaf::owned(), "m"); }),
            "error: Failed: node not found: 999");
}

// A type parameter is stored as one variant of AnyPointer, so the check has to tell the variants
// apart: T and U count, while a plain AnyPointer field does not.
TEST(TypeMapping, IsParameter) {
  EXPECT_TRUE(is_parameter(slot_type("Outer", "t")));
  EXPECT_TRUE(is_parameter(slot_type("Outer.Inner", "u")));
  EXPECT_FALSE(is_parameter(slot_type("Uses", "any")));
  EXPECT_FALSE(is_parameter(slot_type("Uses", "text")));
  capnp::MallocMessageBuilder message;
  // The third variant, a parameter that belongs to a method and not to a declaration, must not
  // count either. type_string accordingly writes it as an ordinary any_pointer.
  message.initRoot<Type>().initAnyPointer().initImplicitMethodParameter();
  EXPECT_FALSE(is_parameter(message.getRoot<Type>().asReader()));
}

TEST(TypeMapping, ParameterTexts) {
  const auto& fx = fixture();
  const auto none = parameters_texts(fx.ctx(), fx.node("Plain"));
  EXPECT_TRUE(none.parameter_names.empty());
  // Without parameters each text is empty, with no lone "where" or empty PhantomData left over.
  for (const auto* text : {&none.parameter_list, &none.where_owned, &none.where_static_owned, &none.where_pipelined,
                           &none.phantom_init, &none.phantom_field}) {
    EXPECT_EQ(*text, "");
  }

  // The where text ends in a space and phantom_init in a comma, while phantom_field has neither.
  // All of them are compared exactly.
  const auto one = parameters_texts(fx.ctx(), fx.node("Outer"));
  EXPECT_EQ(one.parameter_names, std::vector<std::string>{"T"});
  EXPECT_EQ(one.parameter_list, "T");
  EXPECT_EQ(one.where_owned, "where T: ::capnp::traits::Owned ");
  EXPECT_EQ(one.phantom_init, "_phantom: ::core::marker::PhantomData,");
  EXPECT_EQ(one.phantom_field, "_phantom: ::core::marker::PhantomData<T>");

  // Inner's own parameter follows its enclosing scope's.
  const auto two = parameters_texts(fx.ctx(), fx.node("Outer.Inner"));
  EXPECT_EQ(two.parameter_names, (std::vector<std::string>{"T", "U"}));
  EXPECT_EQ(two.parameter_list, "T,U");
  EXPECT_EQ(two.where_owned, "where T: ::capnp::traits::Owned, U: ::capnp::traits::Owned ");
  EXPECT_EQ(two.where_static_owned, "where T:'static + ::capnp::traits::Owned, U:'static + ::capnp::traits::Owned ");
  // Each parameter adds two bounds here: one on the parameter itself and one on its associated
  // Pipeline type.
  EXPECT_EQ(two.where_pipelined,
            "where T: ::capnp::traits::Pipelined, <T as ::capnp::traits::Pipelined>::Pipeline: "
            "::capnp::capability::FromTypelessPipeline, U: ::capnp::traits::Pipelined, <U as "
            "::capnp::traits::Pipelined>::Pipeline: ::capnp::capability::FromTypelessPipeline ");
  // Two parameters are wrapped in a tuple, "(T,U)", because PhantomData takes a single type
  // argument; one parameter stands without parentheses.
  EXPECT_EQ(two.phantom_field, "_phantom: ::core::marker::PhantomData<(T,U)>");
}

TEST(TypeMapping, VisibleParameters) {
  const auto& fx = fixture();
  const auto& ctx = fx.ctx();
  // The parameter struct of get is declared implicitly, so its id is taken from the interface's
  // method and not looked up by name.
  const uint64_t feed_get = ctx.node(fx.id("Feed")).getInterface().getMethods()[0].getParamStructType();
  using Names = std::vector<std::string>;
  struct Case {
    std::string_view name;
    uint64_t id;
    Names by_parent;
    Names by_scope_id;
  };
  const Case cases[] = {
      {"Plain", fx.id("Plain"), {}, {}},
      {"Pair", fx.id("Pair"), {"K", "V"}, {"K", "V"}},
      // A declaration without parameters of its own still carries its scope's.
      {"Pair.Sub", fx.id("Pair.Sub"), {"K", "V"}, {"K", "V"}},
      {"Outer.Inner", fx.id("Outer.Inner"), {"T", "U"}, {"T", "U"}},
      {"Outer.Inner.grp.nested", fx.id("Outer.Inner.grp.nested"), {"T", "U"}, {"T", "U"}},
      // An implicit method struct is in its interface's scope only by the
      // parent table: its scope id is 0.
      {"Feed.get params", feed_get, {"T"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visible_parameters(ctx, c.id, ScopeLink::Parent), c.by_parent) << c.name;
    EXPECT_EQ(visible_parameters(ctx, c.id, ScopeLink::ScopeId), c.by_scope_id) << c.name;
  }
  // Id 0 stands for having no enclosing scope, so a walk that starts there gives an empty list and
  // no error.
  EXPECT_EQ(visible_parameters(ctx, 0, ScopeLink::ScopeId), Names{});
}

TEST(TypeMapping, UsedParameterCollectors) {
  const auto& fx = fixture();
  const auto& ctx = fx.ctx();
  struct TypeCase {
    std::string_view owner;
    std::string_view field;
    std::string used;
  };
  // Names are gathered at any depth of the type. The field nest is Pair(List(Pair(Text, U)),
  // Feed(T)): U sits in a struct inside a list and T in the brand of an interface, and both are
  // found. For inner in Outer the result is just T, since Inner's own parameter is bound to Data.
  const TypeCase type_cases[] = {
      {"Outer.Inner", "u", "U "},      {"Outer.Inner", "pair", "T U "},
      {"Outer.Inner", "again", "T "},  // Outer inherited, Inner's own scope absent
      {"Outer.Inner", "nest", "T U "}, {"Outer.Inner.grp.nested", "y", "U "},
      {"Outer", "inner", "T "},        {"Pair", "sub", "K V "},
      {"Uses", "bound", ""},           {"Uses", "any", ""},
  };
  for (const auto& c : type_cases) {
    // The collector reports through this set, so each row starts with a new one and cannot pass on
    // names from an earlier row.
    NameSet used;
    used_params_of_type(ctx, slot_type(c.owner, c.field), used);
    EXPECT_EQ(names_of(used), c.used) << c.owner << "." << c.field;
  }

  // In grp, T occurs just in the field x and U just in the group nested, so "T U " shows that the
  // walk goes down into nested groups.
  NameSet group;
  used_params_of_group(ctx, fx.id("Outer.Inner.grp"), group);
  EXPECT_EQ(names_of(group), "T U ");
  EXPECT_EQ(outcome([&] {
              NameSet ignored;
              used_params_of_group(ctx, fx.id("Color"), ignored);
              return "";
            }),
            "error: Failed: not a group");

  // Listed once each, ordered by scope id (Outer's is below Inner's).
  struct BrandCase {
    std::string_view owner;
    std::string_view field;
    std::string params;
  };
  // The field pair is Pair(U, T), which mentions U first, yet the result is "T,U,". twice is
  // Pair(T, T) and gives a single "T,". Each name is followed by a comma, the last one too.
  const BrandCase brand_cases[] = {
      {"Uses", "plain", ""},           {"Uses", "bound", ""},           {"Outer", "twice", "T,"},
      {"Outer.Inner", "pair", "T,U,"}, {"Outer.Inner", "nest", "T,U,"}, {"Outer.Inner", "again", "T,"},
      {"Pair", "sub", "K,V,"},
  };
  for (const auto& c : brand_cases) {
    EXPECT_EQ(get_ty_params_of_brand(ctx, struct_brand(c.owner, c.field)), c.params) << c.owner << "." << c.field;
  }
}

// The number comes from the length of the list, not from a count of earlier generated names: with
// "A0" and "T" present the next one is "A2". The new name is also appended to the list, so two
// calls in a row do not return the same name.
TEST(TypeMapping, NewTypeParameter) {
  std::vector<std::string> names;
  EXPECT_EQ(new_ty_param(names), "A0");
  names.push_back("T");
  EXPECT_EQ(new_ty_param(names), "A2");
  EXPECT_EQ(names, (std::vector<std::string>{"A0", "T", "A2"}));
}

// A request whose links lie: A and B are each other's scope, group G contains
// itself, and C's parent is not in the request.
TEST(TypeMapping, MalformedScopesEndInErrors) {
  capnp::MallocMessageBuilder message;
  auto nodes = message.initRoot<CodeGeneratorRequest>().initNodes(4);
  // Gives every node one parameter P and returns its struct builder, which lets the third call add
  // the field that makes the group contain itself. The ids appear in decimal in the errors: 0x10
  // is 16, 0x11 is 17, 0x20 is 32, 0x30 is 48 and 0x31 is 49.
  auto add = [&](unsigned i, uint64_t id, uint64_t scope_id) {
    auto node = nodes[i];
    node.setId(id);
    node.setScopeId(scope_id);
    node.setIsGeneric(true);
    node.initParameters(1)[0].setName("P");
    return node.initStruct();
  };
  add(0, 0x10, 0x11);
  add(1, 0x11, 0x10);
  add(2, 0x20, 0).initFields(1)[0].initGroup().setTypeId(0x20);
  add(3, 0x30, 0x31);
  auto words = capnp::messageToFlatArray(message);
  // This is a view into words, not a copy, so words has to stay alive while the fixture reads the
  // request.
  auto bytes = words.asChars();
  auto fx = Fixture::from_request(std::string_view(bytes.begin(), bytes.size()));
  const auto& ctx = fx->ctx();

  capnp::MallocMessageBuilder brand_message;
  auto bind_c = brand_message.initRoot<Brand>().initScopes(1)[0];
  bind_c.setScopeId(0x30);
  // Two bindings for a node that declares one parameter, which sets up the binding count error
  // below.
  bind_c.initBind(2);
  const auto brand = brand_message.getRoot<Brand>().asReader();

  struct Case {
    std::string_view name;
    std::function<std::string()> body;
    std::string expected;
  };
  const std::string parent_cycle = "error: Failed: cycle in node parents at node: 16";
  // Each body turns its result into a string so that functions with different return types fit one
  // table. The cyclic rows must stop with an error instead of looping or recursing forever, and
  // the node named is the one the walk started from: 16 when it begins at 0x10, 17 at 0x11.
  const Case cases[] = {
      {"visible by parent", [&] { return std::to_string(visible_parameters(ctx, 0x10, ScopeLink::Parent).size()); },
       parent_cycle},
      {"visible by scope id", [&] { return std::to_string(visible_parameters(ctx, 0x10, ScopeLink::ScopeId).size()); },
       "error: Failed: node 16 is its own enclosing scope"},
      {"parameter texts", [&] { return parameters_texts(ctx, ctx.node(0x11)).parameter_list; },
       "error: Failed: cycle in node parents at node: 17"},
      {"branding", [&] { return do_branding(ctx, 0x10, Brand::Reader(), Leaf::owned(), "m"); }, parent_cycle},
      {"used by brand",
       [&] {
         NameSet used;
         used_params_of_brand(ctx, 0x10, Brand::Reader(), used);
         return names_of(used);
       },
       "error: Failed: cycle in scope ids at node: 16"},
      {"used by group",
       [&] {
         NameSet used;
         used_params_of_group(ctx, 0x20, used);
         return names_of(used);
       },
       "error: Failed: cycle in nested groups at node: 32"},
      {"missing parent", [&] { return std::to_string(visible_parameters(ctx, 0x30, ScopeLink::Parent).size()); },
       "error: Failed: node not found: 49"},
      {"binding count, by scope id",
       [&] {
         NameSet used;
         used_params_of_brand(ctx, 0x30, brand, used);
         return names_of(used);
       },
       "error: Failed: binding count 2 differs from parameter count 1 of node 48"},
      // The walk by scope id ends quietly at an id the request lacks.
      {"brand of a missing node",
       [&] {
         // Compare the next row: the same absent id raises an error there, because an inherited
         // scope needs the node itself to learn its parameter names.
         NameSet used;
         used_params_of_brand(ctx, 0x31, brand, used);
         return names_of(used);
       },
       ""},
      {"inherited scope of a missing node",
       [&] {
         capnp::MallocMessageBuilder inherit;
         auto scope = inherit.initRoot<Brand>().initScopes(1)[0];
         scope.setScopeId(0x31);
         scope.setInherit();
         return get_ty_params_of_brand(ctx, inherit.getRoot<Brand>().asReader());
       },
       "error: Failed: node not found: 49"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.body), c.expected) << c.name;
}

}  // namespace
}  // namespace velmic
