// Drives the built module through its exports and the reference model side
// by side with long seeded random sequences of calls, and compares the
// whole reply and every byte of the request record after every call. A
// DriverModule runs along as a third party so that its inner state (run
// state, pacing entries, pages and words) can be compared with the model's.
//
// Each seed gets a fresh copy of the module file, so that every run starts
// from a freshly loaded module. On a mismatch the seed is printed and the
// call sequence is shrunk to a short reproducer.
//
// Environment: MODBUS_SERVER_DIFF_SEEDS (number of seeds, default 400),
// MODBUS_SERVER_DIFF_CALLS (calls per seed, default 5000),
// MODBUS_SERVER_DIFF_FIRST_SEED (first seed, default 1).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/loader/module_loader.h"
#include "host/records/record_access.h"
#include "request/dispatcher.h"
#include "tests/support/model/reference_model.h"
#include "util/contract.h"

#ifndef MODBUS_SERVER_MODULE_PATH
#error "MODBUS_SERVER_MODULE_PATH must name the built module"
#endif

namespace modbus_server {
namespace {

using model::ReferenceModel;

// splitmix64: small, fast and the same on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // REQUIRES: n > 0. Uniform enough for test generation.
  uint64_t Below(uint64_t n) {
    MODBUS_SERVER_REQUIRE(n > 0);
    return Next() % n;
  }
  bool Percent(int p) { return Below(100) < uint64_t(p); }

 private:
  uint64_t state_;
};

struct Call {
  enum Kind {
    kInitEx,
    kStartDevice,
    kCloseDevice,
    kInputFilter,
    kDescribe,  // every export that only writes constants
    kRequest
  };
  Kind kind = kRequest;
  uint16_t parameterWord = 0;
  records::RequestFields request;  // kRequest
  uint64_t fillSeed = 0;  // the bytes the module must neither read nor touch
};

std::string Describe(const Call& call) {
  std::ostringstream out;
  switch (call.kind) {
    case Call::kInitEx: out << "InitEx(" << call.parameterWord << ")"; break;
    case Call::kStartDevice: out << "StartDevice()"; break;
    case Call::kCloseDevice: out << "CloseDevice()"; break;
    case Call::kInputFilter: out << "InputFilter()"; break;
    case Call::kDescribe: out << "description exports"; break;
    case Call::kRequest:
      out << "OutputFilter(command " << int(call.request.command) << ", unit "
          << int(call.request.unit) << ", fc " << int(call.request.functionCode)
          << ", address " << call.request.address << ", count "
          << call.request.count << ", time " << call.request.timeStamp
          << ", fill " << call.fillSeed << ")";
      break;
  }
  return out.str();
}

// The call's request fields over random bytes from its fill seed.
KALVORA_RequestRecord RecordOf(const Call& call) {
  KALVORA_RequestRecord request;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&request);
  Rng fill(call.fillSeed);
  for (size_t i = 0; i < sizeof request; i += 8) {
    uint64_t random = fill.Next();
    std::memcpy(bytes + i, &random, std::min<size_t>(8, sizeof request - i));
  }
  records::SetRequestFields(request, call.request);
  return request;
}

// Generates calls biased towards what makes reads answered: reads of
// ranges that were written or registered shortly before, small time steps
// against the update time, and occasional rare events.
class CallGenerator {
 public:
  explicit CallGenerator(uint64_t seed) : rng_(seed) {
    timeStep_ = 1 + rng_.Below(rng_.Percent(70) ? 4 : 40);
    time_ = rng_.Percent(20) ? uint32_t(0) - uint32_t(rng_.Below(5000))
                             : uint32_t(rng_.Below(100000));
  }

  std::vector<Call> Generate(size_t calls) {
    std::vector<Call> sequence;
    if (rng_.Percent(90)) {
      sequence.push_back(InitEx(uint16_t(timeStep_ * (2 + rng_.Below(200)))));
      sequence.push_back(Simple(Call::kStartDevice));
    }
    while (sequence.size() < calls) sequence.push_back(Next());
    return sequence;
  }

 private:
  struct Range {
    uint8_t unit, functionCode;
    uint32_t address;
    uint16_t count;
  };

