// The pacing entries of each key, in a table of open addressing: a key's
// place is found by a multiply and a shift, and mostly one compare. The
// table is at most half full, so that every search ends at an empty slot.

#ifndef MODBUS_SERVER_REQUEST_ENTRIES_BY_KEY_H_
#define MODBUS_SERVER_REQUEST_ENTRIES_BY_KEY_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "request/host_records.h"

namespace modbus_server {

template <typename Entries>
class EntriesByKey {
  // Growing moves every key's entries; a move that throws would leave the
  // table half moved.
  static_assert(std::is_nothrow_move_assignable_v<Entries>);

 public:
  // The entries of key, or nullptr if it has none.
  Entries* Find(AreaKey key) {
    if (slots_.empty()) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.key == key) return &slot.entries;
    }
  }
  const Entries* Find(AreaKey key) const {
    return const_cast<EntriesByKey*>(this)->Find(key);
  }
  // The entries of key, added empty if it has none. Adding may move the
  // entries of every key, so references from earlier calls go stale.
  // Strong guarantee: on std::bad_alloc the table is unchanged.
  Entries& FindOrAdd(AreaKey key) {
    if (Entries* entries = Find(key)) return *entries;
    if (2 * (used_ + 1) > slots_.size()) Grow();
    ++used_;
    return Place(slots_, shift_, key).entries;
  }

 private:
  struct Slot {
    AreaKey key = 0;
    bool used = false;
    Entries entries;
  };
  static constexpr size_t kFirstSlots = 16;

  static size_t HomeIn(AreaKey key, unsigned shift) {
    return static_cast<size_t>((key * uint64_t{0x9E3779B97F4A7C15}) >> shift);
  }
  size_t Home(AreaKey key) const { return HomeIn(key, shift_); }
  // The first empty slot from key's home, marked as key's.
  static Slot& Place(std::vector<Slot>& slots, unsigned shift, AreaKey key) {
    size_t i = HomeIn(key, shift);
    while (slots[i].used) i = (i + 1) & (slots.size() - 1);
    slots[i].key = key;
    slots[i].used = true;
    return slots[i];
  }
  // Doubles the slots; only the allocation can fail, before any change.
  void Grow() {
    const size_t size = slots_.empty() ? kFirstSlots : 2 * slots_.size();
    const auto shift = static_cast<unsigned>(64 - std::countr_zero(size));
    std::vector<Slot> bigger(size);
    for (Slot& slot : slots_) {
      if (slot.used) {
        Place(bigger, shift, slot.key).entries = std::move(slot.entries);
      }
    }
    slots_.swap(bigger);
    shift_ = shift;
    mask_ = size - 1;
  }

  std::vector<Slot> slots_;  // a power of two of them, or none
  size_t mask_ = 0;          // the number of slots less one
  unsigned shift_ = 64;
  size_t used_ = 0;
};

}  // namespace modbus_server

#endif  // MODBUS_SERVER_REQUEST_ENTRIES_BY_KEY_H_
