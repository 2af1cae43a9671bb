// Where the module's memory goes: stores hold exactly the pages that writes
// touched, 512 bytes of words each plus a bounded overhead; reads of
// registered ranges allocate nothing; unloading the module gives back
// every byte it took.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/loader/module_loader.h"
#include "request/dispatcher.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/test_requests.h"

#ifndef MODBUS_SERVER_MODULE_PATH
#error "MODBUS_SERVER_MODULE_PATH must name the built module"
#endif

namespace modbus_server {
namespace {

using testing::AllocationCounts;
using testing::CountsSoFar;
using testing::MakeErase;
using testing::MakeRead;
using testing::MakeWrite;
using testing::StartCounting;
using testing::StopCounting;

// The most a page of a store's first write may cost beyond its 512 bytes
// of words (its index entry and allocation header), and what a new store
// may cost.
constexpr uint64_t kPageOverhead = 64;
constexpr uint64_t kStoreOverhead = 128;

// The most a store of that many pages may hold: 4 % beyond the 512 bytes
// of words of each page, and a small constant.
int64_t MostBytesOfStore(size_t pages) {
  const int64_t wordBytes = 512 * int64_t(pages);
  return wordBytes * 104 / 100 + 4096;
}

std::vector<uint16_t> Words(size_t n) {
  std::vector<uint16_t> words(n);
  for (size_t i = 0; i < n; ++i) words[i] = uint16_t(0x1234 + i);
  return words;
}

struct WriteCase {
  const char* name;
  uint32_t address;
  uint16_t count;
  std::set<uint64_t> pages;  // the pages the write touches; empty if refused
};

TEST(MemoryTest, StoresHoldExactlyThePagesThatWritesTouched) {
  const uint64_t top = AreaStore::kBound >> 8;
  const WriteCase cases[] = {
      {"one word", 0, 1, {0}},
      {"last word of a page", 255, 1, {0}},
      {"across a page boundary", 250, 10, {0, 1}},
      {"2048 words from 100", 100, 2048, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"2048 words from a page start", 1024, 2048, {4, 5, 6, 7, 8, 9, 10, 11}},
      {"far apart", 1000000, 3, {1000000 >> 8}},
      {"up to the bound", uint32_t(AreaStore::kBound - 5), 5, {top}},
      {"beyond the bound", uint32_t(AreaStore::kBound - 5), 6, {}},
      {"no words", 700, 0, {}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    DriverModule module;
    module.InitEx(5);
    module.StartDevice();
    std::vector<uint16_t> words = Words(c.count);
    KALVORA_RequestRecord write = MakeWrite(3, 7, c.address, words);
    StartCounting();
    module.OutputFilter(write);
    const AllocationCounts counts = StopCounting();

    const AreaStore* store = module.stores().FindAreaStore(MakeAreaKey(7, 3));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->PageCount(), c.pages.size());
    for (uint64_t page : c.pages) EXPECT_NE(store->FindPage(page), nullptr);
    const uint64_t pages = c.pages.size();
    // The store; with pages, also its page index, its list of slabs and
    // one slab.
    EXPECT_LE(counts.allocations, pages == 0 ? 1u : 4u);
    EXPECT_GE(counts.bytes, 512 * pages);
    EXPECT_LE(counts.bytes, (512 + kPageOverhead) * pages + kStoreOverhead);

    // Writing the same words again takes no memory at all.
    KALVORA_RequestRecord again = MakeWrite(3, 7, c.address, words);
    StartCounting();
    module.OutputFilter(again);
    EXPECT_EQ(StopCounting().allocations, 0u);
    EXPECT_EQ(store->PageCount(), c.pages.size());
  }
}

// A store of P written pages holds at most 4 % beyond the 512 bytes of
// words of each page, and a small constant, by the allocator's own count;
// sparse (one word on each of pages far apart) or dense (full requests
// side by side), small or large. Erasing it gives every byte back.
TEST(MemoryTest, AStoreHoldsAtMostFourPercentBeyondItsWords) {
  struct Shape {
    const char* name;
    uint32_t pages;
    uint32_t wordsPerWrite;
    uint32_t stride;  // words from one write's address to the next
  };
  const Shape shapes[] = {
      {"sparse, 1 page", 1, 1, 0},
      {"sparse, 100 pages", 100, 1, 4093 * 256},
      {"sparse, 4096 pages", 4096, 1, 4093 * 256},
      {"sparse, 40000 pages", 40000, 1, 419 * 256},
      {"dense, 8 pages", 8, 2048, 2048},
      {"dense, 4096 pages", 4096, 2048, 2048},
      {"dense, 40000 pages", 40000, 2048, 2048},
  };
  const std::vector<uint16_t> words = Words(2048);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    DriverModule module;
    module.InitEx(5);
    module.StartDevice();
    const uint32_t writes = shape.pages / ((shape.wordsPerWrite + 255) / 256);
    StartCounting();
    for (uint32_t i = 0; i < writes; ++i) {
      KALVORA_RequestRecord write =
          MakeWrite(3, 2, i * shape.stride,
                    std::vector<uint16_t>(words.begin(),
                                          words.begin() + shape.wordsPerWrite));
      module.OutputFilter(write);
    }
    const AllocationCounts held = StopCounting();
    const AreaStore* store = module.stores().FindAreaStore(MakeAreaKey(2, 3));
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->PageCount(), shape.pages);
    const int64_t wordBytes = 512 * int64_t{shape.pages};
    EXPECT_GE(held.heldBytes, wordBytes);
    EXPECT_LE(held.heldBytes, MostBytesOfStore(shape.pages))
        << (held.heldBytes - wordBytes) << " bytes beyond the words";
    std::cout << "[ figures  ] " << shape.name << ": "
              << double(held.heldBytes) / shape.pages << " bytes a page\n";

