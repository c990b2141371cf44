// Requests that lie: node ids that lead nowhere, indexes and counts that do
// not match, cycles and nesting too deep for any schema. Each must end in one
// clear error from the code generation command, with nothing written for the
// file that lies.
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "generator/command.h"
#include "generator/error.h"
#include "generator/module_writer.h"
#include "generator/request/schema.h"
#include "generator/request/schema_file_names.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"
#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uint64_t FILE_ID = 0xb1c2d3e4f5a60001;
constexpr uint64_t HOLDER_ID = 0xb1c2d3e4f5a60010;
constexpr uint64_t TARGET_ID = 0xb1c2d3e4f5a60011;
constexpr uint64_t PAIR_ID = 0xb1c2d3e4f5a60012;
constexpr uint64_t TAGGED_ID = 0xb1c2d3e4f5a60016;
constexpr uint64_t BASE_ID = 0xb1c2d3e4f5a60017;
constexpr uint64_t SERVICE_ID = 0xb1c2d3e4f5a60018;
// An id that no node of any request here has.
constexpr uint64_t MISSING = 0xdeadbeef00000001;
// The result struct every streaming method shares.
constexpr uint64_t STREAM_RESULT_ID = 0x995f9a3377c0b16e;

const char* SCHEMA = R"(
@0xb1c2d3e4f5a60001;
struct Holder @0xb1c2d3e4f5a60010 {
  plain @0 :Target;
  union { a @1 :Void; b @2 :Int8; c @3 :Text; }
  group :group { inner @4 :Int32; }
  generic @5 :Pair(Text, Data);
}
struct Target @0xb1c2d3e4f5a60011 {}
struct Pair @0xb1c2d3e4f5a60012 (A, B) { first @0 :A; second @1 :B; }
enum Color @0xb1c2d3e4f5a60013 { red @0; green @1; }
const favourite @0xb1c2d3e4f5a60014 :Color = green;
annotation tag @0xb1c2d3e4f5a60015 (struct) :Text;
struct Tagged @0xb1c2d3e4f5a60016 $tag("x") {}
interface Base @0xb1c2d3e4f5a60017 {}
interface Service @0xb1c2d3e4f5a60018 extends(Base) {
  call @0 (x :Int8) -> ();
  declared @1 Target -> Target;
}
)";

const std::string& compiled() {
  static const std::string bytes = testing::compile_request({{"m.capnp", SCHEMA}});
  return bytes;
}

std::string to_bytes(capnp::MessageBuilder& message) {
  auto words = capnp::messageToFlatArray(message);
  auto bytes = words.asBytes();
  return std::string(reinterpret_cast<const char*>(bytes.begin()), bytes.size());
}

// `request` with `edit` applied.
std::string edited(const std::string& request, const std::function<void(CodeGeneratorRequest::Builder)>& edit) {
  auto words = testing::to_words(request);
  capnp::FlatArrayMessageReader reader(words);
  capnp::MallocMessageBuilder message;
  message.setRoot(reader.getRoot<CodeGeneratorRequest>());
  edit(message.getRoot<CodeGeneratorRequest>());
  return to_bytes(message);
}

// The compiled request with `edit` applied.
std::string edited(const std::function<void(CodeGeneratorRequest::Builder)>& edit) { return edited(compiled(), edit); }

// The node whose display name is "m.capnp:{name}", or the file's node for
// the empty name.
Node::Builder node(CodeGeneratorRequest::Builder request, std::string_view name) {
  std::string display = name.empty() ? "m.capnp" : "m.capnp:" + std::string(name);
  for (auto node : request.getNodes()) {
    if (std::string_view(node.getDisplayName().cStr()) == display) return node;
  }
  ADD_FAILURE() << "no node " << display;
  return request.getNodes()[0];
}

Field::Builder field(CodeGeneratorRequest::Builder request, std::string_view struct_name, std::string_view name) {
  for (auto field : node(request, struct_name).getStruct().getFields()) {
    if (std::string_view(field.getName().cStr()) == name) return field;
  }
  ADD_FAILURE() << "no field " << name;
  return node(request, struct_name).getStruct().getFields()[0];
}

void nest(Node::Builder parent, const std::vector<uint64_t>& ids) {
  auto nested = parent.initNestedNodes(static_cast<unsigned>(ids.size()));
  for (unsigned i = 0; i < ids.size(); ++i) {
    nested[i].setId(ids[i]);
    nested[i].setName("N" + std::to_string(i));
  }
}

