// A table of open addressing from unsigned keys to values, the one table
// that a store's pages (page_table.h) and the read pacing's entries of
// each key (request/entries_by_key.h) are found through.
//
// A key's search starts at its home and goes on place by place (linear
// probing), wrapping at the end, until it meets the key or an empty place.
// The home is a Fibonacci hash of the key (a multiply, whose top 32 bits
// spread keys that share their low bits), mapped onto the places by a
// second multiply, so that the capacity need not be a power of two. One
// key value, kNoKey, marks an empty place and is never a key. Keys are
// never removed, so no search looks past an empty place.
//
// The table is at most kMaxEighthsFull eighths full, so that every search
// ends at an empty place. Growing makes half as many places again, or
// twice as many (kGrowth), or at once room for as many keys as asked;
// every key moves. Growth by half keeps the table at least 2/3 as full as
// it may be, for a table whose room counts; doubling moves each key half
// as often, for a small one.
//
// A caller that adds several keys at once can search for each, grow once
// if they would make the table too full, search again and add each key at
// the place found, searching on from there (PlaceFrom) if a key added
// since has taken it. Places hold until the table grows.
//
// Every place holds a Value, made by its default constructor, empty places
// too, and an added key's value starts as that one. So growing makes all
// the new places before it changes anything, then moves the values into
// them: only the allocation and the making of the values can fail, and
// then the table is as it was (strong guarantee).

#ifndef MODBUS_SERVER_STORE_OPEN_ADDRESS_TABLE_H_
#define MODBUS_SERVER_STORE_OPEN_ADDRESS_TABLE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "util/contract.h"

namespace modbus_server {

enum class TableGrowth { kByHalf, kDoubling };

template <typename Key, typename Value, Key kNoKey, unsigned kMaxEighthsFull,
          size_t kMinCapacity, TableGrowth kGrowth>
class OpenAddressTable {
  static_assert(std::is_unsigned_v<Key> &&
                (sizeof(Key) == 4 || sizeof(Key) == 8));
  // At most 7/8: a table that could fill up would have searches that never
  // end.
  static_assert(kMaxEighthsFull >= 1 && kMaxEighthsFull <= 7);
  static_assert(kMinCapacity >= 2);
  // Growing moves every value; a move that throws would leave the table
  // half moved.
  static_assert(std::is_nothrow_move_assignable_v<Value>);

 public:
  // A key and its value, or no key and a value as made.
  class Place {
   public:
    bool IsEmpty() const { return key_ == kNoKey; }
    Value value{};

   private:
    friend OpenAddressTable;
    Key key_ = kNoKey;
  };

  OpenAddressTable() = default;
  OpenAddressTable(const OpenAddressTable&) = delete;
  OpenAddressTable& operator=(const OpenAddressTable&) = delete;

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  static constexpr size_t PlaceBytes() { return sizeof(Place); }

  // The value of key, or nullptr.
  const Value* Find(Key key) const {
    if (size_ == 0) return nullptr;
    const Place& place = places_[IndexOf(key)];
    return place.IsEmpty() ? nullptr : &place.value;
  }
  Value* Find(Key key) {
    return const_cast<Value*>(std::as_const(*this).Find(key));
  }

  // The value of key, added if it has none. Adding may grow the table and
  // so move every value: pointers and references from earlier calls go
  // stale. Strong guarantee.
  // REQUIRES: key != kNoKey.
  Value& FindOrAdd(Key key) {
    if (capacity_ != 0) {
      Place& place = places_[IndexOf(key)];
      if (!place.IsEmpty()) return place.value;
      if (HasRoomFor(1)) return Add(place, key);
    }
    Grow(size_ + 1);
    return Add(places_[IndexOf(key)], key);
  }

  // The place of key, or the empty place where it would go.
  // REQUIRES: capacity() > 0.
  Place& PlaceOf(Key key) {
    return *SearchFrom(places_.get() + HomeIn(key, capacity_), key);
  }
  // The same, searching from `from` on: a place that a search for key has
  // passed or ended at since the table last grew.
  Place& PlaceFrom(Place& from, Key key) { return *SearchFrom(&from, key); }

