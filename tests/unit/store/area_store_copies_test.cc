// The paged copies of AreaStore against a flat array of words: pieces that
// start and end inside pages, whole pages, and pages never written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/records/record_access.h"
#include "store/area_stores.h"

namespace modbus_server {
namespace {

// Words 0 to kWindow - 1 of one store, as a flat array.
constexpr uint64_t kWindow = 12 * kPageWords;

std::vector<uint8_t> WordBytes(uint64_t count, uint16_t seed) {
  std::vector<uint8_t> bytes(2 * count);
  for (uint64_t i = 0; i < count; ++i) {
    records::SetWordAt(bytes.data(), i, static_cast<uint16_t>(seed + 7 * i));
  }
  return bytes;
}

struct Piece {
  uint64_t address;
  uint64_t count;
};

TEST(AreaStoreCopies, WritesAndReadsMatchAFlatArray) {
  // A full request, then single words, pieces inside a page and across
  // page ends, whole aligned and unaligned pages; pages 9 and 10 stay
  // unwritten.
  const Piece writes[] = {{0, 2048}, {0, 1},         {255, 1}, {256, 256},
                          {250, 10}, {700, 1500},    {3, 125}, {512, 256},
                          {2047, 1}, {11 * 256, 256}};
  AreaStore store;
  std::vector<uint8_t> flat(2 * kWindow, 0);
  uint16_t seed = 1;
  for (const Piece& w : writes) {
    const std::vector<uint8_t> bytes = WordBytes(w.count, seed++);
    ASSERT_TRUE(store.WriteWords(w.address, bytes.data(), w.count));
    std::copy(bytes.begin(), bytes.end(), flat.begin() + 2 * w.address);
  }

  const Piece reads[] = {{0, kWindow / 2},   {0, 2048},        {1, 2048},
                         {255, 2},           {2000, 1000},     {9 * 256, 512},
                         {9 * 256 + 5, 300}, {kWindow - 1, 1}, {17, 0}};
  for (const Piece& r : reads) {
    std::vector<uint8_t> got(2 * r.count + 2, 0xAA);
    ASSERT_TRUE(store.ReadWords(r.address, r.count, got.data()));
    const std::vector<uint8_t> want(flat.begin() + 2 * r.address,
                                    flat.begin() + 2 * (r.address + r.count));
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end() - 2), want)
        << "read of " << r.count << " words at " << r.address;
    EXPECT_EQ(got[2 * r.count], 0xAA) << "read ran past its end";
    EXPECT_EQ(got[2 * r.count + 1], 0xAA) << "read ran past its end";
  }
  // Pages 9 and 10 were never written and reading them made none.
  EXPECT_EQ(store.FindPage(9), nullptr);
  EXPECT_EQ(store.FindPage(10), nullptr);
  EXPECT_EQ(store.PageCount(), 10u);
}

}  // namespace
}  // namespace modbus_server