// A request for the one file "m.capnp", built by hand: nodes[0] is the file
// node and `fill` sets up the other `count - 1` nodes.
std::string hand_built(unsigned count, const std::function<void(capnp::List<Node>::Builder)>& fill) {
  capnp::MallocMessageBuilder message;
  auto request = message.initRoot<CodeGeneratorRequest>();
  auto nodes = request.initNodes(count);
  nodes[0].setId(FILE_ID);
  nodes[0].setDisplayName("m.capnp");
  nodes[0].setFile();
  fill(nodes);
  auto file = request.initRequestedFiles(1)[0];
  file.setId(FILE_ID);
  file.setFilename("m.capnp");
  return to_bytes(message);
}

// Node ids of hand-built requests: node(k) is nodes[k].
uint64_t node_id(unsigned k) { return 0xc0de000000000000 + k; }

// A chain of `depth` structs below the file, each nested in the one before,
// or each the group of a field of the one before.
std::string nested_chain(unsigned depth, bool via_groups) {
  return hand_built(depth + 1, [&](capnp::List<Node>::Builder nodes) {
    nest(nodes[0], {node_id(1)});
    for (unsigned k = 1; k <= depth; ++k) {
      nodes[k].setId(node_id(k));
      nodes[k].setScopeId(k == 1 ? FILE_ID : node_id(k - 1));
      auto st = nodes[k].initStruct();
      if (k == depth) continue;
      if (via_groups) {
        auto group_field = st.initFields(1)[0];
        group_field.setName("g");
        group_field.initGroup().setTypeId(node_id(k + 1));
      } else {
        nest(nodes[k], {node_id(k + 1)});
      }
    }
  });
}

// Interfaces node(1) .. node(depth) nested in the file; node(k) has one
// streaming method whose implicit parameter struct node(depth + k) nests the
// next interface, so only generation itself descends.
std::string method_struct_chain(unsigned depth) {
  return hand_built(2 * depth + 1, [&](capnp::List<Node>::Builder nodes) {
    std::vector<uint64_t> interfaces;
    for (unsigned k = 1; k <= depth; ++k) {
      interfaces.push_back(node_id(k));
      nodes[k].setId(node_id(k));
      nodes[k].setScopeId(FILE_ID);
      auto method = nodes[k].initInterface().initMethods(1)[0];
      method.setName("m");
      method.setParamStructType(node_id(depth + k));
      method.setResultStructType(STREAM_RESULT_ID);
      auto params = nodes[depth + k];
      params.setId(node_id(depth + k));
      params.initStruct();
      if (k < depth) nest(params, {node_id(k + 1)});
    }
    nest(nodes[0], interfaces);
  });
}

// A generic struct node(1) whose scope ids lead through `length` more
// structs, nested nowhere, to the file.
std::string scope_chain(unsigned length) {
  return hand_built(length + 2, [&](capnp::List<Node>::Builder nodes) {
    nest(nodes[0], {node_id(1)});
    for (unsigned k = 1; k <= length + 1; ++k) {
      nodes[k].setId(node_id(k));
      nodes[k].setScopeId(k == length + 1 ? FILE_ID : node_id(k + 1));
      nodes[k].initStruct();
    }
    nodes[1].setIsGeneric(true);
    nodes[1].initParameters(1)[0].setName("T");
  });
}

// Interfaces node(1) .. node(count) in the file, each extending the next
// one `fan_out` times.
std::string superclass_chain(unsigned count, unsigned fan_out) {
  return hand_built(count + 1, [&](capnp::List<Node>::Builder nodes) {
    std::vector<uint64_t> interfaces;
    for (unsigned k = 1; k <= count; ++k) {
      interfaces.push_back(node_id(k));
      nodes[k].setId(node_id(k));
      nodes[k].setScopeId(FILE_ID);
      auto interface = nodes[k].initInterface();
      if (k == count) continue;
      auto supers = interface.initSuperclasses(fan_out);
      for (auto super : supers) super.setId(node_id(k + 1));
    }
    nest(nodes[0], interfaces);
  });
}

// A struct whose field list claims a million fields of no size: a few
// hundred bytes that would each be read and generated.
std::string million_empty_fields() {
  return hand_built(2, [&](capnp::List<Node>::Builder nodes) {
    nest(nodes[0], {node_id(1)});
    nodes[1].setId(node_id(1));
    nodes[1].setScopeId(FILE_ID);
    nodes[1].initStruct();
    constexpr unsigned FIELDS_POINTER = 3;
    capnp::AnyStruct::Builder(nodes[1]).getPointerSection()[FIELDS_POINTER].initAsListOfAnyStruct(0, 0, 1000000);
  });
}