  Call Simple(Call::Kind kind) {
    Call call;
    call.kind = kind;
    return call;
  }
  Call InitEx(uint16_t word) {
    Call call = Simple(Call::kInitEx);
    call.parameterWord = word;
    return call;
  }

  Call Next() {
    uint64_t r = rng_.Below(1000);
    if (r < 6) return InitEx(ParameterWord());
    if (r < 10) return Simple(Call::kStartDevice);
    if (r < 13) return Simple(Call::kCloseDevice);
    if (r < 16) return Simple(Call::kInputFilter);
    if (r < 18) return Simple(Call::kDescribe);
    return Request();
  }

  uint16_t ParameterWord() {
    switch (rng_.Below(6)) {
      case 0: return 0;
      case 1: return 65535;
      case 2: return uint16_t(rng_.Next());
      default: return uint16_t(1 + rng_.Below(80));
    }
  }

  Call Request() {
    Call call;
    call.fillSeed = rng_.Next();
    uint64_t c = rng_.Below(100);
    call.request.command = c < 55   ? 0
                           : c < 88 ? 1
                           : c < 91 ? 2
                                    : uint8_t(3 + rng_.Below(253));
    Range range = recent_.empty() || rng_.Percent(20) ? FreshRange()
                  : rng_.Percent(25)                  ? recent_.back()
                  : rng_.Percent(30) ? recent_[rng_.Below(recent_.size())]
                                     : ReusedRange();
    call.request.unit = range.unit;
    call.request.functionCode = range.functionCode;
    call.request.address = range.address;
    call.request.count = range.count;
    if (call.request.command <= 1) Remember(range);
    AdvanceTime();
    call.request.timeStamp = time_;
    return call;
  }

  void Remember(const Range& range) {
    if (recent_.size() == 48) recent_.erase(recent_.begin());
    recent_.push_back(range);
  }

  Range ReusedRange() {
    Range range = recent_[rng_.Below(recent_.size())];
    if (rng_.Percent(25)) range.functionCode = SameArea(range.functionCode);
    if (range.count > 0 && rng_.Percent(50)) {
      uint16_t offset = uint16_t(rng_.Below(range.count));
      range.address += offset;
      range.count = uint16_t(rng_.Below(range.count - offset + 1));
    } else if (rng_.Percent(10)) {
      range.address += uint32_t(rng_.Below(5)) - 2;
      range.count = uint16_t(range.count + rng_.Below(5) - 2);
    }
    return range;
  }

  uint8_t SameArea(uint8_t functionCode) {
    static const uint8_t kCoils[] = {1, 5, 15};
    static const uint8_t kHolding[] = {3, 6, 16};
    if (functionCode == 1 || functionCode == 5 || functionCode == 15) {
      return kCoils[rng_.Below(3)];
    }
    if (functionCode == 3 || functionCode == 6 || functionCode == 16) {
      return kHolding[rng_.Below(3)];
    }
    return functionCode;
  }

  Range FreshRange() {
    static const uint8_t kUnits[] = {0, 1, 2, 17, 255};
    static const uint8_t kCodes[] = {1, 2, 3, 4, 5, 6, 15, 16};
    Range range;
    range.unit =
        rng_.Percent(85) ? kUnits[rng_.Below(5)] : uint8_t(rng_.Next());
    range.functionCode =
        rng_.Percent(80) ? kCodes[rng_.Below(8)] : uint8_t(rng_.Next());
    range.address = Address();
    range.count = Count();
    return range;
  }

  uint32_t Address() {
    switch (rng_.Below(8)) {
      case 0: return uint32_t(rng_.Next());
      case 1:
      case 2: return uint32_t(0) - 1 - uint32_t(rng_.Below(4200));
      case 3:
        return uint32_t(rng_.Below(64)) * 256 + uint32_t(rng_.Below(3)) - 1;
      default: return uint32_t(rng_.Below(1200));
    }
  }

  uint16_t Count() {
    switch (rng_.Below(12)) {
      case 0: return 0;
      case 1: return 65535;
      case 2: return uint16_t(2046 + rng_.Below(5));
      case 3: return uint16_t(rng_.Next());
      case 4:
      case 5: return uint16_t(rng_.Below(600));
      default: return uint16_t(1 + rng_.Below(20));
    }
  }

