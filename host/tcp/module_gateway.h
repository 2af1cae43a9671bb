// Drives a loaded module the way a host does, one Modbus request at a time:
// reads and writes become OutputFilter calls with the request's unit and
// function code and a time stamp from a monotonic millisecond clock.
//
// Threads: every method may be called from any thread. One lock serialises
// the calls into the module, which expects one caller at a time.

#ifndef MODBUS_SERVER_HOST_TCP_MODULE_GATEWAY_H_
#define MODBUS_SERVER_HOST_TCP_MODULE_GATEWAY_H_

#include <cstdint>
#include <functional>
#include <mutex>

#include "host/module_loader.h"

namespace modbus_server::tcp {

// Milliseconds on a monotonic clock, modulo 2^32.
uint32_t MonotonicMilliseconds();

// How many times a read is issued in all before it counts as unanswered:
// the first pass may only register the range, and the first read after an
// erase is swallowed once.
inline constexpr int kReadAttempts = 3;

enum class ReadResult {
  kWords,       // the module answered with exactly the words asked for
  kNoWords,     // every attempt got an empty reply
  kWrongCount,  // the module answered with a count other than the one asked
};

class ModuleGateway {
 public:
  using Clock = std::function<uint32_t()>;

  // REQUIRES: exports outlive the gateway.
  explicit ModuleGateway(const ModuleExports& exports,
                         Clock clock = MonotonicMilliseconds);

  ModuleGateway(const ModuleGateway&) = delete;
  ModuleGateway& operator=(const ModuleGateway&) = delete;

  // Calls InitEx with the update-time word, then StartDevice.
  void Start(uint16_t updateTimeWord);

  // Reads count words of the area of functionCode on unit into words,
  // issuing the read again at once while the reply is empty, up to
  // kReadAttempts in all. REQUIRES: count <= MaxRequestWords; words has
  // room for count words.
  ReadResult Read(uint8_t unit, uint8_t functionCode, uint32_t address,
                  uint16_t count, uint16_t* words);

  // Writes count words into the area of functionCode on unit. The module
  // tells no outcome. REQUIRES: count <= MaxRequestWords.
  void Write(uint8_t unit, uint8_t functionCode, uint32_t address,
             uint16_t count, const uint16_t* words);

  // Erases the whole area of functionCode on unit.
  void Erase(uint8_t unit, uint8_t functionCode);

 private:
  // One OutputFilter call. REQUIRES: mutex_ held.
  ReplyRecord Issue(RequestRecord& request);

  const ModuleExports& exports_;
  const Clock clock_;
  std::mutex mutex_;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_MODULE_GATEWAY_H_