// The compiled request, one segment, with its root pointer replaced.
std::string with_root_pointer(uint64_t pointer) {
  std::string bytes = compiled();
  EXPECT_EQ(bytes.substr(0, 4), std::string(4, '\0'));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<char>(pointer >> (8 * i));
  return bytes;
}

// A struct with one field whose type is List(List(...(Text))), `depth`
// lists deep.
std::string list_type_chain(unsigned depth) {
  return hand_built(2, [&](capnp::List<Node>::Builder nodes) {
    nest(nodes[0], {node_id(1)});
    nodes[1].setId(node_id(1));
    nodes[1].setScopeId(FILE_ID);
    auto field = nodes[1].initStruct().initFields(1)[0];
    field.setName("f");
    auto type = field.initSlot().initType();
    for (unsigned k = 0; k < depth; ++k) type = type.initList().initElementType();
    type.setText();
  });
}

// `request` with a megabyte of documentation that generation never reads,
// which raises how much of the request generation may read.
std::string padded(const std::string& request) {
  return edited(request, [](CodeGeneratorRequest::Builder r) {
    r.initSourceInfo(1)[0].setDocComment(std::string(1 << 20, 'x'));
  });
}

// What the command made of a request: its status, and whether it wrote the
// file of "m.capnp".
struct Outcome {
  Status status;
  bool wrote;

  // "Failed: message", or "success".
  std::string result() const { return status ? status->display() : "success"; }
};

