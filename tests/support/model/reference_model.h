// A second, deliberately plain implementation of the module's request
// handling, written for the tests only. It works on raw record bytes at
// their offsets, keeps every stored word in one map of pages and the read
// pacing registrations in one vector that is scanned front to back, so that its
// behaviour can be read off the code line by line. The differential test
// runs it side by side with the real module.

#ifndef MODBUS_SERVER_TESTS_SUPPORT_MODEL_REFERENCE_MODEL_H_
#define MODBUS_SERVER_TESTS_SUPPORT_MODEL_REFERENCE_MODEL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace modbus_server::model {

inline constexpr size_t kRequestBytes = 4156;
inline constexpr size_t kReplyBytes = 4104;

struct PacingEntry {
  uint32_t address;
  uint16_t count;
  uint32_t registeredAt;
  uint32_t key;
  bool operator==(const PacingEntry&) const = default;
};

class ReferenceModel {
 public:
  void InitEx(uint16_t parameterWord);
  void StartDevice();
  void CloseDevice() {}
  // request points to a record of kRequestBytes bytes and reply to room
  // for kReplyBytes, as the module's records are; the fuzzer hands over raw
  // buffers of those sizes. REQUIRES: request and reply are not null.
  void OutputFilter(uint8_t* request, uint8_t* reply);
  static void InputFilter(uint8_t* reply);

  // What the model holds, for direct comparisons.
  int64_t updateTime = 0;
  int64_t currentTime = 0;
  int32_t erasePending = 0;
  uint32_t lastAddress = 0;
  std::vector<uint32_t> declaredAreas;
  std::set<uint32_t> storeKeys;
  // (key, address >> 8) -> the 256 words from address & ~255 on, for every
  // page that a write touched in a live store; a word never written is 0.
  std::map<std::pair<uint32_t, uint64_t>, std::array<uint16_t, 256>> pages;
  std::vector<PacingEntry> pacing;

  // How often each branch of the rules was taken, to show what a run
  // reached.
  struct BranchCounts {
    uint64_t registered = 0, aged = 0, heads = 0, tails = 0, noStore = 0,
             swallowed = 0, answered = 0, writesStored = 0, writesDropped = 0;
  } branches;

 private:
  void Erase(uint8_t* request, uint32_t key);
  void Write(uint8_t* request, uint32_t key);
  void Read(const uint8_t* request, uint32_t key, uint8_t* reply);
  bool CheckReadPacing(uint32_t now, uint32_t address, uint16_t count,
                       uint32_t key);
  int FindCoveringEntry(uint32_t address, uint16_t count, uint32_t key) const;
  bool ReadAreaWords(uint32_t key, uint32_t address, uint16_t count,
                     std::vector<uint16_t>* destination) const;
};

uint32_t KeyFromFunctionCode(uint8_t functionCode, uint8_t unit);

}  // namespace modbus_server::model

#endif  // MODBUS_SERVER_TESTS_SUPPORT_MODEL_REFERENCE_MODEL_H_