  void AdvanceTime() {
    uint64_t r = rng_.Below(1000);
    if (r < 400) return;  // stands still
    if (r < 960)
      time_ += uint32_t(rng_.Below(timeStep_ + 1));
    else if (r < 980)
      time_ += uint32_t(rng_.Below(2000));
    else if (r < 990)
      time_ -= uint32_t(rng_.Below(50));  // steps back
    else if (r < 994)
      time_ = uint32_t(0) - uint32_t(rng_.Below(100));  // wraps
    else if (r < 997)
      time_ = 0x80000000u - uint32_t(rng_.Below(50));  // sign
    else
      time_ = uint32_t(rng_.Next());
  }

  Rng rng_;
  uint32_t time_;
  uint64_t timeStep_;
  std::vector<Range> recent_;
};

// Tells this run's module copies from those of runs beside it.
std::string RunToken() {
  static const std::string token = std::to_string(
      std::chrono::steady_clock::now().time_since_epoch().count());
  return token;
}

// A fresh copy of the module file, loaded, and removed again on destruction.
class FreshModule {
 public:
  explicit FreshModule(uint64_t serial) {
    const std::filesystem::path original = MODBUS_SERVER_MODULE_PATH;
    path_ = std::filesystem::temp_directory_path() /
            ("modbus-server-diff-" + RunToken() + "-" + std::to_string(serial) +
             original.extension().string());
    std::filesystem::copy_file(
        original, path_, std::filesystem::copy_options::overwrite_existing);
    std::string error;
    loaded_ = LoadedModule::Load(path_.string(), &error);
    if (loaded_ == nullptr) ADD_FAILURE() << error;
  }
  ~FreshModule() {
    loaded_.reset();
    std::filesystem::remove(path_);
  }
  const ModuleExports* exports() const {
    return loaded_ ? &loaded_->exports() : nullptr;
  }

 private:
  std::filesystem::path path_;
  std::unique_ptr<LoadedModule> loaded_;
};

uint64_t serial = 0;

// Calls every export that only writes constants, into buffers of their
// documented sizes; the state they must not touch is compared afterwards.
void CallDescriptionExports(const ModuleExports& e) {
  KALVORA_AttributeRecord attribute;
  e.GetAttributeEx(&attribute);
  KALVORA_DeviceTypeRecord rows[4];
  uint32_t rowCount;
  e.GetDeviceTableEx(rows, &rowCount);
  char text[64];
  for (uint32_t index = 0; index < e.TimeoutComboNo(); ++index) {
    e.TimeoutComboData(index, text);
  }
  e.TimeoutDescription(text);
  e.TurnAroundDescription(text);
  uint32_t low, high;
  e.TurnAroundLineData(&low, &high);
  e.ParameterEnable();
  e.TurnAroundType();
  e.ShaSign();
}

// The first difference between the model and the deep state of a
// DriverModule, or an empty text.
std::string CompareState(const ReferenceModel& m, const DriverModule& d,
                         bool withWords) {
  std::ostringstream out;
  const DriverRunState& s = d.runState();
  if (s.updateTime != m.updateTime || s.currentTime != m.currentTime ||
      s.erasePending != m.erasePending || s.lastAddress != m.lastAddress) {
    out << "run state differs: module (" << s.updateTime << ", "
        << s.currentTime << ", " << s.erasePending << ", " << s.lastAddress
        << ") model (" << m.updateTime << ", " << m.currentTime << ", "
        << m.erasePending << ", " << m.lastAddress << ")";
    return out.str();
  }
  if (d.pacingList().EntryCount() != m.pacing.size()) {
    out << "pacing entries: module " << d.pacingList().EntryCount()
        << ", model " << m.pacing.size();
    return out.str();
  }
  if (d.stores().StoreCount() != m.storeKeys.size())
    return "store count differs";
  if (!withWords) return "";
  if (d.declaredAreas().keys() != m.declaredAreas)
    return "declared areas differ";
  std::map<AreaKey, std::vector<PacingEntry>> modelByKey;
  for (const model::PacingEntry& e : m.pacing) {
    modelByKey[e.key].push_back({e.address, e.count, e.registeredAt, e.key});
  }
  for (const auto& [key, entries] : modelByKey) {
    if (d.pacingList().EntriesOf(key) != entries) {
      out << "pacing entries of key " << key << " differ";
      return out.str();
    }
  }
  for (const auto& [key, store] : d.stores().stores()) {
    if (m.storeKeys.count(key) == 0) return "module holds an extra store";
    const auto begin = m.pages.lower_bound({key, 0});
    const auto end = m.pages.lower_bound({key + 1, 0});
    const auto touched = static_cast<size_t>(std::distance(begin, end));
    if (store.PageCount() != touched) {
      out << "key " << key << ": module has " << store.PageCount()
          << " pages, writes touched " << touched;
      return out.str();
    }
    for (auto it = begin; it != end; ++it) {
      const WordPage* page = store.FindPage(it->first.second);
      if (page == nullptr || std::memcmp(page->words, it->second.data(),
                                         sizeof page->words) != 0) {
        out << "key " << key << ": page " << it->first.second << " differs";
        return out.str();
      }
    }
  }
  return "";
}

