// Benchmarks of the built module, called through its exports as a host
// calls them, beside the floor that any implementation must pay: zeroing a
// 4104-byte reply and copying the words of the request.
//
// Every case reports the counter floor_words; bench/ratios.py divides the
// case's time by that of Floor/words:<floor_words> from the same run.
//
// Each case starts from a freshly loaded module (the module keeps its
// memory and pacing list from load to unload, and no export empties the
// list), except that the pacing cases keep their large lists between the
// runs of one case: answered reads change no state.

#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/loader/module_loader.h"
#include "tests/support/test_requests.h"

namespace modbus_server {
namespace {

using testing::MakeErase;
using testing::MakeRead;
using testing::MakeWrite;

constexpr uint8_t kReadHolding = 3;
constexpr uint8_t kWriteHolding = 16;
constexpr uint32_t kNow = 1000;
// An update time no request of a case outlives: every registered read is
// answered.
constexpr uint16_t kAnswerAll = 65535;
// Ranges of the pacing lists: 125 words, one every 128 addresses.
constexpr uint16_t kRangeWords = 125;
constexpr uint32_t kRangeStride = 128;
// Words in a page of the module's memory.
constexpr uint32_t kPageWords = 256;
// The pages that WriteNewPages writes before each erase: 512 KB of words.
constexpr uint32_t kPagesPerStore = 1024;

std::string g_modulePath = MODBUS_SERVER_MODULE_PATH;

// The one module in hand, and the name of the state it holds ("" when a
// case has used it and it must be loaded afresh).
struct Session {
  std::unique_ptr<LoadedModule> module;
  std::string state;
};
Session g_session;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "module_bench: %s\n", message.c_str());
  std::exit(1);
}

// Unloads the module in hand, loads it afresh, sets the update time and
// starts the device.
const ModuleExports& Reload(uint16_t updateTime) {
  g_session.module.reset();
  g_session.state.clear();
  std::string error;
  g_session.module = LoadedModule::Load(g_modulePath, &error);
  if (g_session.module == nullptr) Fail(error);
  const ModuleExports& module = g_session.module->exports();
  module.InitEx(0, &updateTime);
  module.StartDevice();
  return module;
}

KALVORA_ReplyRecord Send(const ModuleExports& module,
                         KALVORA_RequestRecord& request) {
  return module.OutputFilter(&request);
}

std::vector<uint16_t> Pattern(size_t words) {
  std::vector<uint16_t> pattern(words);
  for (size_t i = 0; i < words; ++i) pattern[i] = static_cast<uint16_t>(i);
  return pattern;
}

void SetFloor(benchmark::State& state, int64_t words) {
  state.counters["floor_words"] = static_cast<double>(words);
}

// The key of index k (0 to 1279): units 0 to 255 of holding registers,
// then of input registers, coils, discrete inputs and of no area.
struct KeyRequest {
  uint8_t functionCode;
  uint8_t unit;
};
KeyRequest KeyOfIndex(int k) {
  static constexpr uint8_t kFunctionCodes[] = {3, 4, 1, 2, 7};
  return {kFunctionCodes[k / 256], static_cast<uint8_t>(k % 256)};
}

// Registers `entries` disjoint ranges on key k. Descending addresses, so
// that each registration's scan of the key's earlier entries fails fast;
// the range at address 0 is the key's last entry.
void RegisterRanges(const ModuleExports& module, int k, int entries) {
  const KeyRequest key = KeyOfIndex(k);
  for (int j = entries - 1; j >= 0; --j) {
    KALVORA_RequestRecord read = MakeRead(key.functionCode, key.unit,
                                          j * kRangeStride, kRangeWords, kNow);
    Send(module, read);
  }
}

// Spreads `entries` over keys first to first + keyCount - 1, as evenly as
// they go.
void SpreadRanges(const ModuleExports& module, int first, int keyCount,
                  int entries) {
  for (int k = 0; k < keyCount; ++k) {
    RegisterRanges(module, first + k,
                   entries / keyCount + (k < entries % keyCount ? 1 : 0));
  }
}

// The module holding the named pacing state: reused when it holds it
// already, else loaded afresh and built by build().
template <typename Build>
const ModuleExports& ModuleWithState(const std::string& name, Build build) {
  if (g_session.module != nullptr && g_session.state == name) {
    return g_session.module->exports();
  }
  const ModuleExports& module = Reload(kAnswerAll);
  build(module);
  g_session.state = name;
  return module;
}

