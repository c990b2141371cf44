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
thread_local Scratch scratch;

// Thrown when a copy needs more than the scratch buffer.
struct ScratchTooSmall {};

// A message whose one segment is the scratch buffer. A copy that needs more
// stops at once, so a value that is huge (or only claims to be) costs no
// more than the buffer before it is sized.
class ScratchMessageBuilder : public capnp::MessageBuilder {
 public:
  ScratchMessageBuilder() : scratch_(scratch.words()) {}
  // Leaves the buffer zeroed for the next copy: the words used, or all of
  // them after a copy that stopped part way.
  ~ScratchMessageBuilder() noexcept(false) override {
    size_t used = scratch_.size();
    if (given_ && !overflowed_) used = getSegmentsForOutput()[0].size();
    std::memset(scratch_.begin(), 0, used * sizeof(capnp::word));
  }

  kj::ArrayPtr<capnp::word> allocateSegment(unsigned minimum_size) override {
    if (given_ || minimum_size > scratch_.size()) {
      overflowed_ = true;
      throw ScratchTooSmall();
    }
    given_ = true;
    return scratch_;
  }

 private:
  kj::ArrayPtr<capnp::word> scratch_;
  bool given_ = false;
  bool overflowed_ = false;
};

// Copies `value` into a fresh message whose first segment holds exactly the
// value plus the root pointer, and prints that segment as a word array.
// `copy_value` copies the value into the builder it is given; `word_count`
// gives the value's size, and is asked only for a value the scratch buffer
// cannot hold.
template <class WordCount, class CopyValue>
FormattedText word_array_declaration_aux(const GeneratorContext& ctx, std::string_view name, WordCount word_count,
                                         bool crate_visible, CopyValue copy_value) {
  ScratchMessageBuilder scratch_builder;
  std::optional<capnp::MallocMessageBuilder> sized_builder;
  kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>> segments;
  try {
    copy_value(scratch_builder);
    segments = scratch_builder.getSegmentsForOutput();
  } catch (const ScratchTooSmall&) {
    // Too large for the scratch buffer: a segment of the value's own size.
    uint64_t count = word_count();
    if (count >= MAX_SEGMENT_WORDS) {
      fail(fmt("value too large to embed as a word array: {} words", {count}));
    }
    auto segment_words = static_cast<uint32_t>(count + 1);
    sized_builder.emplace(segment_words, capnp::AllocationStrategy::FIXED_SIZE);
    copy_value(*sized_builder);
    segments = sized_builder->getSegmentsForOutput();
    // A copy that spilled into a second segment would be truncated by
    // printing the first one alone.
    if (segments.size() != 1) {
      fail(fmt("value did not fit a single segment of {} words", {segment_words}));
    }
  }
  auto bytes = segments[0].asBytes();
  size_t words = bytes.size() / 8;

  // One line per word, "{}::word({}, {}, {}, {}, {}, {}, {}, {}),", made
  // from the segment's bytes when the text is rendered.
  const std::string prefix = fmt("{}::word(", {ctx.runtime_root});
  return seq({
      line("{}static {}: [{}::Word; {}] = [", {crate_visible ? "pub(crate) " : "", name, ctx.runtime_root, words}),
      indent(word_lines(prefix, bytes.begin(), words)),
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
