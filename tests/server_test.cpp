/*
 * Checks the Rust that the generator emits for interfaces: the supertraits in the `Server` trait
 * header and the match arms that pass calls on to superclass dispatchers. Well-formed inheritance
 * comes from schema text given to a `Fixture`, while odd ids, broken references and cycles come
 * from requests built by hand. Either way `generate` renders a single node to text, and small
 * line-based helpers cut out the parts to compare. The last test also calls the superclass search
 * directly, to pin the list size just under its limit.
 */
#include "generator/emit/server.h"

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "generator/emit/node.h"
#include "generator/error.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Renders the node `id` under its own last name. Without `error`, a failure is reported as a test
// failure; with it, the message is stored for the caller to compare, and success stores an empty
// string.
std::string generate(const GeneratorContext& ctx, uint64_t id, std::string* error = nullptr) {
  std::string text;
  auto status = capture_errors([&] { text = stringify(generate_node(ctx, id, ctx.last_name(id))); });
  if (error != nullptr) {
    *error = status ? status->display() : "";
  } else {
    EXPECT_FALSE(status) << status->display();
  }
  return text;
}

// The anchor `base_arms` searches for. It must match the generated line exactly, indentation and
// trailing comma included.
const std::string OWN_ARM =
    "                _private::TYPE_ID => Self::dispatch_call_internal(self.server, method_id, params, results),";

// The arms of dispatch_call between the interface's own arm and the fallback.
std::vector<std::string> base_arms(const std::string& text) {
  auto lines = split_lines(text);
  std::vector<std::string> arms;
  size_t at = 0;
  while (at < lines.size() && lines[at] != OWN_ARM) ++at;
  // Starts one line past the interface's own arm and stops at the first line that begins with the
  // fallback pattern. If the own arm is absent, `at` is already past the end and the result is
  // empty.
  for (++at; at < lines.size() && lines[at].rfind("                _ => ", 0) != 0; ++at) arms.push_back(lines[at]);
  return arms;
}

std::string trait_header(const std::string& text) {
  for (const auto& line : split_lines(text)) {
    if (line.rfind("    pub trait Server<", 0) == 0) return line;
  }
  // No real header equals this, so a missing trait shows up as a readable mismatch.
  return "(absent)";
}

// The expected line for one superclass. `hex` is the id as printed, lower case and without the 0x;
// `dispatcher` includes its generic arguments.
std::string arm(std::string_view hex, std::string_view dispatcher) {
  return "                0x" + std::string(hex) + " => " + std::string(dispatcher) +
         "::dispatch_call_internal(self.server, method_id, params, results),";
}

