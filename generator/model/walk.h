// The guard of every walk over a request's nodes. A request is untrusted
// input: links that lead back to where they started would make a walk loop
// or recurse forever, and a path too long would exhaust the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "generator/request/id_map.h"

namespace velmic {

// The path of one walk, from the node it started at to the current one,
// checked at every step. A walk's state is its own: it lives on the walker's
// stack or is handed down to the calls that continue it, so that any number
// of walks can run at once over one context.
class NodeWalk {
 public:
  // `cycle_message` is the error for a node met again on the path: a
  // template whose placeholder takes the node's id. With a `repeat_message`,
  // the walk reaches every node at most once, and that is the error for a
  // node met again anywhere else.
  explicit NodeWalk(std::string_view cycle_message, std::string_view repeat_message = {})
      : cycle_message_(cycle_message), repeat_message_(repeat_message) {}
  NodeWalk(const NodeWalk&) = delete;
  NodeWalk& operator=(const NodeWalk&) = delete;

  // Steps onto node `id`, which becomes the current one. Raises the cycle
  // message when `id` is on the path, the repeat message when it was reached
  // before, and the nesting error of check_nesting_depth when the path would
  // grow past MAX_NESTING_DEPTH.
  void enter(uint64_t id);
  // Steps back off the current node.
  void leave() { --size_; }

  // Appends to `reached`, in order, each node the walk reaches from now on
  // that it had not reached before: a walk over part of a file that another
  // walk continues can be checked against the rest of the file afterwards.
  void record_reached(std::vector<uint64_t>* reached) { record_ = reached; }

  // The number of nodes on the path.
  size_t depth() const { return size_; }
  // The node the walk started at; the path must not be empty.
  uint64_t first() const { return at(0); }

  // One step of a recursive walk: enters a node for as long as it lives, and
  // leaves it on every exit, an error's included.
  class Step {
   public:
    Step(NodeWalk& walk, uint64_t id) : walk_(walk) { walk.enter(id); }
    ~Step() { walk_.leave(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    NodeWalk& walk_;
  };

 private:
  // Paths are a few nodes long, so a linear search beats a hash set, and the
  // first ids need no allocation.
  static constexpr size_t INLINE = 16;
  uint64_t at(size_t i) const { return i < INLINE ? inline_[i] : overflow_[i - INLINE]; }
  bool on_path(uint64_t id) const;
  [[noreturn]] void fail_at(std::string_view message, uint64_t id) const;

  uint64_t inline_[INLINE];
  std::vector<uint64_t> overflow_;
  size_t size_ = 0;
  std::string_view cycle_message_;
  std::string_view repeat_message_;
  // Every node reached so far, when the walk reaches each node once.
  IdSet reached_;
  std::vector<uint64_t>* record_ = nullptr;
};

}  // namespace velmic
