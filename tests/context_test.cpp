#include "generator/model/context.h"

#include <gtest/gtest.h>

#include <cstring>

#include "generator/command.h"
#include "generator/error.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;
using Path = std::vector<std::string_view>;

const char* APP = R"(
@0xe2c2b3a4f5e60718;
using Rust = import "/rust.capnp";
using Base = import "base-types.capnp";
struct Person {
  name @0 :Text;
  homeAddress :group {
    street @1 :Text;
    geo :group { lat @2 :Float64; }
  }
  kind @3 :Kind;
  enum Kind { a @0; }
  struct Type {}
  base @4 :Base.Money;
}
struct Renamed $Rust.name("OtherName") {}
enum Color $Rust.name("Colour") { red @0; }
interface Service { call @0 (x :UInt8) -> (); }
)";

const char* BASE = R"(
@0xe2c2b3a4f5e60719;
struct Money { cents @0 :Int64; }
)";

// A view reads the request through the reader it was given, and only
// through a reader of the same words: here one whose reading limit stops at
// the list of nodes.
TEST(Context, AViewReadsThroughItsOwnReader) {
  Fixture fx({{"app.capnp", APP}, {"base-types.capnp", BASE}});
  capnp::ReaderOptions starved;
  starved.traversalLimitInWords = 64;
  const uint64_t person = fx.id("Person");
  auto read_through = [&](kj::ArrayPtr<const capnp::word> words) {
    ThreadReader reader(words, starved);
    return capture_errors([&] { fx.ctx().reading_through(reader).node(person); });
  };
  EXPECT_TRUE(read_through(fx.words()));
  kj::Array<capnp::word> copy = kj::heapArray<capnp::word>(fx.words().size());
  std::memcpy(copy.begin(), fx.words().begin(), fx.words().asBytes().size());
  EXPECT_EQ(read_through(copy), std::nullopt);
  EXPECT_EQ(capture_errors([&] { fx.ctx().node(person); }), std::nullopt);
}

TEST(Context, ScopeMapOfNestedNodesGroupsAndImports) {
  Fixture fx({{"app.capnp", APP}, {"base-types.capnp", BASE}}, {"app.capnp"});
  const auto& ctx = fx.ctx();
  EXPECT_EQ(ctx.scope_segments(0xe2c2b3a4f5e60718), (Path{"crate", "app_capnp"}));
  EXPECT_EQ(ctx.qualified_module(fx.id("Person")), "crate::app_capnp::person");
  EXPECT_EQ(ctx.scope_segments(fx.id("Person.Kind")), (Path{"crate", "app_capnp", "person", "Kind"}));
  EXPECT_EQ(ctx.last_name(fx.id("Person.Type")), "type_");
  EXPECT_EQ(ctx.qualified_module(fx.id("Person.homeAddress")), "crate::app_capnp::person::home_address");
  EXPECT_EQ(ctx.qualified_module(fx.id("Person.homeAddress.geo")), "crate::app_capnp::person::home_address::geo");
  // The name annotation replaces a struct's name before snake casing and an
  // enum's name verbatim.
  EXPECT_EQ(ctx.last_name(fx.id("Renamed")), "other_name");
  EXPECT_EQ(ctx.last_name(fx.id("Color")), "Colour");
  // Imports map under their own root name; hyphens become underscores.
  EXPECT_EQ(ctx.qualified_module(fx.id("Money")), "crate::base_types_capnp::money");
  // Implicit method structs have no path, but the interface is
  // their parent.
  uint64_t params = fx.ctx().node(fx.id("Service")).getInterface().getMethods()[0].getParamStructType();
  EXPECT_FALSE(ctx.has_scope(params));
  EXPECT_EQ(ctx.node_parents.at(params), fx.id("Service"));
  EXPECT_EQ(capture_errors([&] { ctx.last_name(params); }), Error::failed("node not found: " + std::to_string(params)));
}

TEST(Context, ParentModulesAndProvidedCrates) {
  const char* annotated = R"(
@0xe2c2b3a4f5e6071a;
using Rust = import "/rust.capnp";
using Base = import "base-types.capnp";
$Rust.parentModule("a::b");
struct S { m @0 :Base.Money; }
)";
  uint64_t base_id = 0xe2c2b3a4f5e60719;
  CodeGenerationCommand command;
  command.default_parent_module({"gen"}).crates_provide_map({{base_id, "money_crate"}});
  Fixture fx({{"x.capnp", annotated}, {"base-types.capnp", BASE}, {"plain.capnp", "@0xe2c2b3a4f5e6071b;"}},
             {"x.capnp", "plain.capnp"}, command);
  // The parent module replaces the default parent module; only "crate" stays.
  EXPECT_EQ(fx.ctx().qualified_module(fx.id("S")), "crate::a::b::x_capnp::s");
  EXPECT_EQ(fx.ctx().qualified_module(fx.id("Money")), "::money_crate::base_types_capnp::money");
  EXPECT_EQ(fx.ctx().scope_segments(0xe2c2b3a4f5e6071b), (Path{"crate", "gen", "plain_capnp"}));
}

