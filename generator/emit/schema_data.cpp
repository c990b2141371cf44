#include "generator/emit/schema_data.h"

#include <capnp/message.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "generator/error.h"
#include "generator/model/type_mapping.h"
#include "generator/text/huge_pages.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// The largest segment libcapnp allocates: segment sizes are 29-bit word counts.
constexpr uint64_t MAX_SEGMENT_WORDS = (uint64_t{1} << 29) - 1;

// Most values are copied into this zeroed buffer, which serves as the only
// segment of a message: no fresh segment and no walk to size one for each.
constexpr size_t SCRATCH_WORDS = size_t{1} << 16;
// Mapped for the thread alone, and given back when it ends: the C library's
// heap, given back a block this large from each of many threads, would keep
// it in the thread's arena, and a process starting threads run after run
// would grow.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (words_ != nullptr) unmap_pages(words_, BYTES);
  }
  // Zeroed when first mapped.
  kj::ArrayPtr<capnp::word> words() {
    if (words_ == nullptr) words_ = static_cast<capnp::word*>(map_aligned_pages(BYTES, PAGE_BYTES));
    return {words_, SCRATCH_WORDS};
  }

 private:
  static constexpr size_t BYTES = SCRATCH_WORDS * sizeof(capnp::word);
  static constexpr size_t PAGE_BYTES = 4096;
  capnp::word* words_ = nullptr;
};
// One per thread: a run's threads copy values at once, and mapping one per value costs more than the copy.
thread_local Scratch scratch;

// Thrown when a copy needs more than the segment it was given.
struct SegmentTooSmall {};

// A message whose one segment is the zeroed `segment` it is given. A copy
// that needs more stops at once, so a value that is huge (or only claims to
// be) costs no more than the segment.
class FixedSegmentBuilder : public capnp::MessageBuilder {
 public:
  explicit FixedSegmentBuilder(kj::ArrayPtr<capnp::word> segment) : segment_(segment) {}

  kj::ArrayPtr<capnp::word> allocateSegment(unsigned minimum_size) override {
    if (given_ || minimum_size > segment_.size()) {
      overflowed_ = true;
      throw SegmentTooSmall();
    }
    given_ = true;
    return segment_;
  }

  // The words the copy took: all of them after one that stopped part way.
  size_t used_words() {
    if (!given_) return 0;
    return overflowed_ ? segment_.size() : getSegmentsForOutput()[0].size();
  }

 private:
  kj::ArrayPtr<capnp::word> segment_;
  bool given_ = false;
  bool overflowed_ = false;
};

// The scratch buffer as the segment; left zeroed for the next copy.
class ScratchMessageBuilder : public FixedSegmentBuilder {
 public:
  ScratchMessageBuilder() : FixedSegmentBuilder(scratch.words()) {}
  ~ScratchMessageBuilder() noexcept(false) override {
    std::memset(scratch.words().begin(), 0, used_words() * sizeof(capnp::word));
  }
};

// Copies `value` into a fresh message whose first segment holds exactly the
// value plus the root pointer, and prints that segment as a word array.
// `copy_value` copies the value into the builder it is given; `word_count`
// gives the value's size, and is asked only for a value the scratch buffer
// cannot hold, which is then copied straight into the text that prints it.
template <class WordCount, class CopyValue>
FormattedText word_array_declaration_aux(const GeneratorContext& ctx, std::string_view name, WordCount word_count,
                                         bool crate_visible, CopyValue copy_value) {
  // One line per word, "{}::word({}, {}, {}, {}, {}, {}, {}, {}),", made
  // from the segment's bytes when the text is rendered.
  const std::string prefix = fmt("{}::word(", {ctx.runtime_root});
  std::optional<FormattedText> lines;
  {
    ScratchMessageBuilder scratch_builder;
    try {
      copy_value(scratch_builder);
      auto bytes = scratch_builder.getSegmentsForOutput()[0].asBytes();
      lines = word_lines(prefix, bytes.begin(), bytes.size() / 8);
    } catch (const SegmentTooSmall&) {
    }
  }
  if (!lines) {
    // Too large for the scratch buffer: a segment of the value's own size.
    uint64_t count = word_count();
    if (count >= MAX_SEGMENT_WORDS) {
      fail(fmt("value too large to embed as a word array: {} words", {count}));
    }
    auto segment_words = static_cast<uint32_t>(count + 1);
    lines = FormattedText::make_word_lines(prefix, segment_words, [&](uint8_t* bytes) {
      FixedSegmentBuilder builder({reinterpret_cast<capnp::word*>(bytes), segment_words});
      try {
        copy_value(builder);
      } catch (const SegmentTooSmall&) {
        // A copy that spilled into a second segment would be truncated by
        // printing the first one alone.
        fail(fmt("value did not fit a single segment of {} words", {segment_words}));
      }
      return builder.used_words();
    });
  }
  size_t words = lines->word_lines().lines;
  return seq({
      line("{}static {}: [{}::Word; {}] = [", {crate_visible ? "pub(crate) " : "", name, ctx.runtime_root, words}),
      indent(std::move(*lines)),
      line("];"),
  });
}

}  // namespace

FormattedText word_array_declaration(const GeneratorContext& ctx, std::string_view name,
                                     capnp::AnyPointer::Reader value, bool crate_visible) {
  return word_array_declaration_aux(
      ctx, name, [&] { return value.targetSize().wordCount; }, crate_visible,
      [&](capnp::MessageBuilder& builder) { builder.getRoot<capnp::AnyPointer>().set(value); });
}

FormattedText node_word_array_declaration(const GeneratorContext& ctx, std::string_view name, Node::Reader node,
                                          bool crate_visible) {
  return word_array_declaration_aux(
      ctx, name, [&] { return node.totalSize().wordCount; }, crate_visible,
      [&](capnp::MessageBuilder& builder) { builder.setRoot(node); });
}

FormattedText generate_pointer_constant(const GeneratorContext& ctx, std::string_view name, Type::Reader type,
                                        capnp::AnyPointer::Reader value) {
  std::string type_text = type_string(ctx, type, Leaf::owned());
  return seq({
      line("pub static {}: {}::constant::Reader<{}> = {", {name, ctx.runtime_root, type_text}),
      indent(seq({
          word_array_declaration(ctx, "WORDS", value, false),
          line("static ARENA: {}::private::arena::GeneratedCodeArena = "
               "{0}::private::arena::GeneratedCodeArena::new(&WORDS);",
               {ctx.runtime_root}),
          line("{}::constant::Reader::new(&ARENA)", {ctx.runtime_root}),
      })),
      line("};"),
  });
}

}  // namespace velmic