// ---- The floor ----------------------------------------------------------

void BM_Floor(benchmark::State& state) {
  const auto words = static_cast<size_t>(state.range(0));
  KALVORA_RequestRecord request =
      MakeWrite(kWriteHolding, 1, 0, Pattern(words));
  KALVORA_ReplyRecord reply;
  for (auto _ : state) {
    std::memset(&reply, 0, sizeof reply);
    benchmark::ClobberMemory();
    std::memcpy(reply.data, request.words, 2 * words);
    benchmark::DoNotOptimize(reply);
    benchmark::ClobberMemory();
  }
  SetFloor(state, state.range(0));
}
BENCHMARK(BM_Floor)->ArgName("words")->Arg(0)->Arg(1)->Arg(125)->Arg(2048);

// The floor of a write onto new pages: the same, but the words go into
// memory that the last 512 KB of writes did not touch, as the pages of
// WriteNewPages do. Any store must hold 1,024 pages before that case erases
// them, so their memory cannot all stay in the cache as the reply does.
void BM_FloorNewMemory(benchmark::State& state) {
  const auto words = static_cast<size_t>(state.range(0));
  const uint32_t pagesPerWrite = (words + kPageWords - 1) / kPageWords;
  KALVORA_RequestRecord request =
      MakeWrite(kWriteHolding, 1, 0, Pattern(words));
  std::vector<uint16_t> memory(size_t{kPagesPerStore} * kPageWords);
  KALVORA_ReplyRecord reply;
  uint32_t page = 0;
  for (auto _ : state) {
    if (page == kPagesPerStore) page = 0;
    std::memset(&reply, 0, sizeof reply);
    benchmark::ClobberMemory();
    std::memcpy(memory.data() + size_t{page} * kPageWords, request.words,
                2 * words);
    benchmark::DoNotOptimize(reply);
    benchmark::DoNotOptimize(memory.data());
    benchmark::ClobberMemory();
    page += pagesPerWrite;
  }
}
BENCHMARK(BM_FloorNewMemory)->ArgName("words")->Arg(1)->Arg(125)->Arg(2048);

// ---- Writes -------------------------------------------------------------

void BM_WriteExistingPages(benchmark::State& state) {
  const auto words = static_cast<size_t>(state.range(0));
  const ModuleExports& module = Reload(kAnswerAll);
  KALVORA_RequestRecord write = MakeWrite(kWriteHolding, 1, 0, Pattern(words));
  Send(module, write);
  for (auto _ : state) {
    KALVORA_ReplyRecord reply = Send(module, write);
    benchmark::DoNotOptimize(reply);
  }
  SetFloor(state, state.range(0));
}
BENCHMARK(BM_WriteExistingPages)->ArgName("words")->Arg(1)->Arg(125)->Arg(2048);

// Every write lands on pages never written before. The store is erased,
// untimed, each time it holds kPagesPerStore pages, so memory stays bounded.
void BM_WriteNewPages(benchmark::State& state) {
  const auto words = static_cast<size_t>(state.range(0));
  const uint32_t pagesPerWrite = (words + kPageWords - 1) / kPageWords;
  const ModuleExports& module = Reload(kAnswerAll);
  KALVORA_RequestRecord write = MakeWrite(kWriteHolding, 1, 0, Pattern(words));
  KALVORA_RequestRecord erase = MakeErase(kWriteHolding, 1);
  uint32_t page = 0;
  for (auto _ : state) {
    if (page == kPagesPerStore) {
      state.PauseTiming();
      Send(module, erase);
      page = 0;
      state.ResumeTiming();
    }
    write.address = page * kPageWords;
    KALVORA_ReplyRecord reply = Send(module, write);
    benchmark::DoNotOptimize(reply);
    page += pagesPerWrite;
  }
  SetFloor(state, state.range(0));
}
BENCHMARK(BM_WriteNewPages)->ArgName("words")->Arg(1)->Arg(125)->Arg(2048);

// ---- Filling a store ----------------------------------------------------

// The order in which a fill case writes its pages.
enum class FillOrder { kAscending, kDescending, kRandom };

// Page numbers 0 to pages - 1 in the order of the case; the random order is
// the same in every run.
std::vector<uint32_t> FillSequence(uint32_t pages, FillOrder order) {
  std::vector<uint32_t> sequence(pages);
  for (uint32_t i = 0; i < pages; ++i) sequence[i] = i;
  if (order == FillOrder::kDescending) {
    std::reverse(sequence.begin(), sequence.end());
  } else if (order == FillOrder::kRandom) {
    std::mt19937 random(20261225);
    std::shuffle(sequence.begin(), sequence.end(), random);
  }
  return sequence;
}

