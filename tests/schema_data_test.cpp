#include "generator/emit/schema_data.h"

#include <capnp/any.h>
#include <capnp/message.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "generator/error.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;

// Reads a rendered "::capnp" word array back into words. Checks the exact
// header and closing line, and that every word line prints eight decimal
// bytes without padding.
std::vector<uint64_t> parse_word_array(const FormattedText& decl, const std::string& header_start) {
  std::istringstream in(stringify(decl));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_GE(lines.size(), 3u);
  // The shortest valid array is a header, one word and the closing line; stopping here keeps the
  // size arithmetic below from wrapping around.
  if (lines.size() < 3) return {};

  // The pattern rejects padding such as "007" but would accept 300, so the range is checked
  // separately. It is static because compiling it is costly and one test parses about 80000 lines.
  static const std::regex word_line(R"(    ::capnp::word\((0|[1-9]\d*), (0|[1-9]\d*), (0|[1-9]\d*), (0|[1-9]\d*), )"
                                    R"((0|[1-9]\d*), (0|[1-9]\d*), (0|[1-9]\d*), (0|[1-9]\d*)\),)");
  std::vector<kj::byte> bytes;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(lines[i], m, word_line)) << lines[i];
    // After a failed match m is empty, so a malformed line adds no bytes and the word count comes
    // out short.
    for (size_t b = 1; b < m.size(); ++b) {
      int value = std::stoi(m[b].str());
      EXPECT_LE(value, 255) << lines[i];
      bytes.push_back(static_cast<kj::byte>(value));
    }
  }
  size_t count = lines.size() - 2;
  EXPECT_EQ(lines.front(), header_start + std::to_string(count) + "] = [");
  EXPECT_EQ(lines.back(), "];");

  // Copying into uint64_t elements gives the 8-byte alignment that message words need. The bytes
  // keep their order, so the words hold exactly what the Rust array would.
  std::vector<uint64_t> words(bytes.size() / 8);
  memcpy(words.data(), bytes.data(), words.size() * 8);
  return words;
}

// A reader of one bare segment (no stream framing).
class SegmentReader {
 public:
  // Nothing is copied: the caller's vector must outlive the reader. segment_ is declared before
  // reader_ because reader_ is built on a pointer to it.
  explicit SegmentReader(const std::vector<uint64_t>& words, capnp::ReaderOptions options = {})
      : segment_(kj::arrayPtr(reinterpret_cast<const capnp::word*>(words.data()), words.size())),
        reader_(kj::arrayPtr(&segment_, 1), options) {}
  template <class T>
  typename T::Reader root() {
    return reader_.getRoot<T>();
  }

 private:
  kj::ArrayPtr<const capnp::word> segment_;
  capnp::SegmentArrayMessageReader reader_;
};

