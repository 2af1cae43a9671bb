// OpenAddressTable on its own, where the suites of its users do not reach:
// how full it gets, at each user's limit, which is what the bytes a page
// of a store rest on; that a growth asked for a number of keys takes them
// all without growing again, as PageTable::MakePages needs; and the search
// that several additions share there, with keys of one home searched for
// before any of them is added. Keys that share a home or differ in their
// high bits, values moved by growth and a growth that throws are in
// EntriesByKey's suite; a page table against a model in PageTable's.

#include "store/open_address_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace modbus_server {
namespace {

// As PageTable and EntriesByKey have them.
using Pages = OpenAddressTable<uint32_t, uint32_t, ~uint32_t{0}, 7, 4,
                               TableGrowth::kByHalf>;
using Keys = OpenAddressTable<uint64_t, uint32_t, ~uint64_t{0}, 4, 16,
                              TableGrowth::kDoubling>;

// Keys from `from` on whose home is `home` in a table of `capacity`.
template <typename Table>
std::vector<uint32_t> KeysWithHome(size_t home, size_t capacity, size_t n,
                                   uint32_t from) {
  std::vector<uint32_t> keys;
  for (uint32_t key = from; keys.size() < n; ++key) {
    if (Table::HomeIn(key, capacity) == home) keys.push_back(key);
  }
  return keys;
}

// Keys added one by one: never more than eighths/8 of the places taken
// (so never all of them), and a growth only for a key that would make the
// table fuller, by half or double, so that it is more than eighths/12 or
// eighths/16 full after.
template <typename Table>
void ExpectFullness(unsigned eighths, size_t minCapacity, TableGrowth growth) {
  const bool byHalf = growth == TableGrowth::kByHalf;
  Table table;
  size_t growths = 0;
  for (uint32_t key = 0; key < 20000; ++key) {
    const size_t before = table.capacity();
    table.FindOrAdd(key * 16) = key;  // pages 16 apart, as the benchmarks
    const size_t size = table.size();
    const size_t capacity = table.capacity();
    ASSERT_LE(8 * size, eighths * capacity) << size << " keys";
    if (capacity == before) continue;
    ++growths;
    if (before == 0) {
      ASSERT_EQ(capacity, minCapacity);
    } else {
      ASSERT_GT(8 * size, eighths * before) << size << " keys: grew early";
      ASSERT_EQ(capacity, byHalf ? before + before / 2 : 2 * before)
          << size << " keys";
      ASSERT_GT((byHalf ? 12 : 16) * size, eighths * capacity)
          << size << " keys";
    }
  }
  EXPECT_GE(growths, 10u);
  for (uint32_t key = 0; key < 20000; ++key) {
    const uint32_t* value = table.Find(key * 16);
    ASSERT_NE(value, nullptr) << "key " << key * 16;
    ASSERT_EQ(*value, key);
    ASSERT_EQ(table.Find(key * 16 + 1), nullptr);
  }
}

TEST(OpenAddressTable, StaysWithinItsFullness) {
  ExpectFullness<Pages>(7, 4, TableGrowth::kByHalf);
  ExpectFullness<Keys>(4, 16, TableGrowth::kDoubling);
}

// A growth asked for n keys: the n - size() keys still to come are added
// without another growth, however many that is.
TEST(OpenAddressTable, AGrowthHoldsTheKeysAskedFor) {
  for (size_t held : {0, 1, 3, 7, 50, 1000}) {
    for (size_t more = 1; more <= 700; more += more < 20 ? 1 : 37) {
      SCOPED_TRACE(::testing::Message()
                   << held << " keys, " << more << " more");
      Pages table;
      uint32_t key = 0;
      for (; key < held; ++key) table.FindOrAdd(key) = key;
      if (!table.HasRoomFor(more)) table.Grow(held + more);
      const size_t capacity = table.capacity();
      ASSERT_TRUE(table.HasRoomFor(more));
      for (; key < held + more; ++key) {
        Pages::Place& place = table.PlaceOf(key);
        ASSERT_TRUE(place.IsEmpty());
        table.Add(place, key) = key;
      }
      ASSERT_EQ(table.capacity(), capacity);
      for (key = 0; key < held + more; ++key) {
        ASSERT_NE(table.Find(key), nullptr) << "key " << key;
        ASSERT_EQ(*table.Find(key), key);
      }
    }
  }
}

// Keys of one home, the last place, all searched for before any is added,
// as MakePages does for the pages of a run: each search ends at that
// place. Each key then goes where the search goes on from there: past the
// keys added before it, around the end of the table and past a key that
// was there before.
TEST(OpenAddressTable, KeysSearchedForTogetherAreAddedApart) {
  Pages table;
  table.Grow(1000);
  const size_t capacity = table.capacity();
  const uint32_t old = KeysWithHome<Pages>(0, capacity, 1, 0)[0];
  table.FindOrAdd(old) = 1;
  const std::vector<uint32_t> keys =
      KeysWithHome<Pages>(capacity - 1, capacity, 9, 0);
  ASSERT_TRUE(table.HasRoomFor(keys.size()));
  std::vector<Pages::Place*> places;
  for (uint32_t key : keys) places.push_back(&table.PlaceOf(key));
  for (Pages::Place* place : places) {
    ASSERT_EQ(place, places[0]);
    ASSERT_TRUE(place->IsEmpty());
  }
  std::vector<const Pages::Place*> added;
  for (size_t i = 0; i < keys.size(); ++i) {
    Pages::Place& place = table.PlaceFrom(*places[i], keys[i]);
    ASSERT_TRUE(place.IsEmpty()) << "key " << keys[i];
    table.Add(place, keys[i]) = 100 + static_cast<uint32_t>(i);
    added.push_back(&place);
  }
  ASSERT_EQ(table.capacity(), capacity);
  EXPECT_EQ(*table.Find(old), 1u);
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_NE(table.Find(keys[i]), nullptr) << "key " << keys[i];
    EXPECT_EQ(*table.Find(keys[i]), 100 + i);
    EXPECT_EQ(&table.PlaceOf(keys[i]), added[i]);
  }
  // The chain wrapped to the first place, the old key's, and went past it.
  EXPECT_LT(&table.PlaceOf(old), added[1]);
  EXPECT_LT(added[1], added[0]);
  // A key of that home that was not added: its search passes them all.
  const uint32_t absent =
      KeysWithHome<Pages>(capacity - 1, capacity, 1, keys.back() + 1)[0];
  EXPECT_EQ(table.Find(absent), nullptr);
  EXPECT_TRUE(table.PlaceOf(absent).IsEmpty());
}

}  // namespace
}  // namespace modbus_server