// One iteration is a write of one word onto a page never written, pages 16
// apart; a run fills a store from empty to `pages` pages, erases it
// untimed and fills it again, so its time per iteration is what filling
// costs a page.
void Fill(benchmark::State& state, FillOrder order, uint32_t pages) {
  constexpr uint32_t kPageStride = 16;
  const std::vector<uint32_t> sequence = FillSequence(pages, order);
  const ModuleExports& module = Reload(kAnswerAll);
  KALVORA_RequestRecord write = MakeWrite(kWriteHolding, 1, 0, {7});
  KALVORA_RequestRecord erase = MakeErase(kWriteHolding, 1);
  // One untimed fill first, so that every case and order finds the heap
  // as the last fill left it, not the kernel's untouched memory.
  for (uint32_t page : sequence) {
    write.address = page * kPageStride * kPageWords;
    Send(module, write);
  }
  Send(module, erase);
  size_t next = 0;
  for (auto _ : state) {
    if (next == sequence.size()) {
      state.PauseTiming();
      Send(module, erase);
      next = 0;
      state.ResumeTiming();
    }
    write.address = sequence[next++] * kPageStride * kPageWords;
    KALVORA_ReplyRecord reply = Send(module, write);
    benchmark::DoNotOptimize(reply);
  }
  // Past the loop, the timer has stopped.
  Send(module, erase);
  SetFloor(state, 1);
}
// Each run is whole fills, at least 10^5 writes, so that the small stores
// are timed over more than a few microseconds.
void RegisterFillCases() {
  constexpr struct {
    const char* name;
    FillOrder order;
  } kOrders[] = {{"BM_FillAscending", FillOrder::kAscending},
                 {"BM_FillDescending", FillOrder::kDescending},
                 {"BM_FillRandom", FillOrder::kRandom}};
  for (uint32_t pages : {1000u, 100000u, 1000000u}) {
    for (const auto& o : kOrders) {
      const std::string name =
          std::string(o.name) + "/pages:" + std::to_string(pages);
      const uint32_t fills = std::max(1u, 100000 / pages);
      benchmark::RegisterBenchmark(name.c_str(), Fill, o.order, pages)
          ->Iterations(int64_t{fills} * pages);
    }
  }
}

// ---- Reads --------------------------------------------------------------

// A read of a young registration over a fully written range.
void BM_ReadAnswered(benchmark::State& state) {
  const auto words = static_cast<uint16_t>(state.range(0));
  const ModuleExports& module = Reload(kAnswerAll);
  KALVORA_RequestRecord write =
      MakeWrite(kWriteHolding, 1, 0, Pattern(KALVORA_MaxRequestWords));
  Send(module, write);
  KALVORA_RequestRecord read = MakeRead(kReadHolding, 1, 0, words, kNow);
  Send(module, read);
  if (Send(module, read).byteCount != 2u * words) {
    state.SkipWithError("the read is not answered");
    return;
  }
  for (auto _ : state) {
    KALVORA_ReplyRecord reply = Send(module, read);
    benchmark::DoNotOptimize(reply);
  }
  SetFloor(state, state.range(0));
}
BENCHMARK(BM_ReadAnswered)->ArgName("words")->Arg(1)->Arg(125)->Arg(2048);

// A read whose registration has aged: it is withheld and re-registered.
// Each read comes one update time after the last, so every one has aged.
void BM_ReadWithheld(benchmark::State& state) {
  constexpr uint16_t kUpdateTime = 10;
  const auto words = static_cast<uint16_t>(state.range(0));
  const ModuleExports& module = Reload(kUpdateTime);
  KALVORA_RequestRecord write =
      MakeWrite(kWriteHolding, 1, 0, Pattern(KALVORA_MaxRequestWords));
  Send(module, write);
  uint32_t now = kNow;
  KALVORA_RequestRecord read = MakeRead(kReadHolding, 1, 0, words, now);
  Send(module, read);
  for (auto _ : state) {
    now += kUpdateTime;
    records::SetTimeStamp(read, now);
    KALVORA_ReplyRecord reply = Send(module, read);
    benchmark::DoNotOptimize(reply);
  }
  SetFloor(state, 0);
}
BENCHMARK(BM_ReadWithheld)->ArgName("words")->Arg(1)->Arg(125)->Arg(2048);

