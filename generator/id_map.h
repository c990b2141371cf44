// A hash table keyed by 64-bit node ids, for the look-ups that nearly every
// generated line makes: open addressing in one flat array of ids, so that a
// look-up reads one or two cache lines and divides nothing. Values live in a
// deque, so references to them stay valid as the table grows.
//
// The slot of an id depends on a seed drawn per process: a request cannot
// pick ids that all land in one run of slots and make look-ups crawl.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmic {

template <class V>
class IdMap {
 public:
  using value_type = std::pair<const uint64_t, V>;

  // The entry for `id`, or end() (a null pointer) when there is none.
  value_type* find(uint64_t id) { return const_cast<value_type*>(std::as_const(*this).find(id)); }
  const value_type* find(uint64_t id) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = slot_of(id);; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.entry == 0) return nullptr;
      if (slot.id == id) return &values_[slot.entry - 1];
    }
  }
  static constexpr std::nullptr_t end() { return nullptr; }

  size_t count(uint64_t id) const { return find(id) != nullptr ? 1 : 0; }
  size_t size() const { return values_.size(); }

  V& at(uint64_t id) { return const_cast<V&>(std::as_const(*this).at(id)); }
  const V& at(uint64_t id) const {
    const value_type* found = find(id);
    if (found == nullptr) throw std::out_of_range("IdMap::at");
    return found->second;
  }

  // The value for `id`, made empty first when there is none.
  V& operator[](uint64_t id) {
    if (value_type* found = find(id)) return found->second;
    // At most half full, so that probes stay short.
    if (2 * (values_.size() + 1) > slots_.size()) grow();
    values_.emplace_back(id, V());
    place(id, static_cast<uint32_t>(values_.size()));
    return values_.back().second;
  }

 private:
  struct Slot {
    uint64_t id = 0;
    uint32_t entry = 0;  // index in values_ plus one; 0 for a free slot
  };

  size_t mask() const { return slots_.size() - 1; }

  size_t slot_of(uint64_t id) const {
    // The finalizer of splitmix64: every bit of the id moves every bit of
    // the slot.
    uint64_t h = id ^ SEED;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9;
    h = (h ^ (h >> 27)) * 0x94d049bb133111eb;
    h ^= h >> 31;
    return static_cast<size_t>(h) & mask();
  }

  void place(uint64_t id, uint32_t entry) {
    size_t i = slot_of(id);
    while (slots_[i].entry != 0) i = (i + 1) & mask();
    slots_[i] = Slot{id, entry};
  }

  void grow() {
    slots_.assign(slots_.empty() ? 64 : 2 * slots_.size(), Slot());
    for (size_t i = 0; i < values_.size(); ++i) place(values_[i].first, static_cast<uint32_t>(i + 1));
  }

  static inline const uint64_t SEED = [] {
    static const int anchor = 0;
    auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return now ^ reinterpret_cast<uintptr_t>(&anchor);
  }();

  std::vector<Slot> slots_;
  std::deque<value_type> values_;
};

// A set of node ids, with the same look-ups.
class IdSet {
 public:
  // Adds `id`; false when it was there already.
  bool insert(uint64_t id) {
    size_t before = ids_.size();
    ids_[id];
    return ids_.size() != before;
  }
  size_t count(uint64_t id) const { return ids_.count(id); }

 private:
  IdMap<char> ids_;
};

}  // namespace velmic