// Superclasses are listed with each one's own ancestors ahead of it, and repeats are kept. For D,
// B contributes A then B, and C contributes A then C, giving A, B, A, C; E adds D at the end.
// Trait bounds and match arms share this order. Rust takes the first matching arm, so the repeated
// A does not alter which dispatcher runs.
TEST(ServerDispatch, SuperclassesDepthFirstWithDuplicates) {
  Fixture fx({{"inh.capnp", R"(@0xf1f2f3f4f5f6f7fc;
interface A @0xa000000000000001 {}
interface B @0xb000000000000002 extends(A) {}
interface C @0xc000000000000003 extends(A) {}
interface D @0xd000000000000004 extends(B, C) {}
interface E @0xe000000000000005 extends(D) {}
interface G @0x9000000000000006 (T) {}
interface H @0x9000000000000007 extends(G(Text), A) {}
)"}});
  const std::string a = "crate::inh_capnp::a::", b = "crate::inh_capnp::b::", c = "crate::inh_capnp::c::",
                    d = "crate::inh_capnp::d::", g = "crate::inh_capnp::g::";
  struct Case {
    const char* interface;
    std::string header;
    std::vector<std::string> arms;
  };
  const Case cases[] = {
      {"A", "    pub trait Server<> : 'static  {", {}},
      {"D",
       "    pub trait Server<> : " + a + "Server + " + b + "Server + " + a + "Server + " + c + "Server + 'static  {",
       {arm("a000000000000001", a + "ServerDispatch::<_T>"), arm("b000000000000002", b + "ServerDispatch::<_T>"),
        arm("a000000000000001", a + "ServerDispatch::<_T>"), arm("c000000000000003", c + "ServerDispatch::<_T>")}},
      {"E",
       "    pub trait Server<> : " + a + "Server + " + b + "Server + " + a + "Server + " + c + "Server + " + d +
           "Server + 'static  {",
       {arm("a000000000000001", a + "ServerDispatch::<_T>"), arm("b000000000000002", b + "ServerDispatch::<_T>"),
        arm("a000000000000001", a + "ServerDispatch::<_T>"), arm("c000000000000003", c + "ServerDispatch::<_T>"),
        arm("d000000000000004", d + "ServerDispatch::<_T>")}},
      {"H",
       "    pub trait Server<> : " + g + "Server<::capnp::text::Owned> + " + a + "Server + 'static  {",
       {arm("9000000000000006", g + "ServerDispatch::<_T,::capnp::text::Owned>"),
        arm("a000000000000001", a + "ServerDispatch::<_T>")}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.interface);
    std::string text = generate(fx.ctx(), fx.id(test.interface));
    EXPECT_EQ(trait_header(text), test.header);
    EXPECT_EQ(base_arms(text), test.arms);
    std::string diagnostics;
    EXPECT_TRUE(testing::rust_parses_2021_and_2024(text, &diagnostics)) << diagnostics;
  }
}

// Requests built by hand: one file whose top-level nodes are these.
struct HandNode {
  uint64_t id;
  std::string name;
  // With these defaults, an id and a name alone describe an interface without superclasses or
  // methods.
  bool interface = true;
  std::vector<uint64_t> superclasses = {};
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> methods = {};  // name, params, results
};

constexpr uint64_t FILE_ID = 0xf00000000000000full;

// Serializes the nodes into a request and loads it as a fixture. Ids are written as given, without
// checking that they refer to anything, which is what lets the tests describe missing nodes and
// cycles.
std::unique_ptr<Fixture> hand_request(const std::vector<HandNode>& nodes) {
  capnp::MallocMessageBuilder message;
  auto request = message.initRoot<CodeGeneratorRequest>();
  // One extra slot for the file node at index 0, so hand node i sits at index i + 1.
  auto list = request.initNodes(static_cast<unsigned>(nodes.size() + 1));
  auto file = list[0];
  file.setId(FILE_ID);
  file.setDisplayName("h.capnp");
  file.setFile();
  auto nested = file.initNestedNodes(static_cast<unsigned>(nodes.size()));
  for (unsigned i = 0; i < nodes.size(); ++i) {
    const HandNode& hand = nodes[i];
    nested[i].setId(hand.id);
    nested[i].setName(hand.name);
    auto node = list[i + 1];
    node.setId(hand.id);
    node.setDisplayName("h.capnp:" + hand.name);
    // The length of "h.capnp:", which leaves the bare name after the prefix.
    node.setDisplayNamePrefixLength(8);
    node.setScopeId(FILE_ID);
    // A struct node stays empty: its superclasses and methods are ignored.
    if (!hand.interface) {
      node.initStruct();
      continue;
    }
    auto interface = node.initInterface();
    auto supers = interface.initSuperclasses(static_cast<unsigned>(hand.superclasses.size()));
    for (unsigned k = 0; k < hand.superclasses.size(); ++k) {
      supers[k].setId(hand.superclasses[k]);
      supers[k].initBrand();
    }
    auto methods = interface.initMethods(static_cast<unsigned>(hand.methods.size()));
    for (unsigned k = 0; k < hand.methods.size(); ++k) {
      const auto& [name, params, results] = hand.methods[k];
      methods[k].setName(name);
      methods[k].setParamStructType(params);
      methods[k].setResultStructType(results);
      methods[k].initParamBrand();
      methods[k].initResultBrand();
    }
  }
  auto requested = request.initRequestedFiles(1);
  requested[0].setId(FILE_ID);
  requested[0].setFilename("h.capnp");
  auto words = capnp::messageToFlatArray(message);
  // `bytes` views the memory of `words`, so `words` has to stay alive during the call below.
  auto bytes = words.asBytes();
  return Fixture::from_request(std::string_view(reinterpret_cast<const char*>(bytes.begin()), bytes.size()));
}

// Real ids always have the top bit set; a small one shows that superclass
// ids are printed without leading zeros or grouping.
TEST(ServerDispatch, SuperclassIdWithoutLeadingZeros) {
  auto fx = hand_request({{0xab, "Small"}, {0x8000000000000001, "Top", true, {0xab}}});
  std::string text = generate(fx->ctx(), 0x8000000000000001);
  EXPECT_EQ(base_arms(text), std::vector<std::string>{arm("ab", "crate::h_capnp::small::ServerDispatch::<_T>")});
}

TEST(ServerDispatch, MalformedRequestsFail) {
  // `empty` is a valid parameter and result type, so each method case has a single defect. Errors
  // print ids in decimal: 0x77 appears as 119.
  const uint64_t empty = 0x8000000000000050, i1 = 0x8000000000000001, i2 = 0x8000000000000002, i3 = 0x8000000000000003;
  const HandNode empty_struct{empty, "Empty", false};
  struct Case {
    const char* what;
    std::vector<HandNode> nodes;
    std::string error;
  };
  const Case cases[] = {
      {"parameter struct missing",
       {{i1, "I", true, {}, {{"m", 0x77, empty}}}, empty_struct},
       "Failed: node not found: 119"},
      {"result struct missing",
       {{i1, "I", true, {}, {{"m", empty, 0x78}}}, empty_struct},
       "Failed: node not found: 120"},
      {"method name not UTF-8",
       {{i1, "I", true, {}, {{"\xff", empty, empty}}}, empty_struct},
       "Failed: text is not valid UTF-8"},
      {"superclass missing", {{i1, "I", true, {0x79}}}, "Failed: node not found: 121"},
      {"extends itself",
       {{i1, "I", true, {i1}}},
       "Failed: interface " + std::to_string(i1) + " extends itself through its superclasses"},
      {"two-interface cycle",
       {{i1, "I", true, {i2}}, {i2, "J", true, {i1}}},
       "Failed: interface " + std::to_string(i1) + " extends itself through its superclasses"},
      {"cycle above the interface",
       {{i1, "I", true, {i2}}, {i2, "J", true, {i3}}, {i3, "K", true, {i2}}},
       "Failed: interface " + std::to_string(i2) + " extends itself through its superclasses"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto fx = hand_request(test.nodes);
    std::string error;
    generate(fx->ctx(), i1, &error);
    EXPECT_EQ(error, test.error);
  }
}

// Each level extends the level below twice, which doubles the list: level n
// lists 2^(n+1) - 2 superclasses.
TEST(ServerDispatch, SuperclassListIsBounded) {
  std::vector<HandNode> nodes;
  for (uint64_t level = 0; level <= 16; ++level) {
    HandNode node{0x8000000000000100 + level, "L" + std::to_string(level)};
    // Ids are consecutive, so `id - 1` is the level below. Naming it twice gives 2 * (size below +
    // 1) entries: 0, 2, 6, 14 and so on.
    if (level > 0) node.superclasses = {node.id - 1, node.id - 1};
    nodes.push_back(node);
  }
  auto fx = hand_request(nodes);
  const auto& ctx = fx->ctx();

  std::vector<Superclass::Reader> list;
  uint64_t level15 = 0x8000000000000100 + 15;
  find_super_interfaces(ctx, level15, ctx.node(level15).getInterface(), list);
  // 2^16 - 2, the largest level that still fits the limit of 65536. Level 16 would need 131070 and
  // has to fail.
  EXPECT_EQ(list.size(), 65534u);

  std::string error;
  uint64_t level16 = level15 + 1;
  generate(ctx, level16, &error);
  EXPECT_EQ(error, "Failed: more than 65536 superclasses in interface " + std::to_string(level16));
}

}  // namespace
}  // namespace velmic
