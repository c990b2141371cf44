#include "generator/model/walk.h"

#include "generator/error.h"
#include "generator/request/schema.h"
#include "generator/text/template.h"

namespace velmic {

void NodeWalk::enter(uint64_t id) {
  if (repeat_message_.empty()) {
    if (on_path(id)) fail_at(cycle_message_, id);
  } else if (!reached_.insert(id)) {
    // Every node on the path has been reached, so only a repeat can be a
    // cycle; the path is searched for that one alone.
    fail_at(on_path(id) ? cycle_message_ : repeat_message_, id);
  } else if (record_ != nullptr) {
    record_->push_back(id);
  }
  check_nesting_depth(size_ + 1, id);
  if (size_ < INLINE) {
    inline_[size_] = id;
  } else {
    overflow_.resize(size_ - INLINE);
    overflow_.push_back(id);
  }
  ++size_;
}

bool NodeWalk::on_path(uint64_t id) const {
  for (size_t i = 0; i < size_; ++i) {
    if (at(i) == id) return true;
  }
  return false;
}

void NodeWalk::fail_at(std::string_view message, uint64_t id) const { fail(fmt(message, {id})); }

}  // namespace velmic