TEST(Context, StemsThatAreNotIdentifiersGiveIdentifierRoots) {
  // Each root name is a Rust identifier; the module files keep their names.
  testing::SchemaFiles files = {
      {"with.dots.capnp", "@0xe2c2b3a4f5e60730;\nusing L = import \"9lives.capnp\";\nstruct B { l @0 :L.Nine; }\n"},
      {"9lives.capnp", "@0xe2c2b3a4f5e60731;\nstruct Nine { x @0 :UInt8; }\n"},
  };
  Fixture fx(files);
  EXPECT_EQ(fx.ctx().scope_segments(0xe2c2b3a4f5e60730), (Path{"crate", "with_dots_capnp"}));
  EXPECT_EQ(fx.ctx().qualified_module(fx.id("Nine")), "crate::_9lives_capnp::nine");

  TempDir dir;
  write_file(dir / "request.bin", fx.request_bytes());
  ASSERT_EQ(CodeGenerationCommand().output_directory(dir / "out").run_file(dir / "request.bin"), std::nullopt);
  std::string dotted = read_file(dir / "out" / "with.dots_capnp.rs");
  EXPECT_NE(dotted.find("crate::_9lives_capnp::nine::Reader<'a>"), std::string::npos) << dotted;
  for (const char* module : {"with.dots_capnp.rs", "9lives_capnp.rs"}) {
    std::string diagnostics;
    EXPECT_TRUE(testing::rust_parses_2021_and_2024(read_file(dir / "out" / module), &diagnostics))
        << module << ": " << diagnostics;
  }
}

TEST(Context, ParentModulesMustBeRustPaths) {
  // One schema per value: the first bad one would stop the rest.
  const std::pair<const char*, const char*> bad[] = {
      {"a::", "a segment is empty"},
      {"::a", "a segment is empty"},
      {"a::::b", "a segment is empty"},
      {"", "a segment is empty"},
      {"9x", "\"9x\" is not a Rust identifier"},
      {"a::b-c", "\"b-c\" is not a Rust identifier"},
      {"a::type", "\"type\" is a Rust keyword (write r#type)"},
      {"self", "\"self\" is a Rust keyword"},
  };
  for (const auto& [value, problem] : bad) {
    SCOPED_TRACE(value);
    auto bytes = testing::compile_request(
        {{"x.capnp", std::string("@0xe2c2b3a4f5e60740;\nusing Rust = import \"/rust.capnp\";\n$Rust.parentModule(\"") +
                         value + "\");\nstruct S {}\n"}});
    EXPECT_EQ(testing::context_error(bytes), Error::failed("invalid module path \"" + std::string(value) +
                                                           "\" in rust.parentModule annotation: " + problem));
  }

  // The default parent module, as the library takes it, is held to the same rule.
  auto plain = testing::compile_request({{"plain.capnp", "@0xe2c2b3a4f5e60741;\nstruct S {}\n"}});
  EXPECT_EQ(testing::context_error(plain, CodeGenerationCommand().default_parent_module({"a", "", "b"})),
            Error::failed("invalid module path \"a::::b\" for the default parent module: a segment is empty"));
  EXPECT_EQ(testing::context_error(plain, CodeGenerationCommand().default_parent_module({"9x"})),
            Error::failed("invalid module path \"9x\" for the default parent module: \"9x\" is not a Rust identifier"));

  // A raw identifier is a good segment.
  Fixture fx({{"x.capnp",
               "@0xe2c2b3a4f5e60742;\nusing Rust = import \"/rust.capnp\";\n"
               "$Rust.parentModule(\"r#type::a\");\nstruct S { t @0 :T; }\nstruct T {}\n"}});
  EXPECT_EQ(fx.ctx().qualified_module(fx.id("S")), "crate::r#type::a::x_capnp::s");
  std::string diagnostics;
  EXPECT_TRUE(testing::rust_parses_2021_and_2024(fx.generate(), &diagnostics)) << diagnostics;
}