    StartCounting();
    KALVORA_RequestRecord erase = MakeErase(3, 2);
    module.OutputFilter(erase);
    EXPECT_EQ(StopCounting().heldBytes, -held.heldBytes);
  }
}

// The positions 0 to n - 1 in that order; the random order is the same in
// every run.
enum class Order { kAscending, kDescending, kRandom };
std::vector<uint32_t> InOrder(uint32_t n, Order order) {
  std::vector<uint32_t> positions(n);
  for (uint32_t i = 0; i < n; ++i) positions[i] = i;
  if (order == Order::kDescending) {
    std::reverse(positions.begin(), positions.end());
  } else if (order == Order::kRandom) {
    std::shuffle(positions.begin(), positions.end(), std::mt19937(n));
  }
  return positions;
}

// The same bound at every size on the way: checked after each write while
// a store grows from nothing, its writes in ascending, descending and
// random order of address, so that no moment between the sizes above (a
// slab just added, the page index just grown) escapes it.
TEST(MemoryTest, TheBoundHoldsAfterEveryWriteWhileAStoreGrows) {
  struct Growth {
    const char* name;
    uint32_t writes;
    uint16_t wordsPerWrite;
    uint32_t stride;
  };
  const Growth growths[] = {
      {"sparse, one word a page", 20000, 1, 419 * 256},
      {"dense, full requests", 800, 2048, 2048},
      {"dense, 9 pages a request", 700, 2048, 2304 + 100},
      {"125 words a page", 3000, 125, 256},
  };
  constexpr struct {
    const char* name;
    Order order;
  } kOrders[] = {{"ascending", Order::kAscending},
                 {"descending", Order::kDescending},
                 {"random", Order::kRandom}};
  const std::vector<uint16_t> words = Words(2048);
  for (const Growth& growth : growths) {
    for (const auto& order : kOrders) {
      SCOPED_TRACE(::testing::Message() << growth.name << ", " << order.name);
      DriverModule module;
      module.InitEx(5);
      module.StartDevice();
      const std::vector<uint16_t> chunk(words.begin(),
                                        words.begin() + growth.wordsPerWrite);
      const std::vector<uint32_t> positions =
          InOrder(growth.writes, order.order);
      int64_t worstExcess = std::numeric_limits<int64_t>::min();
      StartCounting();
      for (uint32_t position : positions) {
        KALVORA_RequestRecord write =
            MakeWrite(3, 2, position * growth.stride, chunk);
        module.OutputFilter(write);
        const AreaStore* store =
            module.stores().FindAreaStore(MakeAreaKey(2, 3));
        const int64_t excess =
            CountsSoFar().heldBytes - MostBytesOfStore(store->PageCount());
        worstExcess = std::max(worstExcess, excess);
        if (excess > 0) {
          ADD_FAILURE() << store->PageCount() << " pages: " << excess
                        << " bytes beyond the bound";
          break;
        }
      }
      StopCounting();
      std::cout << "[ figures  ] " << growth.name << ", " << order.name
                << ": at least " << -worstExcess << " bytes within the bound\n";
    }
  }
}

