// EntriesByKey on its own: keys found, added once, kept apart when they
// share a home slot or differ only in their high bits, their entries moved
// intact through every growth of the table, and the table unchanged when a
// growth throws.

#include "request/entries_by_key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace modbus_server {
namespace {

// Entries that can only move. The value's address shows that growth moved
// the entries of a key rather than making new ones.
struct Payload {
  std::unique_ptr<uint32_t> value;
};
using Table = EntriesByKey<Payload>;

uint32_t ValueOf(AreaKey key) { return key ^ 0x5A5A5A5Au; }

// A table with the keys it was given, and where each key's value lives.
class TrackedTable {
 public:
  void Add(AreaKey key) {
    Payload& entries = table_.FindOrAdd(key);
    ASSERT_EQ(entries.value, nullptr) << "a new key starts empty";
    entries.value = std::make_unique<uint32_t>(ValueOf(key));
    values_[key] = entries.value.get();
  }
  // Every key added finds its own value, where it was put.
  void ExpectAll() const {
    for (const auto& [key, value] : values_) {
      const Payload* entries = table_.Find(key);
      ASSERT_NE(entries, nullptr) << std::hex << "key " << key;
      ASSERT_EQ(entries->value.get(), value) << std::hex << "key " << key;
      ASSERT_EQ(*value, ValueOf(key));
    }
  }
  void ExpectAbsent(AreaKey key) const {
    EXPECT_EQ(table_.Find(key), nullptr) << std::hex << "key " << key;
  }

  Table& table() { return table_; }

