/*
 * Checks the lookup functions and member tables that let generated Rust code describe its own
 * types at run time. The tests of field and annotation types read nodes from one shared compiled
 * schema and compare the generated function as a whole. The member table tests build their nodes
 * by hand in Cap'n Proto messages, which allows unusual orders, repeated names and invalid values.
 * The last test collects requests that must fail and compares the exact error.
 */
#include "generator/emit/introspection.h"

#include <capnp/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "generator/error.h"
#include "generator/model/names.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;

// The declarations differ in what they make the generator write: no fields, a group, type
// parameters, annotations on a node and its members, and an enum. Holder's annotation takes its
// type from the struct's parameter, so using it as Holder(Text).ann needs a type argument in the
// output. Positions matter: f0 and f2 carry no annotation, which leaves gaps in the expected
// indices.
const char* const SCHEMA = R"(
  @0xd5a8a6a3b1c2e4f7;
  annotation note(*) :Text;
  annotation weight(*) :UInt32;
  struct Holder(T) {
    annotation ann(*) :T;
  }
  struct Empty {}
  struct Outer {
    a @0 :Int32;
    g :group { x @1 :Text; }
  }
  struct Pair(T, U) {
    v @0 :T;
    grp :group { w @1 :U; }
  }
  struct Annotated $note("n") $Holder(Text).ann("g") {
    f0 @0 :Void;
    f1 @1 :Void $note("a");
    f2 @2 :Void;
    f3 @3 :Void $note("b") $weight(7);
  }
  enum Color { red @0; green @1 $note("g"); }
)";

const Fixture& fixture() {
  // Built at the first call and kept for the rest of the run, so the schema is compiled once for
  // all tests that use it. It is const, so no test can alter it for another.
  static const Fixture fx({{"test.capnp", SCHEMA}});
  return fx;
}

// One row for both tests of generated functions: the schema name of the node, which also labels a
// failure, and the complete expected text.
struct Case {
  const char* node;
  std::string expected;
};

// The index in each arm is the field's position in the node, and a group takes one position like
// any other field: Outer's g is number 1 and resolves to the group's own Owned type. With no
// fields the function holds only the panic call, without a match. Pair's type parameters must
// appear both in the function's header and in the path of its group.
TEST(Introspection, FieldTypes) {
  const Case cases[] = {
      {"Empty",
       "pub(crate) fn get_field_types(index: u16) -> ::capnp::introspect::Type {\n"
       "    ::capnp::introspect::panic_invalid_field_index(index)\n"
       "}\n"},
      {"Outer",
       "pub(crate) fn get_field_types(index: u16) -> ::capnp::introspect::Type {\n"
       "    match index {\n"
       "        0 => <i32 as ::capnp::introspect::Introspect>::introspect(),\n"
       "        1 => <crate::test_capnp::outer::g::Owned as ::capnp::introspect::Introspect>::introspect(),\n"
       "        _ => ::capnp::introspect::panic_invalid_field_index(index),\n"
       "    }\n"
       "}\n"},
      {"Pair",
       "pub(crate) fn get_field_types<T,U>(index: u16) -> ::capnp::introspect::Type "
       "where T: ::capnp::traits::Owned, U: ::capnp::traits::Owned  {\n"
       "    match index {\n"
       "        0 => <T as ::capnp::introspect::Introspect>::introspect(),\n"
       "        1 => <crate::test_capnp::pair::grp::Owned<T,U> as ::capnp::introspect::Introspect>::introspect(),\n"
       "        _ => ::capnp::introspect::panic_invalid_field_index(index),\n"
       "    }\n"
       "}\n"},
  };
  const Fixture& fx = fixture();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    std::string text;
    auto status = capture_errors([&] { text = stringify(generate_get_field_types(fx.ctx(), fx.node(c.node))); });
    // ASSERT inside the loop ends the test at the first case that reports an error, since there is
    // no text worth comparing. A mere difference in the text uses EXPECT and lets the remaining
    // cases run.
    ASSERT_FALSE(status) << status->display();
    EXPECT_EQ(text, c.expected);
    EXPECT_TRUE(testing::rust_parses_2021_and_2024(text));
  }
}