TEST(MemoryTest, PagesGrowOnlyWithNewlyTouchedPages) {
  DriverModule module;
  module.InitEx(5);
  module.StartDevice();
  std::set<uint64_t> touched;
  for (uint32_t i = 0; i < 300; ++i) {
    const uint32_t address = (i * 7919u) % 200000;
    const uint16_t count = uint16_t(1 + (i * 31) % 700);
    for (uint64_t a = address; a < uint64_t(address) + count; ++a) {
      touched.insert(a >> 8);
    }
    KALVORA_RequestRecord write = MakeWrite(4, 1, address, Words(count));
    module.OutputFilter(write);
  }
  const AreaStore* store = module.stores().FindAreaStore(MakeAreaKey(1, 4));
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->PageCount(), touched.size());
  for (uint64_t page : touched) EXPECT_NE(store->FindPage(page), nullptr);
}

TEST(MemoryTest, ReadsOfRegisteredRangesNeverAllocate) {
  DriverModule module;
  module.InitEx(100);
  module.StartDevice();
  KALVORA_RequestRecord write = MakeWrite(3, 1, 0, Words(2048));
  module.OutputFilter(write);
  KALVORA_RequestRecord far = MakeWrite(3, 1, 50000, Words(10));
  module.OutputFilter(far);
  struct Range {
    uint8_t functionCode;
    uint32_t address;
    uint16_t count;
  };
  // Stored words, a gap between pages, a store-less key and an empty range.
  const Range ranges[] = {{3, 0, 2048},    {3, 100, 300}, {3, 10000, 2048},
                          {16, 49990, 30}, {4, 0, 50},    {3, 5, 0}};
  for (const Range& r : ranges) {
    KALVORA_RequestRecord read =
        MakeRead(r.functionCode, 1, r.address, r.count, 10);
    module.OutputFilter(read);
  }
  StartCounting();
  uint64_t answered = 0;
  for (uint32_t time = 11; time < 60; ++time) {
    for (const Range& r : ranges) {
      KALVORA_RequestRecord read =
          MakeRead(r.functionCode, 1, r.address, r.count, time);
      KALVORA_ReplyRecord reply = module.OutputFilter(read);
      answered += reply.byteCount > 0;
    }
  }
  const AllocationCounts counts = StopCounting();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(answered, 49u * 4);  // all but the store-less key, the empty range
}

// A private copy of the module file, so that its load is a fresh one.
std::string CopyOfModule(const char* name) {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               (name + std::to_string(getpid()) + ".so");
  std::filesystem::copy_file(MODBUS_SERVER_MODULE_PATH, path,
                             std::filesystem::copy_options::overwrite_existing);
  return path.string();
}

// Drives a loaded module over many units, areas and pages.
void Exercise(const ModuleExports& e) {
  const uint16_t word = 50;
  e.InitEx(0, &word);
  e.StartDevice();
  for (uint8_t unit = 0; unit < 20; ++unit) {
    for (uint8_t fc : {1, 2, 3, 4}) {
      KALVORA_RequestRecord write =
          MakeWrite(fc, unit, unit * 1000u, Words(2048), 1);
      e.OutputFilter(&write);
      for (uint32_t time : {2u, 3u, 200u}) {
        KALVORA_RequestRecord read =
            MakeRead(fc, unit, unit * 1000u + time, 500, time);
        e.OutputFilter(&read);
      }
    }
    KALVORA_RequestRecord erase = MakeErase(1, unit, 300);
    e.OutputFilter(&erase);
  }
  e.CloseDevice();
}

TEST(MemoryTest, UnloadingReleasesEverythingTheModuleTook) {
  const std::string path = CopyOfModule("modbus-server-unload-");
  std::string error;
  StartCounting();
  std::unique_ptr<LoadedModule> loaded = LoadedModule::Load(path, &error);
  ASSERT_NE(loaded, nullptr) << error;
  Exercise(loaded->exports());
  const AllocationCounts whileLoaded = StopCounting();
  StartCounting();
  loaded.reset();
  const AllocationCounts atUnload = StopCounting();
  std::filesystem::remove(path);
  // The module's allocations go through this binary's operator new.
  EXPECT_GT(whileLoaded.allocations, 80u);
  EXPECT_EQ(whileLoaded.allocations + atUnload.allocations,
            whileLoaded.releases + atUnload.releases);
}

// Runs alone under valgrind (which puts its own operator new in place of
// the counting one): several load, use and unload cycles, each of a fresh
// copy, must leave no block behind and touch no byte amiss.
TEST(MemoryTest, LoadUseAndUnloadCycles) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    const std::string path = CopyOfModule("modbus-server-cycle-");
    std::string error;
    std::unique_ptr<LoadedModule> loaded = LoadedModule::Load(path, &error);
    ASSERT_NE(loaded, nullptr) << error;
    Exercise(loaded->exports());
    loaded.reset();
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace modbus_server