void Add(const ReferenceModel::BranchCounts& from,
         ReferenceModel::BranchCounts* to) {
  to->registered += from.registered;
  to->aged += from.aged;
  to->heads += from.heads;
  to->tails += from.tails;
  to->noStore += from.noStore;
  to->swallowed += from.swallowed;
  to->answered += from.answered;
  to->writesStored += from.writesStored;
  to->writesDropped += from.writesDropped;
}

struct Mismatch {
  size_t callIndex;
  std::string what;
};

// Runs calls on a fresh module, a fresh DriverModule and a fresh model.
// The first difference, or none.
// Adds the branches that the model took to *branches, if given.
std::optional<Mismatch> RunCalls(
    const std::vector<Call>& calls,
    ReferenceModel::BranchCounts* branches = nullptr) {
  FreshModule fresh(++serial);
  const ModuleExports* e = fresh.exports();
  if (e == nullptr) return Mismatch{0, "cannot load the module"};
  auto direct = std::make_unique<DriverModule>();
  ReferenceModel m;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    uint8_t modelReply[model::kReplyBytes];
    KALVORA_ReplyRecord reply{}, directReply{};
    KALVORA_RequestRecord request = RecordOf(call), directRequest = request;
    uint8_t modelRequest[model::kRequestBytes];
    std::memcpy(modelRequest, &request, sizeof modelRequest);
    switch (call.kind) {
      case Call::kInitEx:
        e->InitEx(0, &call.parameterWord);
        direct->InitEx(call.parameterWord);
        m.InitEx(call.parameterWord);
        continue;
      case Call::kStartDevice:
        e->StartDevice();
        direct->StartDevice();
        m.StartDevice();
        continue;
      case Call::kCloseDevice:
        e->CloseDevice();
        m.CloseDevice();
        continue;
      case Call::kDescribe: CallDescriptionExports(*e); continue;
      case Call::kInputFilter:
        reply = e->InputFilter();
        directReply = DriverModule::InputFilter();
        ReferenceModel::InputFilter(modelReply);
        break;
      case Call::kRequest:
        reply = e->OutputFilter(&request);
        directReply = direct->OutputFilter(directRequest);
        m.OutputFilter(modelRequest, modelReply);
        break;
    }
    if (std::memcmp(&reply, modelReply, sizeof reply) != 0) {
      return Mismatch{i, "the module's reply differs from the model's"};
    }
    if (std::memcmp(&request, modelRequest, sizeof request) != 0) {
      return Mismatch{i,
                      "the module's request record differs from the model's"};
    }
    if (std::memcmp(&directReply, modelReply, sizeof reply) != 0 ||
        std::memcmp(&directRequest, modelRequest, sizeof request) != 0) {
      return Mismatch{i, "DriverModule's reply or request differs"};
    }
    bool deep = i + 1 == calls.size() || i % 1024 == 1023;
    std::string state = CompareState(m, *direct, deep);
    if (!state.empty()) return Mismatch{i, state};
  }
  if (branches != nullptr) Add(m.branches, branches);
  return std::nullopt;
}