TEST(Context, FilesReachedOnlyIndirectlyAreMappedLikeImports) {
  // capnp lists only direct imports: c.capnp is reachable from a.capnp only
  // through b.capnp's superclass.
  Fixture fx({{"a.capnp", "@0xe2c2b3a4f5e60720;\nusing B = import \"b.capnp\";\ninterface A extends(B.B) {}\n"},
              {"b.capnp", "@0xe2c2b3a4f5e60721;\nusing C = import \"c.capnp\";\ninterface B extends(C.C) {}\n"},
              {"c.capnp", "@0xe2c2b3a4f5e60722;\ninterface C {}\n"}},
             {"a.capnp"});
  EXPECT_EQ(fx.ctx().qualified_module(fx.id("B")), "crate::b_capnp::b");
  EXPECT_EQ(fx.ctx().qualified_module(fx.id("C")), "crate::c_capnp::c");
}

TEST(Context, LastRequestedFileDecidesSharedPaths) {
  // Both requested files reach base-types.capnp; the later one's mapping
  // (here with a crate) wins.
  CodeGenerationCommand command;
  command.crates_provide_map({{0xe2c2b3a4f5e60719, "c"}});
  Fixture fx({{"app.capnp", APP}, {"base-types.capnp", BASE}}, {"app.capnp", "base-types.capnp"}, command);
  EXPECT_EQ(fx.ctx().qualified_module(fx.id("Money")), "crate::base_types_capnp::money");
}

// Each node's path is its parent's plus its own name, so a request of
// nested declarations with long names costs the names once: paths kept whole
// would hold depth * depth / 2 names (2.5 MB here).
TEST(Context, DeepPathsWithLongNamesCostTheirNamesOnce) {
  const size_t depth = 100;
  const size_t length = 500;
  auto name = [&](size_t level) {
    std::string head = "N" + std::to_string(level) + "x";
    return head + std::string(length - head.size(), 'a');
  };
  std::string schema = "@0xe2c2b3a4f5e60750;\nusing Rust = import \"/rust.capnp\";\n";
  for (size_t level = 0; level < depth; ++level) schema += "struct A $Rust.name(\"" + name(level) + "\") {\n";
  schema += std::string(depth, '}') + "\n";
  Fixture fx({{"deep.capnp", schema}});

  std::string deepest = "A";
  std::string expected = "crate::deep_capnp";
  for (size_t level = 0; level < depth; ++level) {
    if (level > 0) deepest += ".A";
    expected += "::n" + name(level).substr(1);
  }
  uint64_t id = fx.id(deepest);
  EXPECT_EQ(fx.ctx().qualified_module(id), expected);
  EXPECT_EQ(fx.ctx().last_name(id), "n" + name(depth - 1).substr(1));
  EXPECT_EQ(fx.ctx().scope_segments(id).size(), depth + 2);
  EXPECT_LT(fx.ctx().scope_paths.bytes_held(), 2 * depth * length);
}

// The id table keeps every id apart, also ids that share all their low bits
// (which a table indexing by the id's low bits would pile into one slot), and
// its values stay where they are while it grows.
TEST(IdMap, KeepsEveryIdAndItsValue) {
  std::vector<uint64_t> ids = {0, 1, UINT64_MAX, 0x8000000000000000};
  for (uint64_t i = 1; i <= 5000; ++i) ids.push_back(i << 20);
  IdMap<uint64_t> map;
  map[ids[0]] = 7;
  const uint64_t* first = &map.at(ids[0]);
  for (size_t i = 1; i < ids.size(); ++i) map[ids[i]] = ids[i] + 1;
  EXPECT_EQ(map.size(), ids.size());
  EXPECT_EQ(&map.at(ids[0]), first);
  EXPECT_EQ(*first, 7u);
  for (size_t i = 1; i < ids.size(); ++i) {
    ASSERT_NE(map.find(ids[i]), map.end());
    EXPECT_EQ(map.find(ids[i])->second, ids[i] + 1);
  }
  EXPECT_EQ(map.find(2), map.end());
  EXPECT_EQ(map.count(uint64_t{5001} << 20), 0u);
  EXPECT_THROW(map.at(3), std::out_of_range);

  IdSet set;
  for (uint64_t id : ids) EXPECT_TRUE(set.insert(id)) << id;
  for (uint64_t id : ids) EXPECT_FALSE(set.insert(id)) << id;
  for (uint64_t id : ids) EXPECT_EQ(set.count(id), 1u) << id;
  EXPECT_EQ(set.count(2), 0u);
}

}  // namespace
}  // namespace velmic
