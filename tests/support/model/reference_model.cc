/*
 * Answers a raw request record by decoding its fields at fixed offsets, forming a key of unit
 * times 65536 plus area, and running an erase, a write or a read on that key. A read must first
 * pass the pacing check, which registers its range and leaves the reply without data when no entry
 * covers it or the covering one has aged. An erase leaves a flag that the next read to get past
 * pacing and find its store uses up instead of returning data. InitEx and StartDevice come first:
 * they set the update time and the areas where writes may open a store.
 */
#include "tests/support/model/reference_model.h"

#include <cstring>

#include "util/contract.h"

namespace modbus_server::model {
namespace {

// Request offsets.
constexpr size_t kCommand = 36;
constexpr size_t kUnit = 38;
constexpr size_t kFunctionCode = 39;
constexpr size_t kAddress = 44;
constexpr size_t kCount = 52;
constexpr size_t kWords = 54;
constexpr size_t kTimeStamp = 4152;
// Reply offsets.
constexpr size_t kOutputCode = 3;
constexpr size_t kByteCount = 4;
constexpr size_t kData = 8;

constexpr uint16_t kMaxWords = 2048;
constexpr uint64_t kStoreBound = 4294967295u;

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Yields the same area numbers as KeyFromFunctionCode: type code 11 becomes area 3, the area of
// function codes 3, 6 and 16.
uint32_t KeyFromTypeCode(uint16_t typeCode, uint16_t unit) {
  uint32_t area = 0xFFFF;
  if (typeCode == 1) area = 2;
  if (typeCode == 2) area = 1;
  if (typeCode == 9) area = 4;
  if (typeCode == 11) area = 3;
  return uint32_t(unit) * 65536 + area;
}

// Lowers a write's or erase's count above 2048 in the request itself.
uint16_t ClampCountInRequest(uint8_t* request) {
  if (Get16(request + kCount) > kMaxWords) Put16(request + kCount, kMaxWords);
  return Get16(request + kCount);
}

}  // namespace

// Unit 1 with function code 16 gives 65536 + 3 = 65539. An unlisted function code gets area
// 0xFFFF, which StartDevice never declares, so a write under it opens no store.
uint32_t KeyFromFunctionCode(uint8_t functionCode, uint8_t unit) {
  uint32_t area = 0xFFFF;
  if (functionCode == 1 || functionCode == 5 || functionCode == 15) area = 1;
  if (functionCode == 2) area = 2;
  if (functionCode == 3 || functionCode == 6 || functionCode == 16) area = 3;
  if (functionCode == 4) area = 4;
  return uint32_t(unit) * 65536 + area;
}

void ReferenceModel::InitEx(uint16_t parameterWord) {
  updateTime = parameterWord;
  currentTime = 0;
  erasePending = 0;
}

void ReferenceModel::StartDevice() {
  erasePending = 0;
  // The typeCode column of the four device-table rows, "2", "1", "9", "11".
  for (uint16_t typeCode : {2, 1, 9, 11}) {
    // Keys are declared for unit 0 alone; Write compares just their low 16 bits, so the four areas
    // hold for every unit.
    uint32_t key = KeyFromTypeCode(typeCode, 0);
    bool present = false;
    for (uint32_t k : declaredAreas) present = present || k == key;
    if (!present) declaredAreas.push_back(key);
  }
}

void ReferenceModel::InputFilter(uint8_t* reply) {
  std::memset(reply, 0, kReplyBytes);
  reply[1] = 5;
}

void ReferenceModel::OutputFilter(uint8_t* request, uint8_t* reply) {
  MODBUS_SERVER_REQUIRE(request != nullptr && reply != nullptr);
  std::memset(reply, 0, kReplyBytes);
  reply[kOutputCode] = 8;
  currentTime = int64_t(int32_t(Get32(request + kTimeStamp)));
  uint32_t key = KeyFromFunctionCode(request[kFunctionCode], request[kUnit]);
  // Any other command leaves the reply as set up above: zeros with output code 8.
  if (request[kCommand] == 2) Erase(request, key);
  if (request[kCommand] == 1) Write(request, key);
  if (request[kCommand] == 0) Read(request, key, reply);
}

void ReferenceModel::Erase(uint8_t* request, uint32_t key) {
  ClampCountInRequest(request);
  storeKeys.erase(key);
  // Pages sort by key first, so this half-open range takes all pages of the key and none of key +
  // 1.
  pages.erase(pages.lower_bound({key, 0}), pages.lower_bound({key + 1, 0}));
  erasePending = 1;
}

void ReferenceModel::Write(uint8_t* request, uint32_t key) {
  uint16_t count = ClampCountInRequest(request);
  lastAddress = Get32(request + kAddress);
  if (storeKeys.count(key) == 0) {
    for (uint32_t declared : declaredAreas) {
      // This runs before the count and range checks, so even a dropped write can open a store,
      // which then reads as zeros.
      if ((declared & 0xFFFF) == (key & 0xFFFF)) storeKeys.insert(key);
    }
  }
  uint64_t address = lastAddress;
  // The sum is taken in 64 bits and cannot wrap. It may reach 4294967295 at most, so the last word
  // that can be stored is at 4294967294.
  if (storeKeys.count(key) == 0 || address + count > kStoreBound ||
      count == 0) {
    ++branches.writesDropped;
    return;
  }
  ++branches.writesStored;
  std::array<uint16_t, 256>* page = nullptr;
  for (uint16_t i = 0; i < count; ++i) {
    uint64_t a = address + i;
    // The page changes at each multiple of 256: four words from address 254 fill slots 254 and 255
    // of page 0, then 0 and 1 of page 1. A new page starts zeroed.
    if (page == nullptr || a % 256 == 0) page = &pages[{key, a / 256}];
    (*page)[a % 256] = Get16(request + kWords + 2 * i);
  }
}

bool ReferenceModel::ReadAreaWords(uint32_t key, uint32_t address,
                                   uint16_t count,
                                   std::vector<uint16_t>* destination) const {
  if (storeKeys.count(key) == 0) return false;
  if (uint64_t(address) + count > kStoreBound) return false;
  destination->reserve(count);
  const std::array<uint16_t, 256>* page = nullptr;
  for (uint16_t i = 0; i < count; ++i) {
    uint64_t a = uint64_t(address) + i;
    if (i == 0 || a % 256 == 0) {
      auto it = pages.find({key, a / 256});
      // A page that no write touched reads as zeros and is not created.
      page = it == pages.end() ? nullptr : &it->second;
    }
    destination->push_back(page == nullptr ? 0 : (*page)[a % 256]);
  }
  return true;
}

void ReferenceModel::Read(const uint8_t* request, uint32_t key,
                          uint8_t* reply) {
  uint16_t n = Get16(request + kCount);
  if (n > kMaxWords) n = kMaxWords;
  uint32_t address = Get32(request + kAddress);
  uint32_t now = uint32_t(currentTime);
  // Pacing comes before the store lookup, so a read of a key without a store is registered too,
  // and lastAddress moves only for reads that pass.
  if (CheckReadPacing(now, address, n, key)) return;
  lastAddress = address;
  std::vector<uint16_t> buffer;
  if (!ReadAreaWords(key, lastAddress, n, &buffer)) {
    ++branches.noStore;
    return;
  }
  if (erasePending != 0) {
    ++branches.swallowed;
    int refreshed = FindCoveringEntry(lastAddress, n, key);
    // The swallowed read restarts the entry's age, so repeats within the update time from now are
    // answered.
    if (refreshed >= 0) pacing[refreshed].registeredAt = now;
    erasePending = 0;
    return;
  }
  // 2048 words take 4096 bytes, which with the 8 bytes before the data fill kReplyBytes exactly.
  for (uint16_t i = 0; i < n; ++i) Put16(reply + kData + 2 * i, buffer[i]);
  Put32(reply + kByteCount, 2u * n);
  ++branches.answered;
}

// Range ends are kept in 64 bits: a read that runs past 2^32 - 1 must not
// count as covered by an entry whose range it leaves.
int ReferenceModel::FindCoveringEntry(uint32_t address, uint16_t count,
                                      uint32_t key) const {
  uint64_t end = uint64_t(address) + count;
  for (size_t i = 0; i < pacing.size(); ++i) {
    const PacingEntry& f = pacing[i];
    uint64_t entryEnd = uint64_t(f.address) + f.count;
    if (f.key == key && f.address <= address && entryEnd >= end) {
      return int(i);
    }
  }
  return -1;
}

bool ReferenceModel::CheckReadPacing(uint32_t now, uint32_t address,
                                     uint16_t count, uint32_t key) {
  PacingEntry e{address, count, now, key};
  int found = FindCoveringEntry(address, count, key);
  if (found < 0) {
    pacing.push_back(e);
    ++branches.registered;
    return true;
  }
  PacingEntry f = pacing[found];
  // Unsigned subtraction survives a wrap of the clock: registered at 0xFFFFFFF0 and read at 0x10,
  // the age is 0x20. With an update time of 0 no age is small enough, so every covered read is
  // refused.
  uint32_t age = now - f.registeredAt;
  if (uint32_t(updateTime) > age) return false;
  pacing.erase(pacing.begin() + found);
  ++branches.aged;
  uint64_t endOfF = uint64_t(f.address) + f.count;
  uint64_t endOfE = uint64_t(e.address) + e.count;
  // What the read leaves of the aged entry keeps its old time. An entry at 100 with count 10 and a
  // read of 2 words at 104 give a head at 100 with count 4, a tail at 106 with count 4, and the
  // read's own entry with the new time.
  if (e.address > f.address) {
    pacing.push_back(
        {f.address, uint16_t(e.address - f.address), f.registeredAt, f.key});
    ++branches.heads;
  }
  // A tail that starts at 2^32 or beyond holds no address: it is dropped.
  if (endOfF > endOfE && endOfE <= 0xFFFFFFFFu) {
    pacing.push_back(
        {uint32_t(endOfE), uint16_t(endOfF - endOfE), f.registeredAt, f.key});
    ++branches.tails;
  }
  pacing.push_back(e);
  return true;
}

}  // namespace modbus_server::model