 private:
  Table table_;
  std::map<AreaKey, const uint32_t*> values_;
};

TEST(EntriesByKey, AnEmptyTableFindsNothing) {
  Table table;
  const Table& view = table;
  for (AreaKey key : {0u, 1u, 0x10003u, 0xFFFFFFFFu}) {
    EXPECT_EQ(table.Find(key), nullptr);
    EXPECT_EQ(view.Find(key), nullptr);
  }
}

TEST(EntriesByKey, FindOrAddAddsAKeyOnceAndThenFindsIt) {
  Table table;
  Payload& added = table.FindOrAdd(0x10003);
  EXPECT_EQ(added.value, nullptr);
  added.value = std::make_unique<uint32_t>(7);
  EXPECT_EQ(&table.FindOrAdd(0x10003), &added);
  EXPECT_EQ(table.Find(0x10003), &added);
  EXPECT_EQ(static_cast<const Table&>(table).Find(0x10003), &added);
  EXPECT_EQ(*added.value, 7u);

  EXPECT_EQ(table.Find(0x10004), nullptr);
  Payload& other = table.FindOrAdd(0x10004);
  EXPECT_NE(&other, table.Find(0x10003));
  EXPECT_EQ(other.value, nullptr);
  EXPECT_EQ(*table.Find(0x10003)->value, 7u);
}

// The slot of key in the first table, of 16 slots: the table places a key
// at the top bits of key * 0x9E3779B97F4A7C15. Should that ever change,
// the keys the tests pick stop sharing a home and the tests weaken, but
// stay true.
uint64_t HomeInFirstTable(AreaKey key) {
  return (key * uint64_t{0x9E3779B97F4A7C15}) >> 60;
}

// Keys of one area whose home is that slot of the first table.
std::vector<AreaKey> KeysWithHome(uint64_t slot, uint16_t area, size_t n) {
  std::vector<AreaKey> keys;
  for (uint32_t unit = 0; unit <= 0xFFFF && keys.size() < n; ++unit) {
    const AreaKey key = MakeAreaKey(static_cast<uint16_t>(unit), area);
    if (HomeInFirstTable(key) == slot) keys.push_back(key);
  }
  return keys;
}

// Keys of one home, added one by one: the first eight make a chain that
// wraps from the last slot to the first, in a table still half empty, so
// that a search for an absent key of that home ends; the later ones come
// after the table has grown.
TEST(EntriesByKey, KeysSharingAHomeSlotStayApart) {
  const std::vector<AreaKey> keys = KeysWithHome(15, 3, 12);
  TrackedTable filled;
  for (size_t n = 0; n < keys.size(); ++n) {
    SCOPED_TRACE(::testing::Message() << n << " keys");
    filled.Add(keys[n]);
    filled.ExpectAll();
    for (size_t absent = n + 1; absent < keys.size(); ++absent) {
      filled.ExpectAbsent(keys[absent]);
    }
    filled.ExpectAbsent(MakeAreaKey(0, 4));
  }
}

// For each unit bit, two keys that differ only in it: one added, one
// absent, and keys of other homes in the slots from the absent one's home
// to the added one's, so that the search for the absent key passes the
// added one and only the whole key tells them apart. Then every flip and
// the extremes in one table.
TEST(EntriesByKey, KeysDifferingOnlyInHighBitsStayApart) {
  const AreaKey base = MakeAreaKey(0x1234, 3);
  for (unsigned bit = 16; bit < 32; ++bit) {
    SCOPED_TRACE(::testing::Message() << "bit " << bit);
    AreaKey added = base;
    AreaKey absent = base ^ 1u << bit;
    if ((HomeInFirstTable(added) - HomeInFirstTable(absent)) % 16 > 7) {
      std::swap(added, absent);
    }
    TrackedTable filled;
    for (uint64_t slot = HomeInFirstTable(absent);
         slot != HomeInFirstTable(added); slot = (slot + 1) % 16) {
      filled.Add(KeysWithHome(slot, 4, 1).at(0));
    }
    filled.Add(added);
    filled.ExpectAll();
    filled.ExpectAbsent(absent);
    filled.Add(absent);
    filled.ExpectAll();
  }

  std::vector<AreaKey> keys = {base, 0, 0x80000000u, 0xFFFF0003u, 0xFFFFFFFFu};
  for (unsigned bit = 16; bit < 32; ++bit) keys.push_back(base ^ 1u << bit);
  TrackedTable filled;
  for (size_t i = 0; i < keys.size(); i += 2) filled.Add(keys[i]);
  filled.ExpectAll();
  for (size_t i = 1; i < keys.size(); i += 2) filled.ExpectAbsent(keys[i]);
  for (size_t i = 1; i < keys.size(); i += 2) filled.Add(keys[i]);
  filled.ExpectAll();
}

// Every unit and area a request can name: the table grows many times,
// and around each doubling every key must still hold its own entries.
TEST(EntriesByKey, GrowthMovesEveryKeysEntries) {
  std::vector<AreaKey> keys;
  for (uint16_t area : {1, 2, 3, 4, 0xFFFF}) {
    for (uint32_t unit = 0; unit < 256; ++unit) {
      keys.push_back(MakeAreaKey(static_cast<uint16_t>(unit), area));
    }
  }
  TrackedTable filled;
  for (size_t n = 1; n <= keys.size(); ++n) {
    filled.Add(keys[n - 1]);
    if ((n & (n - 1)) == 0 || ((n - 1) & (n - 2)) == 0 || n == keys.size()) {
      SCOPED_TRACE(::testing::Message() << n << " keys");
      filled.ExpectAll();
      if (n < keys.size()) filled.ExpectAbsent(keys[n]);
      if (HasFatalFailure()) return;
    }
  }
  for (AreaKey key : keys) {
    EXPECT_EQ(*filled.table().FindOrAdd(key).value, ValueOf(key));
  }
}

// Entries whose making can be told to throw, as the allocation of a
// growing table does: the table makes all its new entries before it
// changes anything.
struct Fragile {
  // Entries made before the next one throws; negative: none throws.
  static inline int madeBeforeFailure = -1;
  Fragile() {
    if (madeBeforeFailure == 0) throw std::bad_alloc();
    if (madeBeforeFailure > 0) --madeBeforeFailure;
  }
  std::unique_ptr<uint32_t> value;
};

class FragileGuard {
 public:
  explicit FragileGuard(int made) { Fragile::madeBeforeFailure = made; }
  ~FragileGuard() { Fragile::madeBeforeFailure = -1; }
};

// Keys added one by one, each first with its entries failing to be made at
// once, after one, and after 13: wherever the table has to grow, the throw
// leaves every key with its own entries, the new key absent, and the keys
// that are there still found without any room.
TEST(EntriesByKey, AGrowthThatThrowsLeavesTheTableAsItWas) {
  EntriesByKey<Fragile> table;
  std::map<AreaKey, const uint32_t*> values;
  auto expectUnchanged = [&](AreaKey absent) {
    EXPECT_EQ(table.Find(absent), nullptr);
    for (const auto& [key, value] : values) {
      const Fragile* entries = table.Find(key);
      ASSERT_NE(entries, nullptr) << "key " << key;
      ASSERT_EQ(entries->value.get(), value) << "key " << key;
    }
  };
  size_t growths = 0;
  for (AreaKey key = 1; key <= 200; ++key) {
    SCOPED_TRACE(::testing::Message() << "key " << key);
    bool added = false;
    for (int made : {0, 1, 13}) {
      FragileGuard failing(made);
      try {
        table.FindOrAdd(key);
        added = true;
        break;
      } catch (const std::bad_alloc&) {
        if (made == 0) ++growths;
      }
      expectUnchanged(key);
      for (const auto& [old, value] : values) {
        EXPECT_EQ(table.FindOrAdd(old).value.get(), value) << "key " << old;
      }
      if (HasFatalFailure()) return;
    }
    Fragile& entries = added ? *table.Find(key) : table.FindOrAdd(key);
    EXPECT_EQ(entries.value, nullptr);
    entries.value = std::make_unique<uint32_t>(ValueOf(key));
    values[key] = entries.value.get();
  }
  expectUnchanged(201);
  EXPECT_GE(growths, 4u) << "the table grew, and the test saw it";
}

}  // namespace
}  // namespace modbus_server
