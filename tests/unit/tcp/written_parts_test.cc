// The written parts: ranges that merge, the bound on their number, the
// tables by name and function code, and the changes that a console drains.

#include "host/tcp/written_parts.h"

#include <gtest/gtest.h>

#include <vector>

namespace modbus_server::tcp {
namespace {

using Ranges = std::vector<WordRange>;

TEST(RangeSet, AddsMergeWhatTheyTouch) {
  // Each range is a start and a count. In "over several", {1, 7} covers words 1 to 7, which joins
  // 0, 4 and 8 into {0, 9}. In the last case start plus count is 2^32, which an end held in 32
  // bits would wrap to 0.
  const struct {
    const char* name;
    Ranges added;
    Ranges kept;
  } cases[] = {
      {"one", {{5, 3}}, {{5, 3}}},
      {"count 0 adds nothing", {{5, 0}}, {}},
      {"apart", {{0, 2}, {10, 2}}, {{0, 2}, {10, 2}}},
      {"adjacent after", {{0, 2}, {2, 2}}, {{0, 4}}},
      {"adjacent before", {{2, 2}, {0, 2}}, {{0, 4}}},
      {"overlapping", {{0, 5}, {3, 5}}, {{0, 8}}},
      {"inside", {{0, 10}, {3, 2}}, {{0, 10}}},
      {"over several", {{0, 1}, {4, 1}, {8, 1}, {1, 7}}, {{0, 9}}},
      {"up to the last word", {{65535, 1}, {65534, 1}}, {{65534, 2}}},
      {"at the top of 32 bits", {{0xFFFFFFFF, 1}}, {{0xFFFFFFFF, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A bound of 16 is more than any case adds, so merging here comes from touching alone.
    RangeSet set(16);
    for (const WordRange& range : c.added) set.Add(range.start, range.count);
    EXPECT_EQ(set.Ranges(), c.kept);
  }
}

TEST(RangeSet, PastItsBoundTheClosestRangesMerge) {
  RangeSet set(3);
  set.Add(0, 1);
  set.Add(100, 1);
  set.Add(110, 1);
  set.Add(300, 1);
  // The gaps are 99, 9 and 189 words, so 100 and 110 merge. The result, {100, 11}, also takes in
  // the nine words between them that were never added.
  EXPECT_EQ(set.Ranges(), (Ranges{{0, 1}, {100, 11}, {300, 1}}));
  // Many far-apart writes stay within the bound.
  for (uint32_t i = 0; i < 1000; ++i) set.Add(i * 50 + 1000, 1);
  // Exactly 3: going past the bound merges just enough to get back to it.
  EXPECT_EQ(set.Ranges().size(), 3u);
}

TEST(Tables, NamesAndFunctionCodesMatch) {
  const struct {
    std::string_view name;
    Table table;
    uint8_t readFunction;
    bool bits;
  } cases[] = {
      {"coils", Table::kCoils, 1, true},
      {"discrete-inputs", Table::kDiscreteInputs, 2, true},
      {"input-registers", Table::kInputRegisters, 4, false},
      {"holding-registers", Table::kHoldingRegisters, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TableNamed(c.name), c.table);
    EXPECT_EQ(TableName(c.table), c.name);
    EXPECT_EQ(FunctionOfTable(c.table), c.readFunction);
    EXPECT_EQ(TableOfFunction(c.readFunction), c.table);
    EXPECT_EQ(IsBitTable(c.table), c.bits);
  }
  // Names match whole and with their case.
  EXPECT_EQ(TableNamed("Coils"), std::nullopt);
  EXPECT_EQ(TableNamed(""), std::nullopt);
  const struct {
    uint8_t function;
    std::optional<Table> table;
  } functions[] = {
      {5, Table::kCoils}, {15, Table::kCoils},
      {6, Table::kHoldingRegisters}, {16, Table::kHoldingRegisters},
      {0, std::nullopt}, {7, std::nullopt}, {22, std::nullopt},
      {23, std::nullopt}, {0x83, std::nullopt},
  };
  // Write functions lead to a table too, but not back: FunctionOfTable gives the function that
  // reads it. 22 and 23 have no table here, nor does 0x83, which is function 3 with the exception
  // bit set.
  for (const auto& f : functions) {
    EXPECT_EQ(TableOfFunction(f.function), f.table) << int(f.function);
  }
}

TEST(WrittenParts, KeepsWrittenTablesUntilErased) {
  WrittenParts parts;
  EXPECT_FALSE(parts.Written(1, Table::kCoils));
  parts.OnWrite(1, Table::kCoils, 0, 4);
  parts.OnWrite(0, Table::kHoldingRegisters, 10, 2);
  parts.OnWrite(1, Table::kCoils, 4, 4);
  EXPECT_TRUE(parts.Written(1, Table::kCoils));
  EXPECT_FALSE(parts.Written(2, Table::kCoils));
  std::vector<TableRanges> tables = parts.Tables();
  ASSERT_EQ(tables.size(), 2u);
  // Unit 0 comes first although unit 1 was written before it: the list goes by unit, not by time.
  EXPECT_EQ(tables[0].unit, 0);
  EXPECT_EQ(tables[1].unit, 1);
  // {0, 4} and {4, 4} touch, so they are kept as one range.
  EXPECT_EQ(tables[1].ranges, (Ranges{{0, 8}}));

  parts.OnErase(1, Table::kCoils);
  parts.OnErase(7, Table::kCoils);  // never written: nothing changes
  EXPECT_FALSE(parts.Written(1, Table::kCoils));
  tables = parts.Tables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].table, Table::kHoldingRegisters);
}

TEST(WrittenParts, ChangesAreDrainedOnce) {
  WrittenParts parts;
  EXPECT_TRUE(parts.TakeChanges().empty());
  parts.OnWrite(1, Table::kHoldingRegisters, 0, 1);
  parts.OnWrite(1, Table::kHoldingRegisters, 1, 1);
  parts.OnWrite(1, Table::kHoldingRegisters, 9, 1);
  std::vector<TableRanges> changed = parts.TakeChanges();
  ASSERT_EQ(changed.size(), 1u);
  // Words 0 and 1 were written one by one and merge; 9 stays apart.
  EXPECT_EQ(changed[0].ranges, (Ranges{{0, 2}, {9, 1}}));
  EXPECT_TRUE(parts.TakeChanges().empty());
  // The written parts stay.
  EXPECT_EQ(parts.Tables().size(), 1u);

  // Many scattered writes between two drains stay within the bound.
  for (uint32_t i = 0; i < 5000; ++i) {
    // Steps of 7 leave six words between writes, so none touch and the bounds have to do the
    // merging. The highest start is 4999 * 7 = 34993, so the remainder never wraps and all 5000
    // differ.
    parts.OnWrite(1, Table::kHoldingRegisters, i * 7 % 65536, 1);
  }
  changed = parts.TakeChanges();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_LE(changed[0].ranges.size(), kMostChangedRanges);
  // Draining the changes doesn't shrink the written parts, which have a bound of their own.
  EXPECT_LE(parts.Tables()[0].ranges.size(), kMostWrittenRanges);
}

}  // namespace
}  // namespace modbus_server::tcp