  // Whether `more` keys can be added without growing.
  bool HasRoomFor(size_t more) const {
    return !TooFull(size_ + more, capacity_);
  }
  // Adds key at the empty place where its search ended; returns its value,
  // as the place made it.
  // REQUIRES: place.IsEmpty(), found by a search for key; HasRoomFor(1);
  // key != kNoKey.
  Value& Add(Place& place, Key key) {
    MODBUS_SERVER_REQUIRE(key != kNoKey && place.IsEmpty() && HasRoomFor(1));
    place.key_ = key;
    ++size_;
    return place.value;
  }
  // Grows the table to hold `keys` keys, and by half or double at least;
  // every place moves. Strong guarantee. Never inlined: a table grows
  // seldom, and inlined into PageTable::MakePages it made a 2048-word
  // write onto new pages some 10 % slower (module_bench side by side,
  // December 2026), with no more instructions run.
  [[gnu::noinline]] void Grow(size_t keys) {
    const size_t grown = kGrowth == TableGrowth::kByHalf
                             ? capacity_ + capacity_ / 2
                             : 2 * capacity_;
    const size_t capacity =
        std::max({kMinCapacity, grown,
                  (8 * keys + kMaxEighthsFull - 1) / kMaxEighthsFull});
    auto bigger = std::make_unique<Place[]>(capacity);
    for (size_t i = 0; i < capacity_; ++i) {
      Place& old = places_[i];
      if (old.IsEmpty()) continue;
      size_t at = HomeIn(old.key_, capacity);
      while (!bigger[at].IsEmpty()) {
        if (++at == capacity) at = 0;
      }
      bigger[at].key_ = old.key_;
      bigger[at].value = std::move(old.value);
    }
    places_ = std::move(bigger);
    capacity_ = capacity;
  }

  // Where the search for key starts in a table of that many places.
  static size_t HomeIn(Key key, size_t capacity) {
    uint32_t hash;
    if constexpr (sizeof(Key) == 4) {
      hash = key * 0x9E3779B1u;
    } else {
      hash = static_cast<uint32_t>((key * uint64_t{0x9E3779B97F4A7C15}) >> 32);
    }
    return static_cast<size_t>((uint64_t{hash} * capacity) >> 32);
  }

 private:
  static bool TooFull(size_t keys, size_t capacity) {
    return 8 * keys > kMaxEighthsFull * capacity;
  }
  // The two searches for the place of key, or for the empty place where it
  // would go: by index from key's home, for the calls of one key (Find,
  // FindOrAdd), and by pointer from any place, for the keys of a run
  // (PlaceOf, PlaceFrom). Each is the one that GCC 12 makes the fewer
  // instructions of there: walking a pointer costs Find 2 instructions and
  // a first read's FindOrAdd 4 more; walking an index costs MakePages 3
  // more a page, where it has to read the place again to tell a key found
  // from an empty place (callgrind, December 2026).
  size_t IndexOf(Key key) const {
    MODBUS_SERVER_REQUIRE(size_ < capacity_);
    size_t at = HomeIn(key, capacity_);
    while (places_[at].key_ != key && !places_[at].IsEmpty()) {
      if (++at == capacity_) at = 0;
    }
    return at;
  }
  Place* SearchFrom(Place* at, Key key) const {
    Place* const begin = places_.get();
    Place* const end = begin + capacity_;
    MODBUS_SERVER_REQUIRE(size_ < capacity_ && at >= begin && at < end);
    while (at->key_ != key && !at->IsEmpty()) {
      if (++at == end) at = begin;
    }
    return at;
  }

  std::unique_ptr<Place[]> places_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

}  // namespace modbus_server

#endif  // MODBUS_SERVER_STORE_OPEN_ADDRESS_TABLE_H_