// Removes chunks of calls as long as some mismatch remains.
std::vector<Call> Shrink(std::vector<Call> calls, size_t failingIndex) {
  calls.resize(failingIndex + 1);
  for (size_t chunk = calls.size() / 2; chunk >= 1; chunk /= 2) {
    for (size_t start = 0; start + chunk <= calls.size();) {
      std::vector<Call> candidate = calls;
      candidate.erase(candidate.begin() + start,
                      candidate.begin() + start + chunk);
      std::optional<Mismatch> still = RunCalls(candidate);
      if (still) {
        candidate.resize(still->callIndex + 1);
        calls = candidate;
      } else {
        start += chunk;
      }
    }
  }
  return calls;
}

uint64_t EnvOr(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10)
                                          : fallback;
}

Call Init(uint16_t word) {
  Call call;
  call.kind = Call::kInitEx;
  call.parameterWord = word;
  return call;
}
Call Start() {
  Call call;
  call.kind = Call::kStartDevice;
  return call;
}
Call Request(uint8_t command, uint8_t fc, uint8_t unit, uint32_t address,
             uint16_t count, uint32_t time) {
  Call call;
  call.request = {command, fc, unit, address, count, time};
  call.fillSeed = time * 31 + address;
  return call;
}
Call Write(uint8_t fc, uint8_t unit, uint32_t address, uint16_t count,
           uint32_t time = 0) {
  return Request(1, fc, unit, address, count, time);
}
Call Read(uint8_t fc, uint8_t unit, uint32_t address, uint16_t count,
          uint32_t time) {
  return Request(0, fc, unit, address, count, time);
}
Call Erase(uint8_t fc, uint8_t unit, uint32_t time) {
  return Request(2, fc, unit, 0, 0, time);
}

// Short sequences aimed at the rules' corners, each compared in full.
TEST(DifferentialTest, ModuleAgreesWithTheModelOnHandPickedSequences) {
  const uint32_t kTop = 0xFFFFFFFFu;
  const std::vector<std::vector<Call>> sequences = {
      // Age 10 is not below an update time of 10.
      {Init(10), Start(), Write(3, 1, 0, 20), Read(3, 1, 0, 20, 100),
       Read(3, 1, 0, 20, 105), Read(3, 1, 0, 20, 110), Read(3, 1, 0, 20, 111)},
      // An aged entry splits into head, tail and the read's own range.
      {Init(10), Start(), Write(1, 0, 0, 100), Read(1, 0, 0, 100, 50),
       Read(1, 0, 20, 10, 55), Read(5, 0, 20, 10, 60), Read(15, 0, 0, 100, 61),
       Read(1, 0, 20, 10, 62)},
      // A read straddling two fresh registrations; the front entry decides.
      {Init(50), Start(), Write(3, 2, 0, 300), Read(3, 2, 0, 100, 1),
       Read(3, 2, 100, 100, 1), Read(3, 2, 50, 100, 2), Read(3, 2, 0, 200, 60),
       Read(3, 2, 0, 200, 61), Read(3, 2, 60, 10, 62), Read(3, 2, 60, 10, 63)},
      // Time stamps that step back, wrap and cross the sign boundary.
      {Init(100), Start(), Write(4, 3, 10, 5), Read(4, 3, 10, 5, 500),
       Read(4, 3, 10, 5, 499), Read(4, 3, 10, 5, kTop - 1),
       Read(4, 3, 10, 5, 20), Read(4, 3, 10, 5, 0x7FFFFFFF),
       Read(4, 3, 10, 5, 0x80000000u), Read(4, 3, 10, 5, 0x80000010u)},
      // Erase: the next read that passes is swallowed and restamped.
      {Init(30), Start(), Write(3, 0, 0, 10), Write(4, 0, 0, 10),
       Read(4, 0, 0, 10, 1), Erase(3, 0, 2), Read(3, 0, 0, 10, 3),
       Read(4, 0, 0, 10, 4), Read(4, 0, 0, 10, 5), Read(3, 0, 0, 10, 6)},
      // Counts of 65535 and 0; words at the top of the address space.
      {Init(5), Start(), Write(16, 9, 1000, 65535), Read(3, 9, 1000, 65535, 1),
       Read(3, 9, 1000, 65535, 2), Read(3, 9, 1000, 0, 3),
       Write(6, 9, kTop - 5, 5), Write(6, 9, kTop - 5, 6),
       Read(3, 9, kTop - 5, 5, 4), Read(3, 9, kTop - 5, 5, 5),
       Read(3, 9, kTop - 5, 6, 6), Read(3, 9, kTop - 5, 6, 7)},
      // A range that runs past 2^32 - 1 is not covered by one low in the
      // address space, and plants no entry over words it does not hold.
      {Init(10), Start(), Write(3, 1, 0, 100), Read(3, 1, 0, 100, 1),
       Read(3, 1, kTop - 255, 336, 2), Read(3, 1, kTop - 255, 336, 20),
       Read(3, 1, 0, 50, 21), Read(3, 1, 0, 50, 22)},
      {Init(10), Start(), Write(3, 1, 0x18000, 4), Read(3, 1, 0x10000, 2048, 0),
       Read(3, 1, 0xFFFFFFF0u, 32, 10), Read(3, 1, 0x18000, 4, 5),
       Read(3, 1, 0x18000, 4, 6)},
      // Ranges past the top split into pieces below 2^32.
      {Init(10), Start(), Read(3, 1, kTop - 255, 2048, 0),
       Read(3, 1, kTop - 15, 32, 10), Read(3, 1, kTop - 239, 16, 20),
       Read(3, 1, kTop - 255, 256, 30), Read(3, 1, kTop - 255, 1, 31)},
      // No area, unknown commands, and requests before any start.
      {Write(3, 1, 0, 10), Read(3, 1, 0, 10, 1), Init(9), Start(),
       Write(7, 1, 0, 10), Read(7, 1, 0, 10, 2), Read(7, 1, 0, 10, 3),
       Erase(7, 1, 4), Request(3, 3, 1, 0, 10, 5), Request(255, 3, 1, 0, 10, 6),
       Read(3, 1, 0, 10, 7), Init(0), Read(3, 1, 0, 10, 8)},
  };
  for (size_t i = 0; i < sequences.size(); ++i) {
    std::optional<Mismatch> mismatch = RunCalls(sequences[i]);
    EXPECT_FALSE(mismatch.has_value())
        << "sequence " << i << ", call " << mismatch->callIndex << ": "
        << mismatch->what;
  }
}