// Arms are keyed by a pair. The first part is None for the node itself or Some(position) for a
// field or enumerant; the second counts the annotations on that one element from 0. So f3 with two
// annotations gives (Some(3), 0) and (Some(3), 1), and f0 and f2 give no arm.
TEST(Introspection, AnnotationTypes) {
  const std::string plain_header =
      "pub(crate) fn get_annotation_types(child_index: Option<u16>, index: u32) -> ::capnp::introspect::Type {\n";
  // Starts at the arrow so that it can follow any index pair; the note annotation is used on the
  // node, on fields and on an enumerant.
  const std::string text_arm = " => <::capnp::text::Owned as ::capnp::introspect::Introspect>::introspect(),\n";
  const std::string panic_arm =
      "            _ => ::capnp::introspect::panic_invalid_annotation_indices(child_index, index),\n";
  // Pair spells out its header because it carries type parameters even though it has no
  // annotations. Empty and Pair both expect the bare panic call, so the match must appear only
  // when there is at least one arm.
  const Case cases[] = {
      {"Empty", plain_header + "    ::capnp::introspect::panic_invalid_annotation_indices(child_index, index)\n}\n"},
      {"Pair",
       "pub(crate) fn get_annotation_types<T,U>(child_index: Option<u16>, index: u32) -> ::capnp::introspect::Type "
       "where T: ::capnp::traits::Owned, U: ::capnp::traits::Owned  {\n"
       "    ::capnp::introspect::panic_invalid_annotation_indices(child_index, index)\n"
       "}\n"},
      // The node's own annotations first (one of them generic), then the
      // fields' in field order.
      {"Annotated", plain_header +
                        "        match (child_index, index) {\n"
                        "            (None, 0)" +
                        text_arm +
                        "            (None, 1) => crate::test_capnp::holder::ann::get_type::<::capnp::text::Owned>(),\n"
                        "            (Some(1), 0)" +
                        text_arm + "            (Some(3), 0)" + text_arm +
                        "            (Some(3), 1) => <u32 as ::capnp::introspect::Introspect>::introspect(),\n" +
                        panic_arm +
                        "        }\n"
                        "}\n"},
      {"Color", plain_header +
                    "        match (child_index, index) {\n"
                    "            (Some(1), 0)" +
                    text_arm + panic_arm +
                    "        }\n"
                    "}\n"},
  };
  const Fixture& fx = fixture();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    std::string text;
    auto status = capture_errors([&] { text = stringify(generate_get_annotation_types(fx.ctx(), fx.node(c.node))); });
    ASSERT_FALSE(status) << status->display();
    EXPECT_EQ(text, c.expected);
    EXPECT_TRUE(testing::rust_parses_2021_and_2024(text));
  }
}

// A struct node built by hand: field names and discriminants.
struct HandField {
  const char* name;
  // A field given by name alone is outside the union, because this default marks it as having no
  // discriminant.
  uint16_t discriminant = NO_DISCRIMINANT;
};

// The returned reader points into the message, so the caller must keep the message alive as long
// as it uses the node. Only names and discriminants are set; the struct's discriminant count stays
// at its default of 0, so the expected tables follow from the fields' own values.
Node::Reader build_struct(capnp::MallocMessageBuilder& message, const std::vector<HandField>& hand_fields) {
  auto fields = message.initRoot<Node>().initStruct().initFields(hand_fields.size());
  for (size_t i = 0; i < hand_fields.size(); ++i) {
    fields[i].setName(hand_fields[i].name);
    fields[i].setDiscriminantValue(hand_fields[i].discriminant);
  }
  return message.getRoot<Node>().asReader();
}