// The first read of a range: withheld, and its range registered. A fresh
// module (loaded untimed) takes kReadsPerModule of them, spread over
// kKeys keys, so no key ever holds more than kReadsPerModule / kKeys
// entries.
void BM_ReadFirst(benchmark::State& state) {
  constexpr int kKeys = 64;
  constexpr int kReadsPerModule = 1024;
  const ModuleExports* module = &Reload(kAnswerAll);
  KALVORA_RequestRecord read = MakeRead(kReadHolding, 0, 0, kRangeWords, kNow);
  int reads = 0;
  for (auto _ : state) {
    if (reads == kReadsPerModule) {
      state.PauseTiming();
      module = &Reload(kAnswerAll);
      reads = 0;
      state.ResumeTiming();
    }
    read.unit = static_cast<uint8_t>(reads % kKeys);
    read.address = (reads / kKeys) * kRangeStride;
    KALVORA_ReplyRecord reply = Send(*module, read);
    benchmark::DoNotOptimize(reply);
    ++reads;
  }
  SetFloor(state, 0);
}
BENCHMARK(BM_ReadFirst);

// An answered one-word read of a page in a store of `pages` pages, pages 16
// apart, written in random order: what finding a page costs as a store
// grows. The store is written untimed.
void BM_ReadInStoreOf(benchmark::State& state) {
  constexpr uint32_t kPageStride = 16;
  const auto pages = static_cast<uint32_t>(state.range(0));
  const ModuleExports& module = ModuleWithState(
      "store/" + std::to_string(pages), [&](const ModuleExports& fresh) {
        KALVORA_RequestRecord write = MakeWrite(kWriteHolding, 1, 0, {7});
        for (uint32_t page : FillSequence(pages, FillOrder::kRandom)) {
          write.address = page * kPageStride * kPageWords;
          Send(fresh, write);
        }
      });
  const uint32_t address = pages / 2 * kPageStride * kPageWords;
  KALVORA_RequestRecord read = MakeRead(kReadHolding, 1, address, 1, kNow);
  Send(module, read);
  if (Send(module, read).byteCount != 2) {
    state.SkipWithError("the read is not answered");
    return;
  }
  for (auto _ : state) {
    KALVORA_ReplyRecord reply = Send(module, read);
    benchmark::DoNotOptimize(reply);
  }
  SetFloor(state, 1);
}
BENCHMARK(BM_ReadInStoreOf)->ArgName("pages")->Arg(1)->Arg(1000)->Arg(1000000);

// ---- Erases -------------------------------------------------------------

// Erase of a store of `pages` pages; the write that fills it is untimed.
void BM_EraseStore(benchmark::State& state) {
  const auto pages = static_cast<size_t>(state.range(0));
  const ModuleExports& module = Reload(kAnswerAll);
  KALVORA_RequestRecord write =
      MakeWrite(kWriteHolding, 1, 0, Pattern(pages * kPageWords));
  KALVORA_RequestRecord erase = MakeErase(kWriteHolding, 1);
  for (auto _ : state) {
    Send(module, write);
    const auto start = std::chrono::steady_clock::now();
    KALVORA_ReplyRecord reply = Send(module, erase);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(reply);
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  SetFloor(state, 0);
}
BENCHMARK(BM_EraseStore)->ArgName("pages")->Arg(1)->Arg(8)->UseManualTime();

// What the two clock readings around each timed erase add by themselves.
void BM_ClockPair(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  SetFloor(state, 0);
}
BENCHMARK(BM_ClockPair)->UseManualTime();

void BM_EraseNoStore(benchmark::State& state) {
  const ModuleExports& module = Reload(kAnswerAll);
  KALVORA_RequestRecord erase = MakeErase(kWriteHolding, 1);
  for (auto _ : state) {
    KALVORA_ReplyRecord reply = Send(module, erase);
    benchmark::DoNotOptimize(reply);
  }
  SetFloor(state, 0);
}
BENCHMARK(BM_EraseNoStore);

// ---- Read pacing --------------------------------------------------------

// An answered 125-word read of key 0 with `entries` ranges spread over
// `keys` keys. The read's range is the last of its key's entries, so the
// read scans every entry of its own key.
void BM_PacingRead(benchmark::State& state) {
  const auto entries = static_cast<int>(state.range(0));
  const auto keys = static_cast<int>(state.range(1));
  const ModuleExports& module = ModuleWithState(
      "pacing/" + std::to_string(entries) + "/" + std::to_string(keys),
      [&](const ModuleExports& fresh) {
        KALVORA_RequestRecord write =
            MakeWrite(kWriteHolding, 0, 0, Pattern(KALVORA_MaxRequestWords));
        Send(fresh, write);
        SpreadRanges(fresh, 0, keys, entries);
      });
  KALVORA_RequestRecord read = MakeRead(kReadHolding, 0, 0, kRangeWords, kNow);
  if (Send(module, read).byteCount != 2u * kRangeWords) {
    state.SkipWithError("the read is not answered");
    return;
  }
  for (auto _ : state) {
    KALVORA_ReplyRecord reply = Send(module, read);
    benchmark::DoNotOptimize(reply);
  }
  state.counters["key_entries"] = entries / keys + (entries % keys ? 1 : 0);
  SetFloor(state, kRangeWords);
}
// Every list size over 1, 32 and 1,024 keys, as far as it has entries for
// them (10 entries go over 1 and 10 keys).
void PacingListShapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"entries", "keys"});
  b->Args({10, 1})->Args({10, 10});
  for (int64_t entries : {1000, 100000}) {
    for (int64_t keys : {1, 32, 1024}) b->Args({entries, keys});
  }
}
BENCHMARK(BM_PacingRead)->Apply(PacingListShapes);

