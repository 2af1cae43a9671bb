/*
 * Checks how word storage is reached through three layers: a table of declared areas built from
 * device rows, a registry that creates a store only for a key whose area is in that table, and the
 * store itself, which keeps words in pages of 256. The table has to be built before the registry
 * can create anything, while finding, reading and erasing need only the key. Writes make pages and
 * reads do not, so an address without a page reads as zero. Refused calls are checked for what
 * they leave alone as well as for their result.
 */
#include "store/area_stores.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/records/record_access.h"
#include "request/device_table.h"
#include "util/contract.h"

namespace modbus_server {
namespace {

std::vector<uint8_t> WordBytes(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes(2 * words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    records::SetWordAt(bytes.data(), i, words[i]);
  }
  return bytes;
}

// The buffer starts as 0xEE, so a word the read failed to fill shows as 0xEEEE and cannot pass for
// a zero.
std::vector<uint16_t> Read(const AreaStore& store, uint64_t address,
                           uint64_t count) {
  std::vector<uint8_t> bytes(2 * count, 0xEE);
  EXPECT_TRUE(store.ReadWords(address, count, bytes.data()));
  std::vector<uint16_t> words(count);
  for (size_t i = 0; i < count; ++i)
    words[i] = records::WordAt(bytes.data(), i);
  return words;
}

// The other fields are zero. typeCode must fit the field with its terminator, since strcpy checks
// no length.
KALVORA_DeviceTypeRecord RowWithTypeCode(const char* typeCode) {
  KALVORA_DeviceTypeRecord row{};
  std::strcpy(row.typeCode, typeCode);
  return row;
}

TEST(DeclaredAreaTable, BuildsOneKeyPerRowAreaInRowOrder) {
  DeclaredAreaTable table;
  BuildDeclaredAreaTable(table, DeviceTable);
  EXPECT_EQ(table.keys(), (std::vector<AreaKey>{1, 2, 4, 3}));
  // Building again from the same rows adds no duplicates and keeps the order.
  BuildDeclaredAreaTable(table, DeviceTable);
  EXPECT_EQ(table.keys(), (std::vector<AreaKey>{1, 2, 4, 3}));
  // An empty list of rows does not clear the table; the four keys stay.
  BuildDeclaredAreaTable(table, {});
  EXPECT_EQ(table.keys().size(), 4u);
}

TEST(DeclaredAreaTable, MergesRowsOfOneAreaAndKeepsNoAreaRows) {
  // "11" and " 11" both give area 3, so leading space does not matter, and "0" and "x" both give
  // NoArea. Four rows therefore leave two keys.
  const KALVORA_DeviceTypeRecord rows[] = {
      RowWithTypeCode("11"), RowWithTypeCode(" 11"), RowWithTypeCode("0"),
      RowWithTypeCode("x")};
  DeclaredAreaTable table;
  BuildDeclaredAreaTable(table, rows);
  EXPECT_EQ(table.keys(), (std::vector<AreaKey>{3, NoArea}));

  // A declared NoArea lets keys of that area get stores, whatever the unit.
  AreaStoreRegistry registry;
  EXPECT_NE(registry.CreateAreaStore(0x2FFFF, table), nullptr);
  EXPECT_EQ(registry.CreateAreaStore(0x20001, table), nullptr);
}

TEST(AreaStoreRegistry, CreatesNothingBeforeTheTableIsBuilt) {
  DeclaredAreaTable table;
  AreaStoreRegistry registry;
  EXPECT_EQ(registry.CreateAreaStore(0x10003, table), nullptr);
  EXPECT_EQ(registry.FindAreaStore(0x10003), nullptr);
  uint8_t destination[2] = {0xAA, 0xAA};
  EXPECT_FALSE(registry.ReadAreaWords(0x10003, 0, 1, destination));
  // A refused read leaves the caller's buffer untouched.
  EXPECT_EQ(destination[0], 0xAA);
}

TEST(AreaStoreRegistry, ComparesOnlyTheAreaWithTheTableButAllBitsInLookups) {
  DeclaredAreaTable table;
  BuildDeclaredAreaTable(table, DeviceTable);
  AreaStoreRegistry registry;
  // The area is the low 16 bits of the key: 0x50003 passes because area 3 is declared, whatever
  // stands above it.
  const AreaStore* created = registry.CreateAreaStore(0x50003, table);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(registry.FindAreaStore(0x50003), created);
  EXPECT_EQ(registry.FindAreaStore(0x60003), nullptr);
  uint8_t destination[2];
  EXPECT_FALSE(registry.ReadAreaWords(0x60003, 0, 1, destination));
  // The store has no pages yet, but it exists, and that is enough for the read to succeed.
  EXPECT_TRUE(registry.ReadAreaWords(0x50003, 0, 1, destination));
}

TEST(AreaStoreRegistry, CreatingASecondStoreForAKeyBreaksItsContract) {
  // Without contract checks the second creation would not end the process, and EXPECT_DEATH would
  // fail.
  if (!kContractsChecked) GTEST_SKIP() << "this build checks no contracts";
  DeclaredAreaTable table;
  BuildDeclaredAreaTable(table, DeviceTable);
  AreaStoreRegistry registry;
  ASSERT_NE(registry.CreateAreaStore(0x50003, table), nullptr);
  EXPECT_DEATH(registry.CreateAreaStore(0x50003, table),
               "contract failed: REQUIRES FindAreaStore");
}

TEST(AreaStoreRegistry, EraseRemovesOnlyThatKey) {
  DeclaredAreaTable table;
  BuildDeclaredAreaTable(table, DeviceTable);
  AreaStoreRegistry registry;
  const auto word = WordBytes({7});
  // The two keys that stay each share one half with the erased 0x10001: 0x20001 has its area,
  // 0x10003 its upper bits. An erase that compared only half the key would remove one of them.
  // Areas 1 and 3 are both declared, so the created pointers are not null.
  for (AreaKey key : {0x10001u, 0x20001u, 0x10003u}) {
    registry.CreateAreaStore(key, table)->WriteWords(0, word.data(), 1);
  }
  EXPECT_TRUE(registry.EraseAreaStore(0x10001));
  EXPECT_EQ(registry.FindAreaStore(0x10001), nullptr);
  uint8_t destination[2];
  EXPECT_FALSE(registry.ReadAreaWords(0x10001, 0, 1, destination));
  for (AreaKey key : {0x20001u, 0x10003u}) {
    ASSERT_TRUE(registry.ReadAreaWords(key, 0, 1, destination));
    EXPECT_EQ(destination[0], 7);
  }
  EXPECT_TRUE(registry.EraseAreaStore(0x70004)) << "no store is not a failure";
  EXPECT_EQ(registry.StoreCount(), 2u);
}

TEST(AreaStore, WriteAcrossAPageEdgeLandsInBothPages) {
  AreaStore store;
  const auto words = WordBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_TRUE(store.WriteWords(250, words.data(), 10));
  ASSERT_EQ(store.PageCount(), 2u);
  // Addresses 250 to 255 take the first six words in page 0; the other four start page 1 at word
  // 0.
  EXPECT_EQ(store.FindPage(0)->words[250], 1);
  EXPECT_EQ(store.FindPage(0)->words[255], 6);
  EXPECT_EQ(store.FindPage(1)->words[0], 7);
  EXPECT_EQ(store.FindPage(1)->words[3], 10);

  const std::vector<uint16_t> all = Read(store, 0, 300);
  for (size_t a = 0; a < 300; ++a) {
    const uint16_t want = (a >= 250 && a < 260) ? a - 249 : 0;
    EXPECT_EQ(all[a], want) << "address " << a;
  }
}

TEST(AreaStore, OverwriteKeepsTheNeighbouringWords) {
  AreaStore store;
  const auto first = WordBytes(std::vector<uint16_t>(600, 0x1111));
  const auto second = WordBytes({0xA, 0xB});
  ASSERT_TRUE(store.WriteWords(0, first.data(), 600));
  // Addresses 255 and 256 are the last word of page 0 and the first of page 1, so the neighbours
  // checked below lie in different pages.
  ASSERT_TRUE(store.WriteWords(255, second.data(), 2));
  EXPECT_EQ(Read(store, 254, 4),
            (std::vector<uint16_t>{0x1111, 0xA, 0xB, 0x1111}));
  EXPECT_EQ(store.PageCount(), 3u);
}

// New pages between, before and behind pages that exist: the old pages
// keep their words, the new ones hold the write and zeros around it.
TEST(AreaStore, WriteFillsTheGapsAroundExistingPages) {
  AreaStore store;
  // The pages come out of order, and each holds one marked word at offset 200: 0x109, 0x102 and
  // 0x105.
  for (uint64_t page : {9u, 2u, 5u}) {
    const auto word = WordBytes({uint16_t(0x100 + page)});
    ASSERT_TRUE(store.WriteWords(page * 256 + 200, word.data(), 1));
  }
  const auto run = WordBytes(std::vector<uint16_t>(4 * 256, 0x7777));
  // The run covers addresses 356 to 1379 and ends at offset 100 of page 5. It overwrites the mark
  // of page 2 at 712 but stops short of the one in page 5 at 1480, which must survive.
  ASSERT_TRUE(store.WriteWords(1 * 256 + 100, run.data(), 4 * 256));
  EXPECT_EQ(store.PageCount(), 6u);  // 1 to 5 and 9
  const std::vector<uint16_t> all = Read(store, 0, 10 * 256);
  for (uint64_t a = 0; a < all.size(); ++a) {
    uint16_t want = 0;
    if (a == 9 * 256 + 200) want = 0x109;
    if (a == 5 * 256 + 200) want = 0x105;
    if (a >= 356 && a < 356 + 1024) want = 0x7777;
    ASSERT_EQ(all[a], want) << "address " << a;
  }
  for (uint64_t page = 0; page < 10; ++page) {
    EXPECT_EQ(store.FindPage(page) != nullptr,
              (page >= 1 && page <= 5) || page == 9)
        << "page " << page;
  }
}

TEST(AreaStore, ReadOfMissingPagesGivesZerosAndAllocatesNothing) {
  AreaStore store;
  const auto word = WordBytes({0xBEEF});
  ASSERT_TRUE(store.WriteWords(2 * 256, word.data(), 1));
  // Address 1000 lies in page 3, which does not exist, while page 2 does.
  EXPECT_EQ(Read(store, 1000, 5), std::vector<uint16_t>(5, 0));
  EXPECT_EQ(Read(store, 0, 2048)[512], 0xBEEF);
  EXPECT_EQ(store.PageCount(), 1u);
}

TEST(AreaStore, RefusesRangesEndingBeyondTheBoundWhole) {
  struct Case {
    uint64_t address, count;
    bool inBound;
  };
  // A range may end at 4294967295 at most: 4294967290 + 5 just fits and + 6 does not. An empty
  // range at 4294967295 is still in bound, but a single word there is not.
  for (const Case& c : {Case{4294967290u, 5, true}, Case{4294967290u, 6, false},
                        Case{4294967295u, 1, false}, Case{4294967295u, 0, true},
                        Case{0xFFFFFFFFFFFFFFF0u, 8, false},
                        // The end would wrap past 2^64 to 1.
                        Case{0xFFFFFFFFFFFFFFFFu, 2, false}}) {
    SCOPED_TRACE(testing::Message() << c.address << " + " << c.count);
    AreaStore store;
    const std::vector<uint8_t> words(2 * c.count, 0x5A);
    // Writing zero words returns false even in bound, whereas reading zero words returns true.
    EXPECT_EQ(store.WriteWords(c.address, words.data(), c.count),
              c.inBound && c.count != 0);
    if (!c.inBound) {
      EXPECT_EQ(store.PageCount(), 0u);
    }

    std::vector<uint8_t> destination(2 * c.count, 0xEE);
    EXPECT_EQ(store.ReadWords(c.address, c.count, destination.data()),
              c.inBound);
    if (!c.inBound) {
      EXPECT_EQ(destination, std::vector<uint8_t>(2 * c.count, 0xEE));
    }
  }
  AreaStore store;
  uint8_t untouched = 0xEE;
  // One byte is enough as the destination, because the count is refused before anything is copied.
  EXPECT_FALSE(store.ReadWords(0, 4294967296u, &untouched));
}

TEST(AreaStore, TheLastAcceptedWordsSitAtTheTopOfTheAddressSpace) {
  AreaStore store;
  const auto words = WordBytes({1, 2, 3, 4, 5});
  ASSERT_TRUE(store.WriteWords(4294967290u, words.data(), 5));
  EXPECT_EQ(Read(store, 4294967290u, 5),
            (std::vector<uint16_t>{1, 2, 3, 4, 5}));
  // The shift divides by the 256 words of a page, giving page 16777215.
  ASSERT_NE(store.FindPage(4294967290u >> 8), nullptr);
}

TEST(AreaStore, CountZeroWritesNothingAndReadsNothing) {
  AreaStore store;
  const auto word = WordBytes({1});
  EXPECT_FALSE(store.WriteWords(10, word.data(), 0));
  EXPECT_EQ(store.PageCount(), 0u);
  uint8_t destination[2] = {0xEE, 0xEE};
  EXPECT_TRUE(store.ReadWords(10, 0, destination));
  EXPECT_EQ(destination[0], 0xEE);
}

TEST(AreaStore, KeepsTheHostsBytesUnswapped) {
  AreaStore store;
  // The two bytes of each word differ, so a swap on the way in or out would show, unless both
  // swapped; the raw bytes must come back as given.
  const uint8_t bytes[] = {0x34, 0x12, 0x00, 0xFF};
  ASSERT_TRUE(store.WriteWords(7, bytes, 2));
  uint8_t back[4];
  ASSERT_TRUE(store.ReadWords(7, 2, back));
  EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
}

}  // namespace
}  // namespace modbus_server
