// Fails every allocation point of a write, a read and an erase in turn:
// allocation 1, 2, ... of the call, until the call gets through without a
// failure. After each failed call the reply must be the empty reply, the
// request record must be as the host passed it, and every word, page,
// pacing entry and run-state field but the current time must be as before
// the call. Then, with memory back, the same request must have the same
// effect as on a module that never ran short.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <vector>

#include "host/loader/module_loader.h"
#include "request/dispatcher.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/test_requests.h"

namespace modbus_server {
namespace {

using testing::AllocationCounts;
using testing::FailureMode;
using testing::IsEmptyReply;
using testing::MakeErase;
using testing::MakeRead;
using testing::MakeWrite;
using testing::StartCounting;
using testing::StopCounting;

constexpr uint8_t kUnits[] = {0, 1, 2};
constexpr uint16_t kAreas[] = {kCoils, kDiscreteInputs, kHoldingRegisters,
                               kInputRegisters, NoArea};
constexpr uint64_t kTopPage = (AreaStore::kBound >> 8);

// Everything a call may change, in comparable form. Pages are probed at the
// low and the high end of the address space, where the cases write; the
// page counts catch any page elsewhere.
struct Snapshot {
  int64_t updateTime, currentTime;
  int32_t erasePending;
  uint32_t lastAddress;
  std::vector<AreaKey> declared;
  size_t pacingEntries;
  std::map<AreaKey, std::vector<PacingEntry>> pacing;
  std::map<AreaKey, size_t> pageCounts;
  std::map<std::pair<AreaKey, uint64_t>, std::vector<uint16_t>> pages;

  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const DriverModule& module) {
  Snapshot s;
  const DriverRunState& run = module.runState();
  s.updateTime = run.updateTime;
  s.currentTime = run.currentTime;
  s.erasePending = run.erasePending;
  s.lastAddress = run.lastAddress;
  s.declared = module.declaredAreas().keys();
  s.pacingEntries = module.pacingList().EntryCount();
  for (uint8_t unit : kUnits) {
    for (uint16_t area : kAreas) {
      AreaKey key = MakeAreaKey(unit, area);
      s.pacing[key] = module.pacingList().EntriesOf(key);
    }
  }
  for (const auto& [key, store] : module.stores().stores()) {
    s.pageCounts[key] = store.PageCount();
    auto probe = [&](uint64_t index) {
      if (const WordPage* page = store.FindPage(index)) {
        s.pages[{key, index}].assign(page->words, page->words + kPageWords);
      }
    };
    for (uint64_t index = 0; index < 64; ++index) probe(index);
    for (uint64_t index = kTopPage - 16; index <= kTopPage; ++index) {
      probe(index);
    }
  }
  return s;
}

std::vector<uint16_t> Ramp(size_t n, uint16_t first) {
  std::vector<uint16_t> words(n);
  for (size_t i = 0; i < n; ++i) words[i] = uint16_t(first + 7 * i);
  return words;
}

struct Case {
  const char* name;
  std::function<void(DriverModule&)> setUp;  // runs with memory to spare
  KALVORA_RequestRecord request;             // the call under failure
};

void Serve(DriverModule& module, KALVORA_RequestRecord request) {
  module.OutputFilter(request);
}

void Started(DriverModule& module) {
  module.InitEx(10);
  module.StartDevice();
}

// A module with holding registers of unit 1 written at 500..509, a store of
// input registers for unit 2, and a registration {480, 100} of unit 1 at 50.
void Populated(DriverModule& module) {
  Started(module);
  Serve(module, MakeWrite(3, 1, 500, Ramp(10, 1)));
  Serve(module, MakeWrite(4, 2, 0, Ramp(3, 9)));
  Serve(module, MakeRead(3, 1, 480, 100, 50));
}

KALVORA_RequestRecord WithCount(KALVORA_RequestRecord request, uint16_t count) {
  request.count = count;
  return request;
}

std::vector<Case> Cases() {
  return {
      {"write creating a store and nine pages, count lowered from 65535",
       Started, WithCount(MakeWrite(3, 1, 250, Ramp(2048, 3)), 65535)},
      {"write over old and new pages of an existing store", Populated,
       MakeWrite(3, 1, 0, Ramp(1500, 5), 51)},
      {"write spanning new pages at the top of the address space", Populated,
       MakeWrite(1, 1, AreaStore::kBound - 2048, Ramp(2048, 11), 52)},
      {"write of one word into a new page", Populated,
       MakeWrite(3, 1, 4000, Ramp(1, 13), 52)},
      {"read registering the first range of a key", Populated,
       MakeRead(4, 2, 0, 3, 52)},
      {"read appending a range to a key", Populated,
       MakeRead(3, 1, 200, 5, 53)},
      {"read of a key without area", Populated, MakeRead(7, 1, 0, 5, 53)},
      {"read splitting an aged entry into head, tail and itself", Populated,
       MakeRead(3, 1, 500, 10, 60)},
      {"read re-registering an exactly matching aged entry", Populated,
       MakeRead(3, 1, 480, 100, 61)},
      {"read answered from a fresh registration", Populated,
       MakeRead(3, 1, 495, 20, 55)},
      {"read swallowed after an erase, refreshing its entry",
       [](DriverModule& module) {
         Populated(module);
         Serve(module, MakeErase(4, 0, 54));
       },
       MakeRead(3, 1, 495, 20, 55)},
      {"erase of a store with pages", Populated, MakeErase(3, 1, 56)},
      {"erase of a key without store", Populated, MakeErase(2, 0, 56)},
  };
}

struct Outcome {
  KALVORA_ReplyRecord reply;
  KALVORA_RequestRecord request;
  Snapshot state;
};

Outcome RunWithoutFailure(const Case& c) {
  DriverModule module;
  c.setUp(module);
  Outcome outcome{{}, c.request, {}};
  outcome.reply = module.OutputFilter(outcome.request);
  outcome.state = Take(module);
  return outcome;
}

// Tries allocation points 1, 2, ... of c's call in the given mode. Returns
// the number of points at which a failure was injected.
uint64_t TryEveryAllocationPoint(const Case& c, FailureMode mode) {
  const Outcome expected = RunWithoutFailure(c);
  for (uint64_t nth = 1;; ++nth) {
    auto module = std::make_unique<DriverModule>();
    c.setUp(*module);
    const Snapshot before = Take(*module);
    KALVORA_RequestRecord request = c.request;
    KALVORA_ReplyRecord reply;
    StartCounting(mode, nth);
    try {
      reply = module->OutputFilter(request);
    } catch (...) {
      StopCounting();
      ADD_FAILURE() << c.name << ": an exception left the call at " << nth;
      return nth;
    }
    const AllocationCounts counts = StopCounting();
    if (counts.failures == 0) {
      EXPECT_EQ(std::memcmp(&reply, &expected.reply, sizeof reply), 0)
          << c.name;
      EXPECT_TRUE(Take(*module) == expected.state) << c.name;
      return nth - 1;
    }
    SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(nth));
    EXPECT_TRUE(IsEmptyReply(reply));
    EXPECT_EQ(std::memcmp(&request, &c.request, sizeof request), 0)
        << "the request record was changed";
    Snapshot after = Take(*module);
    EXPECT_EQ(after.currentTime, int32_t(TimeStampOf(c.request)));
    after.currentTime = before.currentTime;
    EXPECT_TRUE(after == before) << "the module's state changed";

    // Memory is back: the same request now does what it does anywhere.
    KALVORA_RequestRecord retry = c.request;
    KALVORA_ReplyRecord retried = module->OutputFilter(retry);
    EXPECT_EQ(std::memcmp(&retried, &expected.reply, sizeof retried), 0);
    EXPECT_EQ(std::memcmp(&retry, &expected.request, sizeof retry), 0);
    EXPECT_TRUE(Take(*module) == expected.state);
    if (::testing::Test::HasFailure()) return nth;
  }
}

TEST(AllocationFailureTest, EveryAllocationPointOfWriteReadAndErase) {
  uint64_t tried = 0;
  for (FailureMode mode : {FailureMode::kOnlyNth, FailureMode::kNthAndAfter}) {
    for (const Case& c : Cases()) {
      uint64_t points = TryEveryAllocationPoint(c, mode);
      std::cout << "[ points   ] " << points << "  " << c.name
                << (mode == FailureMode::kOnlyNth ? "" : " (memory stays out)")
                << "\n";
      tried += points;
    }
  }
  std::cout << "[ figures  ] " << tried << " allocation points tried\n";
}

TEST(AllocationFailureTest, WritesThatNeedMemoryReachSomeAllocation) {
  // Guards the test above: a write of new pages must allocate, or the
  // injector would see nothing and prove nothing.
  DriverModule module;
  Started(module);
  KALVORA_RequestRecord write = MakeWrite(3, 1, 250, Ramp(2048, 3));
  StartCounting();
  module.OutputFilter(write);
  EXPECT_GE(StopCounting().allocations, 1u);
}

TEST(AllocationFailureTest, StartDeviceShortOfMemoryIsCompletedByTheNextStart) {
  const std::vector<AreaKey> all = {1, 2, 4, 3};
  for (uint64_t nth = 1;; ++nth) {
    DriverModule module;
    StartCounting(FailureMode::kNthAndAfter, nth);
    module.StartDevice();
    const AllocationCounts counts = StopCounting();
    const std::vector<AreaKey>& keys = module.declaredAreas().keys();
    ASSERT_LE(keys.size(), all.size());
    EXPECT_TRUE(std::equal(keys.begin(), keys.end(), all.begin()));
    module.StartDevice();
    EXPECT_EQ(module.declaredAreas().keys(), all);
    if (counts.failures == 0) break;
  }
}

TEST(AllocationFailureTest, ModuleServesLongSequencesAfterRepeatedShortages) {
  // One of the first five allocations of every write fails (a write that
  // creates the store takes three: the store, its page index and a slab);
  // words that got through must read back, and once memory is back
  // everything that is written reads back.
  DriverModule module;
  Started(module);
  std::map<uint32_t, uint16_t> stored;  // address -> word, unit 0 registers
  for (uint32_t round = 0; round < 200; ++round) {
    const uint32_t address = (round * 97) % 6000;
    std::vector<uint16_t> words = Ramp(1 + round % 300, uint16_t(round));
    KALVORA_RequestRecord write = MakeWrite(3, 0, address, words, round);
    StartCounting(FailureMode::kOnlyNth, 1 + round % 5);
    KALVORA_ReplyRecord reply = module.OutputFilter(write);
    const bool failed = StopCounting().failures > 0;
    EXPECT_TRUE(IsEmptyReply(reply));
    if (!failed) {
      for (size_t i = 0; i < words.size(); ++i) stored[address + i] = words[i];
    }
  }
  for (uint32_t start = 0; start < 6400; start += 2048) {
    Serve(module, MakeRead(3, 0, start, 2048, 1000));  // registers
    KALVORA_RequestRecord read = MakeRead(3, 0, start, 2048, 1001);
    std::vector<uint16_t> words =
        testing::ReplyWords(module.OutputFilter(read));
    ASSERT_EQ(words.size(), 2048u);
    for (uint32_t i = 0; i < 2048; ++i) {
      auto it = stored.find(start + i);
      ASSERT_EQ(words[i], it == stored.end() ? 0 : it->second)
          << "address " << start + i;
    }
  }
}

// Calls fn with allocation nth and all later ones failing; false once a
// call got through without a failure. An exception that leaves fn fails
// the test.
template <typename Fn>
bool FailsAt(uint64_t nth, Fn fn) {
  StartCounting(FailureMode::kNthAndAfter, nth);
  try {
    fn();
  } catch (...) {
    StopCounting();
    ADD_FAILURE() << "an exception left an export at allocation " << nth;
    return false;
  }
  return StopCounting().failures > 0;
}

// The same through the exports of the built module: its allocations go
// through this binary's operator new, so the injector reaches them.
TEST(AllocationFailureTest, ExportsOfTheLoadedModuleLetNoExceptionOut) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("modbus-server-alloc-" + std::to_string(getpid()) + ".so");
  std::filesystem::copy_file(MODBUS_SERVER_MODULE_PATH, path,
                             std::filesystem::copy_options::overwrite_existing);
  std::string error;
  std::unique_ptr<LoadedModule> loaded = LoadedModule::Load(path, &error);
  ASSERT_NE(loaded, nullptr) << error;
  const ModuleExports& e = loaded->exports();
  const uint16_t word = 10;
  e.InitEx(0, &word);
  uint64_t points = 0;
  for (uint64_t nth = 1; FailsAt(nth, [&] { e.StartDevice(); }); ++nth) {
    ++points;
  }
  const KALVORA_RequestRecord write = MakeWrite(16, 4, 1000, Ramp(2048, 17), 1);
  for (uint64_t nth = 1;; ++nth) {
    KALVORA_RequestRecord request = write;
    KALVORA_ReplyRecord reply;
    if (!FailsAt(nth, [&] { reply = e.OutputFilter(&request); })) break;
    ++points;
    EXPECT_TRUE(IsEmptyReply(reply));
    EXPECT_EQ(std::memcmp(&request, &write, sizeof request), 0);
  }
  const KALVORA_RequestRecord read = MakeRead(3, 4, 1000, 2048, 2);
  for (uint64_t nth = 1;; ++nth) {
    KALVORA_RequestRecord request = read;
    KALVORA_ReplyRecord reply;
    if (!FailsAt(nth, [&] { reply = e.OutputFilter(&request); })) break;
    ++points;
    EXPECT_TRUE(IsEmptyReply(reply));
  }
  KALVORA_RequestRecord again = read;
  EXPECT_EQ(testing::ReplyWords(e.OutputFilter(&again)), Ramp(2048, 17))
      << "the words written once memory was back read back";
  EXPECT_GE(points, 3u);
  std::cout << "[ figures  ] " << points
            << " allocation points tried through the exports\n";
  loaded.reset();
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace modbus_server