TEST(DifferentialTest, ModuleAgreesWithTheModelOnSeededSequences) {
  const uint64_t seeds = EnvOr("MODBUS_SERVER_DIFF_SEEDS", 400);
  const uint64_t callsPerSeed = EnvOr("MODBUS_SERVER_DIFF_CALLS", 5000);
  const uint64_t firstSeed = EnvOr("MODBUS_SERVER_DIFF_FIRST_SEED", 1);
  uint64_t compared = 0;
  ReferenceModel::BranchCounts branches;
  for (uint64_t seed = firstSeed; seed < firstSeed + seeds; ++seed) {
    std::vector<Call> calls = CallGenerator(seed).Generate(callsPerSeed);
    std::optional<Mismatch> mismatch = RunCalls(calls, &branches);
    if (mismatch) {
      std::vector<Call> shrunk = Shrink(calls, mismatch->callIndex);
      std::optional<Mismatch> last = RunCalls(shrunk);
      std::ostringstream out;
      out << "seed " << seed << ", call " << mismatch->callIndex << ": "
          << mismatch->what << "\nreproducer (" << shrunk.size() << " calls, "
          << (last ? last->what : "no longer fails") << "):\n";
      for (const Call& call : shrunk) out << "  " << Describe(call) << "\n";
      FAIL() << out.str();
    }
    compared += calls.size();
  }
  std::cout << "[ figures  ] " << compared << " calls compared over " << seeds
            << " seeds. Reads: " << branches.answered << " answered, "
            << branches.registered << " registered, " << branches.aged
            << " re-registered (" << branches.heads << " heads, "
            << branches.tails << " tails), " << branches.noStore
            << " without store or in range, " << branches.swallowed
            << " swallowed after an erase. Writes: " << branches.writesStored
            << " stored, " << branches.writesDropped << " dropped\n";
  EXPECT_GT(branches.answered, compared / 20)
      << "the generator rarely reaches answered reads";
}

}  // namespace
}  // namespace modbus_server
