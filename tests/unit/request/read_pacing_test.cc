#include "request/read_pacing.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace modbus_server {
namespace {

constexpr AreaKey kKey = 0x10003;
constexpr AreaKey kOtherKey = 0x20003;

using Entries = std::vector<PacingEntry>;

}  // namespace

void PrintTo(const PacingEntry& e, std::ostream* os) {
  *os << "{" << e.address << ", " << e.count << ", @" << e.registeredAt
      << ", key 0x" << std::hex << e.key << std::dec << "}";
}

namespace {

TEST(SplitPacingEntry, KeepsTheAgedHeadAndTailAndAppendsTheRead) {
  const PacingEntry f{100, 50, 7, kKey};  // [100, 150)
  struct Case {
    PacingEntry e;
    Entries pieces;
  };
  const Case cases[] = {
      {{100, 50, 9, kKey}, {{100, 50, 9, kKey}}},
      {{100, 10, 9, kKey}, {{110, 40, 7, kKey}, {100, 10, 9, kKey}}},
      {{140, 10, 9, kKey}, {{100, 40, 7, kKey}, {140, 10, 9, kKey}}},
      {{120, 10, 9, kKey},
       {{100, 20, 7, kKey}, {130, 20, 7, kKey}, {120, 10, 9, kKey}}},
      {{150, 0, 9, kKey}, {{100, 50, 7, kKey}, {150, 0, 9, kKey}}},
  };
  for (const Case& c : cases) {
    const PacingSplit split = SplitPacingEntry(f, c.e);
    EXPECT_EQ(Entries(split.entries, split.entries + split.size), c.pieces)
        << "read at " << c.e.address << " count " << c.e.count;
  }
}

TEST(ReadPacingList, RegistersAnswersWhileYoungAndReRegistersOnceAged) {
  ReadPacingList list;
  EXPECT_TRUE(list.CheckReadPacing(10, 100, 0, 4, kKey)) << "first read";
  EXPECT_FALSE(list.CheckReadPacing(10, 105, 0, 4, kKey));
  EXPECT_FALSE(list.CheckReadPacing(10, 109, 1, 2, kKey)) << "inside";
  EXPECT_TRUE(list.CheckReadPacing(10, 110, 0, 4, kKey)) << "age 10 not < 10";
  EXPECT_FALSE(list.CheckReadPacing(10, 111, 0, 4, kKey));
  EXPECT_EQ(list.EntriesOf(kKey), (Entries{{0, 4, 110, kKey}}));
}

TEST(ReadPacingList, AnsweredReadsDoNotExtendTheRegistration) {
  ReadPacingList list;
  list.CheckReadPacing(10, 0, 0, 4, kKey);
  for (uint32_t t = 1; t < 10; ++t) {
    EXPECT_FALSE(list.CheckReadPacing(10, t, 0, 4, kKey));
  }
  EXPECT_TRUE(list.CheckReadPacing(10, 10, 0, 4, kKey));
}

TEST(ReadPacingList, UpdateTimeZeroWithholdsEveryRead) {
  ReadPacingList list;
  for (uint32_t t = 0; t < 5; ++t) {
    EXPECT_TRUE(list.CheckReadPacing(0, t, 0, 1, kKey));
  }
}

TEST(ReadPacingList, AnAgedEntryIsSplitInPlaceAndThePiecesAppended) {
  ReadPacingList list;
  list.CheckReadPacing(10, 50, 0, 100, kKey);
  list.CheckReadPacing(10, 50, 500, 5, kKey);
  EXPECT_FALSE(list.CheckReadPacing(10, 55, 20, 10, kKey));
  EXPECT_TRUE(list.CheckReadPacing(10, 60, 20, 10, kKey));
  EXPECT_EQ(list.EntriesOf(kKey), (Entries{{500, 5, 50, kKey},
                                           {0, 20, 50, kKey},
                                           {30, 70, 50, kKey},
                                           {20, 10, 60, kKey}}));
  EXPECT_TRUE(list.CheckReadPacing(10, 61, 0, 100, kKey)) << "no cover";
  EXPECT_EQ(list.EntriesOf(kKey).back(), (PacingEntry{0, 100, 61, kKey}));
  EXPECT_EQ(list.EntryCount(), 5u);
}

TEST(ReadPacingList, AReadStraddlingTwoRegistrationsIsRegisteredAnew) {
  ReadPacingList list;
  list.CheckReadPacing(10, 0, 0, 10, kKey);
  list.CheckReadPacing(10, 0, 10, 10, kKey);
  EXPECT_TRUE(list.CheckReadPacing(10, 1, 5, 10, kKey));
  EXPECT_EQ(list.EntriesOf(kKey).size(), 3u);
  EXPECT_FALSE(list.CheckReadPacing(10, 2, 5, 10, kKey));
}

TEST(ReadPacingList, TheFrontEntryDecidesEvenWhenALaterOneIsFresh) {
  ReadPacingList list;
  list.CheckReadPacing(10, 0, 0, 10, kKey);   // A = [0,10)@0
  list.CheckReadPacing(10, 15, 0, 20, kKey);  // B = [0,20)@15, not covered
  // A covers [2,3) first and has aged, though B is fresh: withheld, A split.
  EXPECT_TRUE(list.CheckReadPacing(10, 16, 2, 1, kKey));
  EXPECT_EQ(list.EntriesOf(kKey), (Entries{{0, 20, 15, kKey},
                                           {0, 2, 0, kKey},
                                           {3, 7, 0, kKey},
                                           {2, 1, 16, kKey}}));
  // Now B is in front and answers.
  EXPECT_FALSE(list.CheckReadPacing(10, 17, 2, 1, kKey));
}

TEST(ReadPacingList, ATimeStampBeforeTheRegistrationCountsAsAged) {
  ReadPacingList list;
  list.CheckReadPacing(10, 1000, 0, 4, kKey);
  EXPECT_TRUE(list.CheckReadPacing(10, 999, 0, 4, kKey));
  // And across the 2^32 wrap the age is small again.
  ReadPacingList wrapping;
  wrapping.CheckReadPacing(10, 0xFFFFFFFE, 0, 4, kKey);
  EXPECT_FALSE(wrapping.CheckReadPacing(10, 3, 0, 4, kKey)) << "age 5";
}

TEST(ReadPacingList, CoverageCountsBothEndsAndEmptyRanges) {
  ReadPacingList list;
  list.CheckReadPacing(10, 0, 100, 10, kKey);  // [100, 110)
  struct Case {
    uint32_t address;
    uint16_t count;
    bool covered;
  };
  for (const Case& c :
       {Case{100, 10, true}, Case{100, 0, true}, Case{110, 0, true},
        Case{109, 1, true}, Case{99, 1, false}, Case{110, 1, false},
        Case{111, 0, false}}) {
    EXPECT_EQ(list.FindCoveringEntry(c.address, c.count, kKey) != nullptr,
              c.covered)
        << c.address << " count " << c.count;
  }
}

TEST(ReadPacingList, RangeEndsAreComparedInFull) {
  ReadPacingList list;
  list.CheckReadPacing(10, 0, 0xFFFFFF00u, 0x100, kKey);  // [.., 2^32)
  struct Case {
    uint32_t address;
    uint16_t count;
    bool covered;
  };
  for (const Case& c :
       {Case{0xFFFFFF10u, 1, true}, Case{0xFFFFFFF0u, 0x10, true},
        Case{0xFFFFFFFFu, 1, true}, Case{0xFFFFFFF0u, 0x11, false},
        Case{0xFFFFFFFFu, 2, false}, Case{0, 1, false}}) {
    EXPECT_EQ(list.FindCoveringEntry(c.address, c.count, kKey) != nullptr,
              c.covered)
        << std::hex << c.address << " count " << c.count;
  }
}

// Each key keeps the lowest start and the highest end of its entries, and a
// read outside them skips the scan. Splits leave the bounds wider than the
// entries; the reads at and beyond them must still be decided by the
// entries alone.
TEST(ReadPacingList, ReadsAtAndBeyondTheKeysBoundsAreDecidedByItsEntries) {
  ReadPacingList list;
  list.CheckReadPacing(10, 0, 100, 10, kKey);  // [100, 110)
  list.CheckReadPacing(10, 0, 200, 10, kKey);  // [200, 210)
  // [100, 110) aged: split into [100, 105), [106, 110) and [105, 106).
  EXPECT_TRUE(list.CheckReadPacing(10, 20, 105, 1, kKey));
  // The last range is young again; the others keep time 0.
  list.CheckReadPacing(10, 20, 200, 10, kKey);
  struct Case {
    uint32_t address;
    uint16_t count;
    bool covered;
  };
  for (const Case& c :
       {Case{99, 1, false}, Case{100, 0, true}, Case{100, 5, true},
        Case{100, 6, false}, Case{105, 1, true}, Case{150, 1, false},
        Case{209, 1, true}, Case{210, 0, true}, Case{210, 1, false},
        Case{0, 0, false}, Case{0xFFFFFFFFu, 0, false}}) {
    EXPECT_EQ(list.FindCoveringEntry(c.address, c.count, kKey) != nullptr,
              c.covered)
        << c.address << " count " << c.count;
  }
  EXPECT_FALSE(list.CheckReadPacing(10, 25, 105, 1, kKey)) << "young piece";
  EXPECT_TRUE(list.CheckReadPacing(10, 25, 150, 1, kKey)) << "in a gap";
  EXPECT_FALSE(list.CheckReadPacing(10, 26, 150, 1, kKey));
  list.RefreshReadPacing(33, 209, 1, kKey);
  EXPECT_EQ(list.FindCoveringEntry(209, 1, kKey)->registeredAt, 33u);
  // A range past 2^32 - 1 widens the highest end beyond 32 bits.
  EXPECT_TRUE(list.CheckReadPacing(10, 40, 0xFFFFFFF0u, 0x20, kKey));
  EXPECT_FALSE(list.CheckReadPacing(10, 41, 0xFFFFFFFFu, 0x11, kKey));
  EXPECT_TRUE(list.CheckReadPacing(10, 41, 0xFFFFFFFFu, 0x12, kKey));
}

// A read running past 2^32 - 1 is no longer taken as covered by a range low
// in the address space; the split of such a range used to leave a head of
// 0xFFF0 words that answered reads no one had registered.
TEST(ReadPacingList, AReadPastTheTopIsCoveredOnlyByItsOwnRange) {
  ReadPacingList list;
  const PacingEntry low{0x10000, 2048, 0, kKey};
  list.CheckReadPacing(10, 0, low.address, low.count, kKey);
  EXPECT_TRUE(list.CheckReadPacing(10, 10, 0xFFFFFFF0u, 32, kKey));
  EXPECT_EQ(list.EntriesOf(kKey), (Entries{low, {0xFFFFFFF0u, 32, 10, kKey}}));
  EXPECT_FALSE(list.CheckReadPacing(10, 12, 0xFFFFFFF0u, 32, kKey))
      << "its own registration covers it";
  // The clock steps back to where the low range is young: 0x18000 lies
  // outside it and was never registered.
  EXPECT_TRUE(list.CheckReadPacing(10, 5, 0x18000, 1, kKey));
  EXPECT_EQ(list.EntryCount(), 3u);
}

TEST(SplitPacingEntry, PiecesOfARangePastTheTopFitAndStayBelow2To32) {
  const PacingEntry f{0xFFFFFF00u, 2048, 7, kKey};  // ends at 2^32 + 0x700
  struct Case {
    PacingEntry e;
    Entries pieces;
  };
  const Case cases[] = {
      // The tail would start at 2^32 + 0x10: it holds no address.
      {{0xFFFFFFF0u, 32, 9, kKey},
       {{0xFFFFFF00u, 0xF0, 7, kKey}, {0xFFFFFFF0u, 32, 9, kKey}}},
      {{0xFFFFFF10u, 16, 9, kKey},
       {{0xFFFFFF00u, 0x10, 7, kKey},
        {0xFFFFFF20u, 0x7E0, 7, kKey},
        {0xFFFFFF10u, 16, 9, kKey}}},
      // Ends exactly at 2^32: the tail would start there.
      {{0xFFFFFF00u, 0x100, 9, kKey}, {{0xFFFFFF00u, 0x100, 9, kKey}}},
  };
  for (const Case& c : cases) {
    const PacingSplit split = SplitPacingEntry(f, c.e);
    EXPECT_EQ(Entries(split.entries, split.entries + split.size), c.pieces)
        << std::hex << "read at " << c.e.address << " count " << c.e.count;
  }
}

TEST(ReadPacingList, KeysNeverShareEntries) {
  ReadPacingList list;
  list.CheckReadPacing(10, 0, 0, 10, kKey);
  EXPECT_TRUE(list.CheckReadPacing(10, 1, 0, 10, kOtherKey));
  EXPECT_EQ(list.FindCoveringEntry(0, 10, 0x10004), nullptr);
  EXPECT_FALSE(list.CheckReadPacing(10, 2, 0, 10, kKey));
  EXPECT_EQ(list.EntryCount(), 2u);
}

// Every unit and area a request can name, registered in turns, so that the
// list's table of keys grows many times while the last key is remembered.
TEST(ReadPacingList, EveryKeyKeepsItsEntriesAsKeysAreAdded) {
  ReadPacingList list;
  std::vector<AreaKey> keys;
  for (uint16_t area : {1, 2, 3, 4, 0xFFFF}) {
    for (uint16_t unit = 0; unit < 256; ++unit) {
      keys.push_back(MakeAreaKey(unit, area));
    }
  }
  for (uint32_t round = 0; round < 2; ++round) {
    for (AreaKey key : keys) {
      EXPECT_TRUE(list.CheckReadPacing(10, 5, key + round, 1 + round, key));
    }
  }
  EXPECT_EQ(list.EntryCount(), 2 * keys.size());
  for (AreaKey key : keys) {
    EXPECT_EQ(list.EntriesOf(key),
              (Entries{{key, 1, 5, key}, {key + 1, 2, 5, key}}));
    EXPECT_FALSE(list.CheckReadPacing(10, 6, key + 1, 2, key));
  }
  EXPECT_TRUE(list.EntriesOf(MakeAreaKey(256, 3)).empty());
}

TEST(ReadPacingList, RefreshRestampsTheFirstCoverInPlace) {
  ReadPacingList list;
  list.CheckReadPacing(10, 0, 0, 10, kKey);
  list.CheckReadPacing(10, 0, 0, 20, kKey);
  list.RefreshReadPacing(7, 2, 3, kKey);
  EXPECT_EQ(list.EntriesOf(kKey),
            (Entries{{0, 10, 7, kKey}, {0, 20, 0, kKey}}));
  list.RefreshReadPacing(9, 50, 1, kKey);       // no cover: nothing changes
  list.RefreshReadPacing(9, 0, 10, kOtherKey);  // unknown key: nothing
  EXPECT_EQ(list.EntriesOf(kKey),
            (Entries{{0, 10, 7, kKey}, {0, 20, 0, kKey}}));
}

}  // namespace
}  // namespace modbus_server
