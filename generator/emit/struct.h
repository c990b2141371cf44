// The struct arm: the module of a struct, group or method parameter/result
// struct, with Owned, Reader, Builder, Pipeline and the private schema data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "generator/model/context.h"
#include "generator/model/walk.h"
#include "generator/text/text.h"
#include "generator/text/text_arena.h"

namespace velmic {

// While one lives on the calling thread, the structs generated there share
// the items that every plain (not generic) struct of a run has word for
// word: the first struct makes each item, in the arena given, and the
// others put the same subtree in. A run's threads each keep one for all
// the parts they generate.
class SharedStructItems {
 public:
  enum class Item { Owned, ReaderImpls, BuilderStruct, BuilderImpls, PipelineImpls, RawSchema, Count };

  // `arena` outlives every tree the items go into.
  explicit SharedStructItems(TextArena& arena);
  ~SharedStructItems();
  SharedStructItems(const SharedStructItems&) = delete;
  SharedStructItems& operator=(const SharedStructItems&) = delete;

  // The item `make` makes, made once under the one in force; without one,
  // made afresh each time.
  template <class Make>
  static FormattedText shared(Item item, Make&& make) {
    if (current_ == nullptr) return make();
    std::optional<FormattedText>& made = current_->items_[static_cast<size_t>(item)];
    if (!made) {
      TextInArena in_arena(current_->arena_);
      made = make();
    }
    return *made;
  }

 private:
  // Per thread, because each thread generates parts of its own and the
  // emitters below generate_node_part take no part to keep it in.
  static thread_local SharedStructItems* current_;
  SharedStructItems* outer_;
  TextArena& arena_;
  std::array<std::optional<FormattedText>, static_cast<size_t>(Item::Count)> items_;
};

// `walk` is the generation walk that has stepped onto the node.
void generate_struct(const GeneratorContext& ctx, NodeWalk& walk, uint64_t node_id, std::string_view name,
                     Node::Reader node, Lines& output, Lines& nested_output);

}  // namespace velmic