TEST(SchemaData, EncodedNodesAndDefaultsReadBackAsTheRequestValues) {
  Fixture fx({{"defaults.capnp", R"(
    @0xe1f2a3b4c5d6e7f8;
    struct Inner { n @0 :UInt16; tags @1 :List(Text); }
    struct Defaults {
      inner @0 :Inner = (n = 7, tags = ["x", "yz"]);
      grid @1 :List(List(Int32)) = [[1, 2], [], [3]];
      blob @2 :Data = 0x"00 ff 10";
      items @3 :List(Inner) = [(n = 1), (tags = ["q"])];
      bits @4 :List(Bool) = [true, false, true];
      none @5 :Text;
    }
    enum Kind { a @0; b @1; }
  )"}});

  // The request's nodes include the file itself as well as its structs and the enum, so several
  // node kinds pass through the same check.
  for (auto node : fx.request().getNodes()) {
    SCOPED_TRACE(node.getDisplayName().cStr());
    FormattedText decl;
    ASSERT_FALSE(capture_errors([&] { decl = node_word_array_declaration(fx.ctx(), "ENCODED_NODE", node, true); }));
    auto words = parse_word_array(decl, "pub(crate) static ENCODED_NODE: [::capnp::Word; ");
    // The whole node sits in one segment: the root pointer and the node.
    EXPECT_EQ(words.size(), node.totalSize().wordCount + 1);
    SegmentReader reader(words);
    // This equality follows pointers and compares contents, so objects may lie in a different
    // order than in the request.
    EXPECT_TRUE(reader.root<capnp::AnyStruct>() == capnp::AnyStruct::Reader(node));
  }

  for (auto field : fx.node("Defaults").getStruct().getFields()) {
    SCOPED_TRACE(field.getName().cStr());
    // The pointer-typed variants of a Value share one pointer slot, so entry 0 is the default
    // whatever the field's type is, and no switch over types is needed.
    auto value = capnp::AnyStruct::Reader(field.getSlot().getDefaultValue()).getPointerSection()[0];
    FormattedText decl;
    ASSERT_FALSE(capture_errors([&] { decl = word_array_declaration(fx.ctx(), "DEFAULT_X", value, true); }));
    auto words = parse_word_array(decl, "pub(crate) static DEFAULT_X: [::capnp::Word; ");
    // targetSize leaves out the pointer itself, hence the one extra word for the root pointer.
    EXPECT_EQ(words.size(), value.targetSize().wordCount + 1);
    SegmentReader reader(words);
    EXPECT_TRUE(reader.root<capnp::AnyPointer>() == value);
  }
}

TEST(SchemaData, HeaderPrefixAndRuntimeRoot) {
  struct Case {
    bool crate_visible;
    const char* root;
    const char* expected;
  };
  // The flag adds only the "pub(crate) " prefix, while the root must appear in both the element
  // type and each word call.
  const Case cases[] = {
      {true, "::capnp",
       "pub(crate) static E: [::capnp::Word; 1] = [\n"
       "    ::capnp::word(0, 0, 0, 0, 0, 0, 0, 0),\n"
       "];\n"},
      {false, "crate::rt",
       "static E: [crate::rt::Word; 1] = [\n"
       "    crate::rt::word(0, 0, 0, 0, 0, 0, 0, 0),\n"
       "];\n"},
  };
  for (const auto& c : cases) {
    GeneratorContext ctx;
    ctx.runtime_root = c.root;
    // A null pointer encodes as the root pointer alone.
    EXPECT_EQ(stringify(word_array_declaration(ctx, "E", capnp::AnyPointer::Reader(), c.crate_visible)), c.expected);
  }
}

TEST(SchemaData, ListConstant) {
  Fixture fx({{"consts.capnp", R"(
    @0xb1c2d3e4f5a6b7c8;
    const nums :List(UInt8) = [1, 255];
  )"}});
  auto constant = fx.node("nums").getConst();
  std::string text;
  auto status = capture_errors([&] {
    text = stringify(generate_pointer_constant(fx.ctx(), "NUMS", constant.getType(), constant.getValue().getList()));
  });
  ASSERT_FALSE(status) << status->display();
  // Root pointer: list at offset 0, byte elements (2), count 2 -> (2 << 3) | 2 = 18.
  EXPECT_EQ(text,
            "pub static NUMS: ::capnp::constant::Reader<::capnp::primitive_list::Owned<u8>> = {\n"
            "    static WORDS: [::capnp::Word; 2] = [\n"
            "        ::capnp::word(1, 0, 0, 0, 18, 0, 0, 0),\n"
            "        ::capnp::word(1, 255, 0, 0, 0, 0, 0, 0),\n"
            "    ];\n"
            "    static ARENA: ::capnp::private::arena::GeneratedCodeArena = "
            "::capnp::private::arena::GeneratedCodeArena::new(&WORDS);\n"
            "    ::capnp::constant::Reader::new(&ARENA)\n"
            "};\n");
  EXPECT_TRUE(testing::rust_parses_2021_and_2024(text));
}

// Most values are copied through a reusable buffer of 65536 words; a larger
// one gets a segment of its own size, and the buffer is clean afterwards.
TEST(SchemaData, ValuesLargerThanTheCopyBuffer) {
  // Two blobs of 40000 words: the first fills most of the buffer before the
  // second no longer fits.
  constexpr size_t BYTES = 8 * 40000;
  capnp::MallocMessageBuilder message;
  // The list holds two pointer words and the blobs 40000 words each, so the value takes 80002
  // words, or 80003 with the root pointer, against a buffer of 65536.
  auto blobs = message.initRoot<capnp::AnyPointer>().initAs<capnp::List<capnp::Data>>(2);
  for (uint32_t b = 0; b < 2; ++b) {
    auto blob = blobs.init(b, BYTES);
    // A period of 251 does not line up with the 8-byte words, and adding b makes the blobs differ,
    // so shifted or swapped data would be noticed.
    for (size_t i = 0; i < BYTES; ++i) blob[i] = static_cast<kj::byte>((i + b) % 251);
  }
  auto value = message.getRoot<capnp::AnyPointer>().asReader();

  GeneratorContext ctx;
  FormattedText decl;
  auto status = capture_errors([&] { decl = word_array_declaration(ctx, "BLOBS", value, true); });
  ASSERT_FALSE(status) << status->display();
  auto words = parse_word_array(decl, "pub(crate) static BLOBS: [::capnp::Word; ");
  EXPECT_EQ(words.size(), value.targetSize().wordCount + 1);
  SegmentReader reader(words);
  EXPECT_TRUE(reader.root<capnp::AnyPointer>() == value);

  // The buffer serves the next value again.
  capnp::MallocMessageBuilder small;
  auto three = small.initRoot<capnp::AnyPointer>().initAs<capnp::Data>(3);
  three[0] = 1, three[1] = 2, three[2] = 3;
  // The length byte is (3 << 3) | 2 = 26. The five zeros after 1, 2, 3 would show leftovers of the
  // blobs if the buffer had not been cleared.
  EXPECT_EQ(stringify(word_array_declaration(ctx, "S", small.getRoot<capnp::AnyPointer>().asReader(), false)),
            "static S: [::capnp::Word; 2] = [\n"
            "    ::capnp::word(1, 0, 0, 0, 26, 0, 0, 0),\n"
            "    ::capnp::word(1, 2, 3, 0, 0, 0, 0, 0),\n"
            "];\n");
}

// A value whose size exceeds one segment, made cheaply by pointing many
// pointers at the same objects: a list of K pointers to one list of K
// pointers, all to one blob of B words.
TEST(SchemaData, ValueTooLargeForOneSegmentIsAnError) {
  // A segment holds fewer than 2^29 = 536870912 words. With K = 91 the value counts 542711988
  // words, while K = 90 would give 530849790 and still fit.
  constexpr uint32_t K = 91;
  constexpr uint32_t B = 65536;
  // The real memory is small: a root pointer, two lists of 91 pointers and one blob, 65719 words
  // in all.
  std::vector<uint64_t> raw(1 + 2 * K + B, 0);
  // Builds a list pointer by hand. The offset counts from the word after the pointer, so target
  // must lie beyond at; the low bits 01 mark a list, and the upper half holds count and element
  // size. For example, raw[1] gets offset 90 and raw[91] offset 0, and both lead to word 92.
  auto list_pointer = [](uint32_t at, uint32_t target, uint64_t element_size, uint64_t count) {
    uint64_t offset = target - (at + 1);
    return (offset << 2) | 1 | (((count << 3) | element_size) << 32);
  };
  constexpr uint64_t POINTER = 6, BYTE = 2;
  raw[0] = list_pointer(0, 1, POINTER, K);
  for (uint32_t i = 1; i <= K; ++i) raw[i] = list_pointer(i, K + 1, POINTER, K);
  for (uint32_t i = K + 1; i <= 2 * K; ++i) raw[i] = list_pointer(i, 2 * K + 1, BYTE, uint64_t{B} * 8);

  capnp::ReaderOptions options;
  // Shared objects are charged again on each visit, so the default limit would run out long before
  // the size is known.
  options.traversalLimitInWords = kj::maxValue;
  SegmentReader reader(raw, options);
  auto value = reader.root<capnp::AnyPointer>();
  // Counted as a copy would lay it out, with nothing shared: the outer K pointers, then for each
  // of them an inner list of K pointers and K blobs of B words.
  uint64_t size = K + K * (K + uint64_t{K} * B);
  // Confirms that the reader sees the expanded size; without that the error below would prove
  // nothing.
  ASSERT_EQ(value.targetSize().wordCount, size);

  GeneratorContext ctx;
  auto status = capture_errors([&] { word_array_declaration(ctx, "BIG", value, false); });
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, Error::failed("value too large to embed as a word array: " + std::to_string(size) + " words"));
}

}  // namespace
}  // namespace velmic