// The same read, its key holding 10 entries, while `others` entries sit on
// `otherKeys` other keys.
void BM_PacingOtherKeys(benchmark::State& state) {
  constexpr int kOwnEntries = 10;
  const auto others = static_cast<int>(state.range(0));
  const auto otherKeys = static_cast<int>(state.range(1));
  const ModuleExports& module = ModuleWithState(
      "others/" + std::to_string(others) + "/" + std::to_string(otherKeys),
      [&](const ModuleExports& fresh) {
        KALVORA_RequestRecord write =
            MakeWrite(kWriteHolding, 0, 0, Pattern(KALVORA_MaxRequestWords));
        Send(fresh, write);
        if (otherKeys > 0) SpreadRanges(fresh, 1, otherKeys, others);
        RegisterRanges(fresh, 0, kOwnEntries);
      });
  KALVORA_RequestRecord read = MakeRead(kReadHolding, 0, 0, kRangeWords, kNow);
  if (Send(module, read).byteCount != 2u * kRangeWords) {
    state.SkipWithError("the read is not answered");
    return;
  }
  for (auto _ : state) {
    KALVORA_ReplyRecord reply = Send(module, read);
    benchmark::DoNotOptimize(reply);
  }
  SetFloor(state, kRangeWords);
}
BENCHMARK(BM_PacingOtherKeys)
    ->ArgNames({"others", "otherKeys"})
    ->Args({0, 0})
    ->Args({100000, 1})
    ->Args({100000, 1023});

// The cases rely on a reload giving a fresh module: the platform must
// really unload it when the last handle goes.
void CheckReloadIsFresh() {
  const ModuleExports* module = &Reload(kAnswerAll);
  KALVORA_RequestRecord write = MakeWrite(kWriteHolding, 1, 0, {7});
  Send(*module, write);
  module = &Reload(kAnswerAll);
  KALVORA_RequestRecord read = MakeRead(kReadHolding, 1, 0, 1, kNow);
  Send(*module, read);
  if (Send(*module, read).byteCount != 0) {
    Fail("a reload of " + g_modulePath + " kept the old module's memory");
  }
  g_session.module.reset();
}

// The untimed erases of WriteNewPages and of the fills give a store's
// memory back, and glibc would hand the freed top of its heap to the kernel
// at once; the next timed writes would then pay the kernel's page faults
// for memory that the process takes straight back. The heap keeps that
// memory instead (up to 1 GB, room for the largest fill's 512 MB), so that
// the cases time the module's work, as for a host that fills its memory
// once.
void KeepFreedHeap() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

// Takes --module=PATH out of the arguments.
void TakeModuleArgument(int* argc, char** argv) {
  constexpr const char kFlag[] = "--module=";
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
      g_modulePath = argv[i] + sizeof kFlag - 1;
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
}

}  // namespace
}  // namespace modbus_server

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  modbus_server::TakeModuleArgument(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  modbus_server::KeepFreedHeap();
  modbus_server::CheckReloadIsFresh();
  modbus_server::RegisterFillCases();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