TEST(Introspection, MemberTables) {
  struct MembersCase {
    std::vector<HandField> fields;
    const char* nonunion;
    const char* by_discriminant;
    const char* by_name;
  };
  // In the third case x and y have no discriminant, giving "0,4". Ordered by discriminant the
  // others are early, mid, late at positions 2, 3, 1, and by name the list runs early, late, mid,
  // x, y, giving "2,1,3,0,4". The tables hold field positions, not discriminants.
  const MembersCase cases[] = {
      {{}, "", "", ""},
      {{{"b"}, {"a"}, {"C"}}, "0,1,2", "", "2,1,0"},
      // Union members listed out of discriminant order.
      {{{"x"}, {"late", 2}, {"early", 0}, {"mid", 1}, {"y"}}, "0,4", "2,3,1", "2,1,3,0,4"},
      // Byte order puts "Z" before "d" before "z" before the two-byte "é";
      // equal names keep field order.
      {{{"\xc3\xa9", 1}, {"z", 0}, {"Z"}, {"dup"}, {"dup"}}, "2,3,4", "1,0", "2,3,4,1,0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.by_name);
    // A fresh message for each case, declared before the node so that it outlives the reader.
    capnp::MallocMessageBuilder message;
    Node::Reader node = build_struct(message, c.fields);
    FormattedText by_discriminant, by_name;
    ASSERT_FALSE(capture_errors([&] {
      by_discriminant = generate_members_by_discriminant(node);
      by_name = generate_members_by_name(node);
    }));
    EXPECT_EQ(stringify(by_discriminant), std::string("pub(crate) static NONUNION_MEMBERS : &[u16] = &[") + c.nonunion +
                                              "];\n" + "pub(crate) static MEMBERS_BY_DISCRIMINANT : &[u16] = &[" +
                                              c.by_discriminant + "];\n");
    EXPECT_EQ(stringify(by_name), std::string("pub(crate) static MEMBERS_BY_NAME : &[u16] = &[") + c.by_name + "];\n");
  }
}

// Four fields, of which two have unreadable names. The annotation replaces the field's own name
// for sorting: position 3 is declared as "c" but sorts as "A", ahead of "b" at position 0, so the
// table reads "3,0". Ignoring the annotation would give "0,3".
TEST(Introspection, MembersByNameUsesTheNameAnnotationAndSkipsUnreadableNames) {
  capnp::MallocMessageBuilder message;
  auto fields = message.initRoot<Node>().initStruct().initFields(4);
  fields[0].setName("b");
  fields[1].setName("a");
  // A name annotation that is not text: the name cannot be read.
  auto bad = fields[1].initAnnotations(1)[0];
  bad.setId(NAME_ANNOTATION_ID);
  // Field 1 has a perfectly good declared name, "a". It still has to be left out, since falling
  // back to that name would put position 1 into the table.
  bad.initValue().setUint32(3);
  // The length is passed explicitly, and the byte 0xff can never occur in valid UTF-8.
  fields[2].setName(capnp::Text::Reader("\xff", 1));  // not UTF-8
  fields[3].setName("c");
  auto renamed = fields[3].initAnnotations(1)[0];
  renamed.setId(NAME_ANNOTATION_ID);
  renamed.initValue().setText("A");

  FormattedText text;
  // Leaving out an unreadable name is not an error, so the call has to succeed.
  ASSERT_FALSE(capture_errors([&] { text = generate_members_by_name(message.getRoot<Node>().asReader()); }));
  EXPECT_EQ(stringify(text), "pub(crate) static MEMBERS_BY_NAME : &[u16] = &[3,0];\n");
}

TEST(Introspection, MalformedRequests) {
  const Fixture& fx = fixture();
  capnp::MallocMessageBuilder enum_message;
  enum_message.initRoot<Node>().initEnum();
  Node::Reader enum_node = enum_message.getRoot<Node>().asReader();

  capnp::MallocMessageBuilder missing_message;
  auto missing = missing_message.initRoot<Annotation>();
  // No declaration in the schema has this id. The error prints it in decimal, which is why the
  // expected message says 4660.
  missing.setId(0x1234);
  capnp::MallocMessageBuilder struct_message;
  auto on_struct = struct_message.initRoot<Annotation>();
  // This id does exist but belongs to a struct, so the lookup succeeds and the check of the node's
  // kind has to fail instead.
  on_struct.setId(fx.id("Empty"));

  struct ErrorCase {
    const char* what;
    std::function<void()> run;
    std::string message;
  };
  // Returns a function that does the work later, inside capture_errors. The fields are captured by
  // copy because the parameter is gone by the time the function runs, and the message is built
  // anew within each run.
  auto discriminants = [](std::vector<HandField> fields) {
    return [fields] {
      capnp::MallocMessageBuilder message;
      generate_members_by_discriminant(build_struct(message, fields));
    };
  };
  // The discriminants must count up from 0 without gaps or repeats. For 0 and 2 the second one
  // should be 1 but is 2; for 0 and 0 it should be 1 but is 0; a lone 1 already fails at the first
  // position.
  const ErrorCase cases[] = {
      {"gap", discriminants({{"a", 0}, {"b", 2}}), "union discriminant out of sequence: expected 1, found 2"},
      {"repeat", discriminants({{"a", 0}, {"b", 0}}), "union discriminant out of sequence: expected 1, found 0"},
      {"no zero", discriminants({{"a", 1}}), "union discriminant out of sequence: expected 0, found 1"},
      {"field types of an enum", [&] { generate_get_field_types(fx.ctx(), enum_node); }, "not a struct"},
      {"discriminants of an enum", [&] { generate_members_by_discriminant(enum_node); }, "not a struct"},
      {"names of an enum", [&] { generate_members_by_name(enum_node); }, "not a struct"},
      {"missing declaration", [&] { annotation_branch(fx.ctx(), missing.asReader(), std::nullopt, 0); },
       "node not found: 4660"},
      {"declaration not an annotation", [&] { annotation_branch(fx.ctx(), on_struct.asReader(), std::nullopt, 0); },
       "not an annotation node"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto status = capture_errors([&] { c.run(); });
    // An error must be present before it is read on the next line, so this check has to end the
    // test when a request unexpectedly succeeds.
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, Error::failed(c.message));
  }
}

}  // namespace
}  // namespace velmic