Outcome run_with(std::string_view bytes, const fs::path& output, unsigned jobs) {
  int fd = memfd_create("request", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  Status status = CodeGenerationCommand().output_directory(output).jobs(jobs).run(fd);
  return {status, fs::exists(output / "m_capnp.rs")};
}

// Generates on one thread, and on several into another directory: the
// error and what is written must not depend on the number of threads.
Outcome run(std::string_view bytes, const fs::path& output) {
  ThreadsAsAsked as_asked;  // however small the request
  Outcome one = run_with(bytes, output, 1);
  TempDir other;
  Outcome several = run_with(bytes, other.path(), 4);
  EXPECT_EQ(several.result(), one.result());
  EXPECT_EQ(several.wrote, one.wrote);
  if (one.wrote && several.wrote) {
    EXPECT_EQ(testing::read_file(other / "m_capnp.rs"), testing::read_file(output / "m_capnp.rs"));
  }
  return one;
}

Outcome run(std::string_view bytes) {
  TempDir dir;
  return run(bytes, dir.path());
}

std::string id(uint64_t value) { return std::to_string(value); }

TEST(MalformedRequests, TheUneditedRequestGenerates) {
  Outcome outcome = run(edited([](CodeGeneratorRequest::Builder) {}));
  EXPECT_EQ(outcome.result(), "success");
  EXPECT_TRUE(outcome.wrote);
}

TEST(MalformedRequests, EveryLieEndsInOneClearError) {
  struct Case {
    std::string lie;
    std::string request;
    std::string error;
  };
  const std::string not_found = "node not found: " + id(MISSING);
  const std::string too_deep = "nesting deeper than 256 levels at node ";
  const std::string traversal_limit = "the request is too large: generating it would read more than 64 times its size";
  const std::string invalid = "the request is not a valid Cap'n Proto message";
  const Case cases[] = {
      // Ids that name no node.
      {"field type",
       edited([](auto r) { field(r, "Holder", "plain").getSlot().getType().getStruct().setTypeId(MISSING); }),
       not_found},
      {"inherit scope of a method's brand", edited([](auto r) {
         auto scope = node(r, "Service").getInterface().getMethods()[1].getParamBrand().initScopes(1)[0];
         scope.setScopeId(MISSING);
         scope.setInherit();
       }),
       not_found},
      {"superclass", edited([](auto r) { node(r, "Service").getInterface().getSuperclasses()[0].setId(MISSING); }),
       not_found},
      {"annotation", edited([](auto r) { node(r, "Tagged").getAnnotations()[0].setId(MISSING); }), not_found},
      {"group", edited([](auto r) { field(r, "Holder", "group").getGroup().setTypeId(MISSING); }), not_found},
      {"method parameters",
       edited([](auto r) { node(r, "Service").getInterface().getMethods()[0].setParamStructType(MISSING); }),
       not_found},
      // The file's seventh nested node is Tagged, which nothing refers to.
      {"nested node", edited([](auto r) { node(r, "").getNestedNodes()[6].setId(MISSING); }), not_found},
      // Indexes and counts that do not match.
      {"parameter index", edited([](auto r) {
         field(r, "Pair", "first").getSlot().getType().getAnyPointer().getParameter().setParameterIndex(5);
       }),
       "parameter index out of range: 5 of node " + id(PAIR_ID)},
      {"binding count", edited([](auto r) {
         auto scope = field(r, "Holder", "generic").getSlot().getType().getStruct().getBrand().getScopes()[0];
         scope.initBind(1)[0].setUnbound();
       }),
       "binding count 1 differs from parameter count 2 of node " + id(PAIR_ID)},
      {"union discriminants", edited([](auto r) { field(r, "Holder", "c").setDiscriminantValue(3); }),
       "union discriminant out of sequence: expected 2, found 3"},
      {"enum constant", edited([](auto r) { node(r, "favourite").getConst().getValue().setEnum(7); }),
       "enumerant out of range: 7"},
      // Cycles.
      {"nested nodes", edited([](auto r) { nest(node(r, "Target"), {TARGET_ID}); }),
       "node nesting forms a cycle at node " + id(TARGET_ID)},
      {"a node nested twice", edited([](auto r) { nest(node(r, "Target"), {HOLDER_ID}); }),
       "node " + id(HOLDER_ID) + " is nested in more than one place"},
      {"group type ids", edited([](auto r) { field(r, "Holder.group", "inner").initGroup().setTypeId(HOLDER_ID); }),
       "node nesting forms a cycle at node " + id(HOLDER_ID)},
      {"scope ids", edited([](auto r) { node(r, "Pair").setScopeId(PAIR_ID); }),
       "cycle in node parents at node: " + id(PAIR_ID)},
      {"superclasses", edited([](auto r) { node(r, "Base").getInterface().initSuperclasses(1)[0].setId(SERVICE_ID); }),
       "interface " + id(BASE_ID) + " extends itself through its superclasses"},
      {"method struct nesting its interface",
       edited([](auto r) { nest(node(r, "Service.call$Params"), {SERVICE_ID}); }),
       "node " + id(SERVICE_ID) + " is generated more than once"},
      // Tagged, made the implicit parameters of `declared`, is generated at
      // the top and again inside Service: in two top-level declarations.
      {"method struct generated at the top too", edited([](auto r) {
         node(r, "Tagged").setScopeId(0);
         node(r, "Service").getInterface().getMethods()[1].setParamStructType(TAGGED_ID);
       }),
       "node " + id(TAGGED_ID) + " is generated more than once"},
      // Depth, without any cycle: level 257 is the first refused.
      {"nested nodes 10000 deep", nested_chain(10000, false), too_deep + id(node_id(256))},
      {"groups 10000 deep", nested_chain(10000, true), too_deep + id(node_id(256))},
      {"method structs 200 deep", method_struct_chain(200), too_deep + id(node_id(200 + 128))},
      {"scope ids 1000 deep", scope_chain(1000), too_deep + id(node_id(257))},
      {"superclasses 1000 deep", superclass_chain(1000, 1), too_deep + id(node_id(257))},
      // 17 levels of doubled superclasses would list 2^17 - 2 of them. Without
      // padding, reading them would exceed what such a small request may read.
      {"superclass diamonds", padded(superclass_chain(17, 2)),
       "more than 65536 superclasses in interface " + id(node_id(1))},
      {"unpadded superclass diamonds", superclass_chain(17, 2), traversal_limit},
      // Empty structs that cost nothing to send, but something to read.
      {"a million fields of no size", million_empty_fields(), traversal_limit},
      // Pointers the message reader refuses.
      {"root is a list", with_root_pointer(0x0000000000000001),
       invalid + ": non-struct pointer where struct pointer was expected"},
      {"root out of bounds", with_root_pointer(0x0001000001000000), invalid + ": out-of-bounds struct pointer"},
      {"far pointer to segment 5", with_root_pointer(0x0000000500000002), invalid + ": far pointer to unknown segment"},
      {"type of lists 2000 deep", list_type_chain(2000),
       "the request is nested too deeply: its pointers go more than 768 levels deep, or form a cycle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lie);
    Outcome outcome = run(c.request);
    EXPECT_EQ(outcome.result(), "Failed: " + c.error);
    EXPECT_FALSE(outcome.wrote);
  }
}

// A stored request's errors name its file wherever they are made: reading
// it, building its tables, checking its names, generating on the writer's
// thread or on another.
TEST(MalformedRequests, ErrorsOfAStoredRequestNameIt) {
  struct Case {
    std::string lie;
    std::string request;
    std::string error;  // after "the request" and its name
  };
  const Case cases[] = {
      {"cut short", edited([](auto) {}).substr(0, 4), ""},
      {"root out of bounds", with_root_pointer(0x0001000001000000),
       " is not a valid Cap'n Proto message: out-of-bounds struct pointer"},
      {"unpadded superclass diamonds", superclass_chain(17, 2),
       " is too large: generating it would read more than 64 times its size"},
      {"type of lists 2000 deep", list_type_chain(2000),
       " is nested too deeply: its pointers go more than 768 levels deep, or form a cycle"},
      {"field name", edited([](auto r) { field(r, "Holder", "plain").setName("a b"); }),
       " is malformed: node \"m.capnp:Holder\" (@0x" + hex_text(HOLDER_ID) +
           ") declares a field named \"a b\", which is not an identifier"},
  };
  ThreadsAsAsked as_asked;
  for (const auto& c : cases) {
    for (unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(c.lie + " on " + std::to_string(jobs));
      TempDir dir;
      fs::path stored = dir / "r.bin";
      write_file(stored, c.request);
      std::string name = rust_debug_string(stored.native());
      Status status = CodeGenerationCommand().output_directory(dir / "out").jobs(jobs).run_file(stored);
      ASSERT_TRUE(status);
      EXPECT_EQ(status->extra, c.error.empty() ? "could not read request " + name + ": premature EOF"
                                               : "the request " + name + c.error);
    }
  }
}

// Names become identifiers in the module, so a name that is not one would be
// written as code.
TEST(MalformedRequests, DeclaredNamesThatAreNotIdentifiersAreRefused) {
  const std::string injected = "Foo { } pub const injected: u32 = 1; pub mod bar";
  struct Case {
    std::string lie;
    std::string request;
    std::string error;
  };
  auto message = [](std::string_view display, uint64_t node_id, std::string_view what, std::string_view name) {
    return fmt("the request is malformed: node \"{}\" (@0x{}) declares a {} named {}, which is not an identifier",
               {display, hex_text(node_id), what, rust_debug_string(name)});
  };
  const Case cases[] = {
      {"nested node", edited([&](auto r) { node(r, "").getNestedNodes()[0].setName(injected); }),
       message("m.capnp", FILE_ID, "nested node", injected)},
      {"empty nested node", edited([](auto r) { node(r, "").getNestedNodes()[0].setName(""); }),
       message("m.capnp", FILE_ID, "nested node", "")},
      {"field", edited([](auto r) { field(r, "Holder", "plain").setName("a\nb"); }),
       message("m.capnp:Holder", HOLDER_ID, "field", "a\nb")},
      {"enumerant", edited([](auto r) { node(r, "Color").getEnum().getEnumerants()[1].setName("1green"); }),
       message("m.capnp:Color", 0xb1c2d3e4f5a60013, "enumerant", "1green")},
      {"method", edited([](auto r) { node(r, "Service").getInterface().getMethods()[0].setName("call()"); }),
       message("m.capnp:Service", SERVICE_ID, "method", "call()")},
      {"generic parameter", edited([](auto r) { node(r, "Pair").getParameters()[0].setName("A>"); }),
       message("m.capnp:Pair", PAIR_ID, "generic parameter", "A>")},
      {"not UTF-8", edited([](auto r) { field(r, "Holder", "plain").setName("\xff"); }),
       message("m.capnp:Holder", HOLDER_ID, "field", "\xff")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lie);
    Outcome outcome = run(c.request);
    EXPECT_EQ(outcome.result(), "Failed: " + c.error);
    EXPECT_FALSE(outcome.wrote);
  }
}

TEST(MalformedRequests, TheDeepestNestingAcceptedGenerates) {
  // The file and 255 structs below it: 256 levels.
  for (bool via_groups : {false, true}) {
    Outcome outcome = run(nested_chain(255, via_groups));
    EXPECT_EQ(outcome.result(), "success") << via_groups;
    EXPECT_TRUE(outcome.wrote);
  }
}

TEST(MalformedRequests, FilesBeforeTheLyingOneStayWritten) {
  std::string bytes = testing::compile_request(
      {{"good.capnp", "@0xb1c2d3e4f5a60002;\nstruct G {}\n"}, {"m.capnp", SCHEMA}}, {"good.capnp", "m.capnp"});
  std::string lying = edited(bytes, [](CodeGeneratorRequest::Builder r) {
    for (auto node : r.getNodes()) {
      if (node.getId() == SERVICE_ID) node.getInterface().getSuperclasses()[0].setId(MISSING);
    }
  });
  TempDir dir;
  Outcome outcome = run(lying, dir.path());
  EXPECT_EQ(outcome.result(), "Failed: node not found: " + id(MISSING));
  EXPECT_FALSE(outcome.wrote);
  EXPECT_TRUE(fs::exists(dir / "good_capnp.rs"));
}

TEST(MalformedRequests, AStreamDeclaringTheLargestMessageButSendingNone) {
  // One segment of 8 Mi words, the most accepted, and nothing after the table.
  std::string table = std::string(4, '\0') + std::string("\0\0\x80\0", 4);
  Outcome outcome = run(table);
  EXPECT_EQ(outcome.result(), "Failed: premature EOF");
  EXPECT_FALSE(outcome.wrote);
}

// A schema whose one field has the generic G applied `depth` times around
// Text.
std::string deep_generic_schema(unsigned depth) {
  std::string type = "Text";
  for (unsigned k = 0; k < depth; ++k) type = "G(" + type + ")";
  return "@0xb1c2d3e4f5a60101;\nstruct G(T) { v @0 :T; }\nstruct H { f @0 :" + type + "; }\n";
}

// Each level of a generic's arguments nests six pointers in the request:
// the deepest generic the nesting limit takes generates, through the
// compiler and velmic, and one level more is refused as too deep.
TEST(NestingLimit, DeepGenericsGenerateUpToTheLimit) {
  constexpr unsigned DEEPEST = 127;
  TempDir dir;
  auto velmic = [&](unsigned depth) {
    write_file(dir / "g.capnp", deep_generic_schema(depth));
    fs::remove_all(dir / "out");
    return shell("cd " + quote(dir.path().string()) + " && " + quote(VELMIC_CLI_BIN) + " -o out g.capnp");
  };
  for (unsigned depth : {10u, DEEPEST}) {
    auto result = velmic(depth);
    ASSERT_EQ(result.status, 0) << depth << ": " << result.err;
    std::string diagnostics;
    EXPECT_TRUE(testing::rust_parses(read_file(dir / "out/g_capnp.rs"), "2021", &diagnostics))
        << depth << ": " << diagnostics;
  }
  auto result = velmic(DEEPEST + 1);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "velmic: Failed: Error while trying to execute `capnp compile`: Failed: the request is nested too deeply: "
            "its pointers go more than 768 levels deep, or form a cycle.\n");
  EXPECT_FALSE(fs::exists(dir / "out/g_capnp.rs"));
}

// The build driver's call, which also reads the names of the request's
// files, into `output`.
Status run_as_driver(std::string_view bytes, const fs::path& output) {
  int fd = memfd_create("request", MFD_CLOEXEC);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  RunOptions options{.inputs = [](CodeGeneratorRequest::Reader request) {
    schema_file_names(request);
    return std::vector<fs::path>{};
  }};
  RunResult result;
  return generate_files(CodeGenerationCommand().output_directory(output).jobs(1), fd, options, result);
}

// Inputs that once crashed or hung a fuzz target, or broke one of its
// checks: each now ends in success or a clean error, and where the build
// driver's call fails but a plain run does not, it has written nothing.
TEST(MalformedRequests, FuzzRegressionsEndCleanly) {
  fs::path dir = fs::path(VELMIC_TEST_DATA) / "regressions";
  ASSERT_TRUE(fs::is_directory(dir));
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::string bytes = testing::read_file(entry.path());
    Outcome outcome = run(bytes);
    if (outcome.status) {
      EXPECT_FALSE(outcome.status->extra.empty()) << outcome.result();
    }
    TempDir driver;
    Status status = run_as_driver(bytes, driver / "out");
    if (status && !outcome.status) {
      EXPECT_FALSE(fs::exists(driver / "out")) << status->display();
    }
  }
}

}  // namespace
}  // namespace velmic
