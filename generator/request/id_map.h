// Hash tables keyed by 64-bit node ids, for the look-ups that nearly every
// generated line makes: open addressing in one flat array of ids, so that a
// look-up reads one or two cache lines and divides nothing. IdMap keeps its
// values in a deque, so references to them stay valid as the table grows;
// IdSet holds the ids alone.
//
// The slot of an id depends on a seed drawn per process: a request cannot
// pick ids that all land in one run of slots and make look-ups crawl.
// (kj::HashMap hashes an integer without a seed, and keeps its rows in a
// vector, which moves them as it grows.)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmic {

// The finalizer of splitmix64 over the id and a seed drawn per process: every
// bit of the id moves every bit of the hash.
inline uint64_t id_hash(uint64_t id) {
  static const uint64_t seed = [] {
    static const int anchor = 0;
    auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return now ^ reinterpret_cast<uintptr_t>(&anchor);
  }();
  uint64_t h = id ^ seed;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9;
  h = (h ^ (h >> 27)) * 0x94d049bb133111eb;
  return h ^ (h >> 31);
}

// The number of slots that holds `count` entries at most half full.
inline size_t slots_for(size_t count) {
  size_t slots = 64;
  while (slots < 2 * count) slots *= 2;
  return slots;
}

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
    if (2 * (values_.size() + 1) > slots_.size()) rehash(slots_for(values_.size() + 1));
    values_.emplace_back(id, V());
    place(id, static_cast<uint32_t>(values_.size()));
    return values_.back().second;
  }

  // Makes room for `count` entries at once: a table filled to a known size
  // is laid out once instead of at every doubling.
  void reserve(size_t count) {
    if (slots_for(count) > slots_.size()) rehash(slots_for(count));
  }

 private:
  struct Slot {
    uint64_t id = 0;
    uint32_t entry = 0;  // index in values_ plus one; 0 for a free slot
  };

  size_t mask() const { return slots_.size() - 1; }

  size_t slot_of(uint64_t id) const { return id_hash(id) & mask(); }

  void place(uint64_t id, uint32_t entry) {
    size_t i = slot_of(id);
    while (slots_[i].entry != 0) i = (i + 1) & mask();
    slots_[i] = Slot{id, entry};
  }

  void rehash(size_t slots) {
    slots_.assign(slots, Slot());
    for (size_t i = 0; i < values_.size(); ++i) place(values_[i].first, static_cast<uint32_t>(i + 1));
  }

  std::vector<Slot> slots_;
  std::deque<value_type> values_;
};

// A set of node ids, with the same look-ups; a slot holds just an id, 0
// marking a free one (the id 0 itself is kept aside).
class IdSet {
 public:
  // Adds `id`; false when it was there already.
  bool insert(uint64_t id) {
    if (id == 0) return !std::exchange(has_zero_, true);
    if (2 * (size_ + 1) > slots_.size()) rehash(slots_for(size_ + 1));
    size_t i = id_hash(id) & (slots_.size() - 1);
    for (; slots_[i] != 0; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == id) return false;
    }
    slots_[i] = id;
    ++size_;
    return true;
  }
  size_t count(uint64_t id) const {
    if (id == 0) return has_zero_ ? 1 : 0;
    if (slots_.empty()) return 0;
    for (size_t i = id_hash(id) & (slots_.size() - 1); slots_[i] != 0; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == id) return 1;
    }
    return 0;
  }
  void reserve(size_t count) {
    if (slots_for(count) > slots_.size()) rehash(slots_for(count));
  }

 private:
  void rehash(size_t slots) {
    std::vector<uint64_t> old = std::exchange(slots_, std::vector<uint64_t>(slots, 0));
    for (uint64_t id : old) {
      if (id == 0) continue;
      size_t i = id_hash(id) & (slots - 1);
      while (slots_[i] != 0) i = (i + 1) & (slots - 1);
      slots_[i] = id;
    }
  }

  std::vector<uint64_t> slots_;
  size_t size_ = 0;
  bool has_zero_ = false;
};

}  // namespace velmic
