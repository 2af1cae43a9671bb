// PageTable on its own, against a reference model (a map of page index to
// 256 words): which pages MakePages makes, what new pages hold around the
// range, that old pages keep their words, that Find finds every page and
// no other whatever the order pages come in, the blocks of runs and the
// top of the address space. Built once more with the counting operator new
// (MODBUS_SERVER_TEST_COUNTS_ALLOCATIONS, see tests/unit/CMakeLists.txt), it
// also checks the strong guarantee of MakePages.

#include "store/page_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <set>
#include <vector>

#if MODBUS_SERVER_TEST_COUNTS_ALLOCATIONS
#include "tests/support/counting_allocator.h"
#endif

namespace modbus_server {
namespace {

// The first word beyond the address space.
constexpr uint64_t kEndWord = uint64_t{1} << 32;
constexpr uint64_t kTopPage = PageTable::kMaxPageIndex;

using Words = std::array<uint16_t, kPageWords>;
using Model = std::map<uint64_t, Words>;

struct Write {
  uint64_t firstWord, wordCount;
};

// What a write of `stamp` leaves at an address: never zero, and different
// from what other stamps leave there.
uint16_t WordOf(uint64_t address, uint16_t stamp) {
  return static_cast<uint16_t>(0x8000 |
                               ((address * 40503 + stamp * 131) & 0x7FFF));
}

// Compares a page with the model's words; names the first word that
// differs.
::testing::AssertionResult SameWords(const WordPage& page, const Words& words) {
  if (std::memcmp(page.words, words.data(), sizeof page.words) == 0) {
    return ::testing::AssertionSuccess();
  }
  for (uint64_t i = 0; i < kPageWords; ++i) {
    if (page.words[i] != words[i]) {
      return ::testing::AssertionFailure()
             << "word " << i << " is " << page.words[i] << ", not " << words[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Every view of the table agrees with the model: each page is found, with
// its words, at an address of its own; the indexes beside each page and
// beyond the top are not.
void ExpectMatches(const PageTable& table, const Model& model) {
  ASSERT_EQ(table.size(), model.size());
  std::set<const WordPage*> seen;
  for (const auto& [index, words] : model) {
    const WordPage* page = table.Find(index);
    ASSERT_NE(page, nullptr) << "page " << index;
    ASSERT_TRUE(seen.insert(page).second) << "page " << index << " aliases";
    ASSERT_TRUE(SameWords(*page, words)) << "page " << index;
    if (index > 0 && !model.contains(index - 1)) {
      ASSERT_EQ(table.Find(index - 1), nullptr) << "page " << index - 1;
    }
    if (!model.contains(index + 1)) {
      ASSERT_EQ(table.Find(index + 1), nullptr) << "page " << index + 1;
    }
  }
  EXPECT_EQ(table.Find(kTopPage + 1), nullptr);
}

// Whether page lies `offset` pages after block, compared as addresses.
bool IsInBlock(const WordPage* page, const WordPage* block, uint64_t offset) {
  return reinterpret_cast<uintptr_t>(page) ==
         reinterpret_cast<uintptr_t>(block) + offset * sizeof(WordPage);
}

// The checks of one MakePages call that returned `block`, before the
// caller fills the range: every page of the run is there, in the block (if
// any) in index order, old pages are untouched and new pages are zeros
// outside the range. Then fills the range, as the store does, and writes
// the model.
void ExpectRun(PageTable& table, Model& model, const WordPage* block,
               const Write& w, uint16_t stamp) {
  const uint64_t endWord = w.firstWord + w.wordCount;
  const uint64_t first = w.firstWord / kPageWords;
  const uint64_t last = (endWord - 1) / kPageWords;
  for (uint64_t index = first; index <= last; ++index) {
    WordPage* page = table.Find(index);
    ASSERT_NE(page, nullptr) << "page " << index;
    if (block != nullptr) {
      ASSERT_TRUE(IsInBlock(page, block, index - first))
          << "page " << index << " is not in the block";
    }
    const auto old = model.find(index);
    if (old != model.end()) {
      ASSERT_TRUE(SameWords(*page, old->second))
          << "old page " << index << " changed";
    } else {
      for (uint64_t i = 0; i < kPageWords; ++i) {
        const uint64_t address = index * kPageWords + i;
        if (address >= w.firstWord && address < endWord) continue;
        ASSERT_EQ(page->words[i], 0)
            << "word " << i << " of new page " << index << " is not zero";
      }
    }
    Words& words = model[index];  // zeros if new
    for (uint64_t i = 0; i < kPageWords; ++i) {
      const uint64_t address = index * kPageWords + i;
      if (address < w.firstWord || address >= endWord) continue;
      page->words[i] = WordOf(address, stamp);
      words[i] = WordOf(address, stamp);
    }
  }
}

// MakePages, its checks, then the range filled in table and model.
WordPage* Make(PageTable& table, Model& model, const Write& w, uint16_t stamp) {
  WordPage* block = table.MakePages(w.firstWord, w.wordCount);
  ExpectRun(table, model, block, w, stamp);
  return block;
}

// One word in the middle of each page.
std::vector<Write> OneWordPerPage(const std::vector<uint64_t>& pages) {
  std::vector<Write> writes;
  for (uint64_t page : pages) writes.push_back({page * kPageWords + 100, 1});
  return writes;
}

TEST(PageTable, MakesExactlyThePagesOfTheRange) {
  struct Case {
    Write w;
    uint64_t firstPage, pages;
  };
  for (const Case& c : {
           Case{{0, 1}, 0, 1},
           Case{{255, 1}, 0, 1},
           Case{{255, 2}, 0, 2},
           Case{{256, 256}, 1, 1},
           Case{{256, 257}, 1, 2},
           Case{{100, 2048}, 0, 9},
           Case{{1024, 2048}, 4, 8},
           Case{{1000000, 3}, 1000000 / 256, 1},
           Case{{7 * 256 + 13, 300 * 256}, 7, 301},
       }) {
    SCOPED_TRACE(::testing::Message()
                 << c.w.firstWord << " + " << c.w.wordCount);
    PageTable table;
    Model model;
    Make(table, model, c.w, 1);
    EXPECT_EQ(table.size(), c.pages);
    EXPECT_NE(table.Find(c.firstPage), nullptr);
    EXPECT_EQ(table.Find(c.firstPage + c.pages), nullptr);
    ExpectMatches(table, model);
  }
}

// New pages between, before and behind old ones; runs that end on old
// pages, cover them whole or meet them at a page edge. The checks of Make
// see that old pages keep every word and new ones are zero around the
// range, in whatever order they come.
TEST(PageTable, FindsEveryPageWhateverOrderPagesComeIn) {
  std::vector<uint64_t> shuffled;
  for (uint64_t i = 0; i < 40; ++i) shuffled.push_back(i * 17 % 40);
  std::vector<uint64_t> outsideIn;
  for (uint64_t i = 0; i < 20; ++i) {
    outsideIn.push_back(i);
    outsideIn.push_back(39 - i);
  }
  struct Order {
    const char* name;
    std::vector<Write> writes;
  };
  const Order orders[] = {
      {"ascending", OneWordPerPage({0, 1, 2, 3, 5, 8, 13, 21, 34, 55})},
      {"descending", OneWordPerPage({55, 34, 21, 13, 8, 5, 3, 2, 1, 0})},
      {"shuffled", OneWordPerPage(shuffled)},
      {"from both ends inwards", OneWordPerPage(outsideIn)},
      {"overlapping runs",
       {{10 * 256 + 100, 3 * 256},
        {5 * 256 + 200, 6 * 256},  // ends inside page 11
        {12 * 256 + 1, 2 * 256},   // starts on old page 12
        {0, 2048},                 // in front, meeting page 8
        {3 * 256, 10 * 256},       // wholly on old pages
        {20 * 256, 256},           // behind, after a gap
        {14 * 256 + 255, 6 * 256 + 2}}},
      {"a run over scattered pages",
       {{3 * 256 + 7, 1},
        {9 * 256 + 255, 1},
        {15 * 256, 1},
        {2 * 256 + 17, 18 * 256}}},
      {"runs meeting at page edges",
       {{4 * 256, 256}, {6 * 256, 256}, {5 * 256, 256}, {3 * 256, 512}}},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    PageTable table;
    Model model;
    uint16_t stamp = 0;
    for (const Write& w : order.writes) {
      SCOPED_TRACE(::testing::Message()
                   << "write " << w.firstWord << " + " << w.wordCount);
      Make(table, model, w, ++stamp);
      ExpectMatches(table, model);
      if (HasFatalFailure()) return;
    }
  }
}

// Every MakePages call of a long seeded sequence checked against the model:
// dense writes over few pages, long runs, scattered pages and pages at the
// top, in one table. The later seeds' slabs mostly reuse memory that the
// earlier tables held, so that new pages start out holding old words.
TEST(PageTable, MatchesTheModelThroughRandomWrites) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto below = [&](uint64_t n) { return uint64_t{random()} % n; };
    PageTable table;
    Model model;
    for (uint16_t step = 1; step <= 400; ++step) {
      Write w;
      const uint64_t kind = below(10);
      if (kind < 5) {  // up to a full request, over 48 pages
        w.firstWord = below(48 * kPageWords);
        w.wordCount = 1 + below(2300);
      } else if (kind < 6) {  // a long run over 400 pages
        w.firstWord = below(400 * kPageWords);
        w.wordCount = 1 + below(100 * kPageWords);
      } else if (kind < 8) {  // anywhere
        w.firstWord = below(kEndWord);
        w.wordCount =
            1 + below(std::min<uint64_t>(3000, kEndWord - w.firstWord));
      } else {  // close to the top, half of them up to it
        w.firstWord = kEndWord - 1 - below(5000);
        const uint64_t room = kEndWord - w.firstWord;
        w.wordCount = below(2) == 0 ? room : 1 + below(room);
      }
      SCOPED_TRACE(::testing::Message() << "step " << step << ": "
                                        << w.firstWord << " + " << w.wordCount);
      Make(table, model, w, step);
      ExpectMatches(table, model);
      if (HasFatalFailure()) return;
    }
  }
}

// A run's block, when there is one, holds its pages side by side in page
// order: a store copies a whole write into it at once.
TEST(PageTable, RunsInOneBlockWhereTheWriteIsCopiedWhole) {
  // The first write's pages come in one block.
  for (const Write& w : {Write{5, 1}, Write{255, 2}, Write{100, 2048}}) {
    PageTable table;
    Model model;
    const WordPage* block = Make(table, model, w, 1);
    EXPECT_NE(block, nullptr) << w.firstWord << " + " << w.wordCount;
    // The same pages once more: the same block.
    EXPECT_EQ(table.MakePages(w.firstWord, w.wordCount), block);
  }
  // Pages remade across the end of a full slab of 64, where slots run on
  // from one slab to the next: any block must still hold them all.
  {
    PageTable table;
    Model model;
    Make(table, model, {0, 200 * kPageWords}, 1);
    for (uint64_t first : {60, 63, 64, 120, 127}) {
      Make(table, model, {first * kPageWords + 3, 8 * kPageWords}, 2);
    }
    ExpectMatches(table, model);
  }
  // Full requests written upwards from page starts never have their pages
  // split between two slabs, while slabs grow from 8 to 64 pages.
  PageTable table;
  Model model;
  for (uint16_t n = 0; n < 2000; ++n) {
    ASSERT_NE(Make(table, model, {n * 2048u, 2048}, n), nullptr)
        << "request " << n;
  }
  ExpectMatches(table, model);
}

TEST(PageTable, ReachesTheTopOfTheAddressSpace) {
  struct Case {
    const char* name;
    std::vector<Write> writes;
  };
  const Case cases[] = {
      {"the last word", {{kEndWord - 1, 1}}},
      {"the last page whole", {{kEndWord - 256, 256}}},
      {"the last two pages", {{kEndWord - 300, 300}}},
      {"a full request up to the top", {{kEndWord - 2148, 2148}}},
      {"behind low pages, then between",
       {{0, 600}, {kEndWord - 10, 10}, {kEndWord - 1000, 500}}},
      {"onto the top page from below",
       {{kEndWord - 5, 5}, {kEndWord - 700, 700}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageTable table;
    Model model;
    for (const Write& w : c.writes) Make(table, model, w, 7);
    ExpectMatches(table, model);
    ASSERT_NE(table.Find(kTopPage), nullptr);
    // Indexes beyond the top are held by no page, whatever their low bits.
    const uint64_t lowest = model.begin()->first;
    for (uint64_t beyond :
         {kTopPage + 1, kTopPage + 1 + lowest, (uint64_t{1} << 32) + lowest,
          (uint64_t{1} << 32) + kTopPage, ~uint64_t{0}}) {
      EXPECT_EQ(table.Find(beyond), nullptr) << beyond;
    }
  }
}

#if MODBUS_SERVER_TEST_COUNTS_ALLOCATIONS

using testing::AllocationCounts;
using testing::FailureMode;
using testing::StartCounting;
using testing::StopCounting;

// Fails allocation 1, 2, ... of the call on tables built by the writes of
// setUp, until the call gets through. After each failure the pages must be
// as they were; the same call, memory back, must then do what it does on a
// table that never ran short. Returns the allocation points tried.
uint64_t ExpectStrongGuarantee(const std::vector<Write>& setUp,
                               const Write& call) {
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(::testing::Message() << "allocation " << nth);
    PageTable table;
    Model model;
    uint16_t stamp = 0;
    for (const Write& w : setUp) Make(table, model, w, ++stamp);

    StartCounting(FailureMode::kOnlyNth, nth);
    bool threw = false;
    WordPage* block = nullptr;
    try {
      block = table.MakePages(call.firstWord, call.wordCount);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const AllocationCounts counts = StopCounting();
    if (!threw) {
      EXPECT_EQ(counts.failures, 0u) << "a failure did not reach the caller";
      ExpectRun(table, model, block, call, ++stamp);
      ExpectMatches(table, model);
      return nth - 1;
    }
    ExpectMatches(table, model);
    Make(table, model, call, ++stamp);
    ExpectMatches(table, model);
    if (::testing::Test::HasFailure()) return nth;
  }
}

TEST(PageTable, AFailedAllocationLeavesThePagesAsTheyWere) {
  struct Case {
    const char* name;
    std::vector<Write> setUp;
    Write call;
  };
  const Case cases[] = {
      {"the first page", {}, {300, 1}},
      {"the first run", {}, {100, 2048}},
      {"a page that grows the table", {{0, 1}, {256, 1}, {512, 1}}, {768, 1}},
      {"a page in front of every page", OneWordPerPage({50, 60, 70}), {0, 1}},
      {"a run filling the gaps around old pages",
       OneWordPerPage({2, 5, 9}),
       {256 + 7, 10 * 256}},
      {"a run of several slabs", {{0, 1}}, {256, 300 * 256}},
      {"a run of several slabs between pages",
       {{0, 1}, {kEndWord - 1, 1}},
       {256, 300 * 256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(ExpectStrongGuarantee(c.setUp, c.call), 1u)
        << "the call allocates";
    if (HasFailure()) return;
  }
  // Each page of a growing table, in no order, under failure: the table
  // grows, slabs are added and the list of slabs grows on the way.
  std::vector<Write> writes;
  for (uint64_t i = 0; i < 90; ++i) {
    writes.push_back({(i * 37 % 101) * kPageWords + i, 1 + i % 3 * 200});
  }
  for (size_t n = 0; n < writes.size(); ++n) {
    SCOPED_TRACE(::testing::Message() << "write " << n);
    ExpectStrongGuarantee({writes.begin(), writes.begin() + n}, writes[n]);
    if (HasFailure()) return;
  }
}

#endif  // MODBUS_SERVER_TEST_COUNTS_ALLOCATIONS

}  // namespace
}  // namespace modbus_server
