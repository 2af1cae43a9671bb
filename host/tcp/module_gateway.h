// Drives a loaded module the way a host does, one Modbus request at a time:
// reads and writes become OutputFilter calls with the request's unit and
// function code and a time stamp from a monotonic millisecond clock.
//
// Reads reach the module only as whole aligned blocks of kReadBlockWords
// words. Under read pacing every distinct read range is a registration
// that the module keeps until it is unloaded, and nested ranges pile up
// registrations that a read must wear down one empty reply at a time.
// With blocks, whatever ranges clients read, the module holds at most one
// registration per block (32 per unit and table), and a read needs at most
// kReadAttempts calls per block.
//
// Threads: every method may be called from any thread. One lock serialises
// the calls into the module, which expects one caller at a time.

#ifndef MODBUS_SERVER_HOST_TCP_MODULE_GATEWAY_H_
#define MODBUS_SERVER_HOST_TCP_MODULE_GATEWAY_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "host/loader/module_loader.h"
#include "host/tcp/written_parts.h"

namespace modbus_server::tcp {

// Milliseconds on a monotonic clock, modulo 2^32.
uint32_t MonotonicMilliseconds();

// The module's reads are blocks of this many words, starting at multiples
// of it: the most one read returns.
inline constexpr uint32_t kReadBlockWords = KALVORA_MaxRequestWords;

// How many times a block read is issued in all before it counts as
// unanswered. Every call of one read carries the same time stamp, and
// the only registration that can cover a block is the block's own, so: the
// first call answers, or registers the block (new or aged); the second
// answers, unless the first read after an erase is swallowed; the third
// then answers. A block still empty after that has no store behind it.
inline constexpr int kReadAttempts = 3;

// The module's addresses are 32-bit, and a range must end at or below
// 4294967295, so its words end before this one. Modbus reaches the first
// 65536 of them, the console every one; the last block is one word short.
inline constexpr uint64_t kAddressEnd = (uint64_t{1} << 32) - 1;

enum class ReadResult {
  kWords,       // the module answered with exactly the words asked for
  kNoWords,     // every attempt got an empty reply
  kWrongCount,  // the module answered with a count other than the one asked
};

class ModuleGateway {
 public:
  using Clock = std::function<uint32_t()>;

  // exports, and written unless nullptr, must outlive the gateway. Every
  // write and erase passed to the module is noted in written.
  explicit ModuleGateway(const ModuleExports& exports,
                         Clock clock = MonotonicMilliseconds,
                         WrittenParts* written = nullptr);

  ModuleGateway(const ModuleGateway&) = delete;
  ModuleGateway& operator=(const ModuleGateway&) = delete;

  // Calls InitEx with the update-time word, then StartDevice.
  void Start(uint16_t updateTimeWord);

  // The device name of the module's attribute record.
  std::string DeviceName();

  // Reads count words at address of the area of functionCode on unit into
  // words, through the blocks that hold them, each issued again at once
  // while its reply is empty, up to kReadAttempts in all.
  // REQUIRES: address + count <= kAddressEnd; words.size() >= count.
  ReadResult Read(uint8_t unit, uint8_t functionCode, uint32_t address,
                  uint16_t count, std::span<uint16_t> words);

  // Writes count words into the area of functionCode on unit. The module
  // tells no outcome. REQUIRES: count <= KALVORA_MaxRequestWords.
  void Write(uint8_t unit, uint8_t functionCode, uint32_t address,
             uint16_t count, const uint16_t* words);

  // Writes writeWords into the holding registers of unit from
  // writeAddress, then reads readCount of them from readAddress into
  // words, as one step: no other call comes between.
  // REQUIRES: writeAddress + writeWords.size() <= 65536 and
  // writeWords.size() <= KALVORA_MaxRequestWords; readAddress + readCount <=
  // 65536; words.size() >= readCount.
  ReadResult WriteThenRead(uint8_t unit, uint32_t writeAddress,
                           std::span<const uint16_t> writeWords,
                           uint32_t readAddress, uint16_t readCount,
                           std::span<uint16_t> words);

  // Reads the holding register at address of unit and writes
  // change(value) into it, as one step. kNoWords (and no write) when the
  // register cannot be read. REQUIRES: address < 65536.
  ReadResult ChangeRegister(uint8_t unit, uint32_t address,
                            const std::function<uint16_t(uint16_t)>& change);

  // Erases the whole area of functionCode on unit.
  void Erase(uint8_t unit, uint8_t functionCode);

 private:
  // Read and Write, for a caller that holds the lock: REQUIRES: held holds
  // mutex_, and what Read or Write requires.
  ReadResult ReadHeld(const std::unique_lock<std::mutex>& held, uint8_t unit,
                      uint8_t functionCode, uint32_t address, uint16_t count,
                      std::span<uint16_t> words);
  void WriteHeld(const std::unique_lock<std::mutex>& held, uint8_t unit,
                 uint8_t functionCode, uint32_t address,
                 std::span<const uint16_t> words);

  // Issues the block read in request and copies count of the block's
  // words from address into words. REQUIRES: held holds mutex_; request
  // reads a whole block (BlockWords) and the count words from address lie
  // in it;
  // words.size() >= count.
  ReadResult ReadBlock(const std::unique_lock<std::mutex>& held,
                       KALVORA_RequestRecord& request, uint32_t address,
                       uint32_t count, std::span<uint16_t> words);

  const ModuleExports& exports_;
  const Clock clock_;
  WrittenParts* const written_;
  std::mutex mutex_;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_MODULE_GATEWAY_H_
