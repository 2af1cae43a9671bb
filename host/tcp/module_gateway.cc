/*
 * Turns reads, writes and erases into request records and passes each to the module's OutputFilter
 * under one mutex. The public methods take the lock and hand it to the Held variants, which lets a
 * write and a read, or a read and a write, run as one step. A read is split into aligned blocks,
 * of which only the wanted words are copied out. Writes and erases go out once, and are then noted
 * in written_, if there is one, before the lock is released.
 */
#include "host/tcp/module_gateway.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>

#include "host/records/record_access.h"
#include "host/tcp/modbus_codes.h"
#include "util/contract.h"

namespace modbus_server::tcp {
namespace {

// The words of the block at block: kReadBlockWords, but for the last block
// of the address space, which ends a word short.
uint16_t BlockWords(uint64_t block) {
  // For the last block, which starts at 2^32 - kReadBlockWords, the difference is kReadBlockWords
  // - 1. block must lie below kAddressEnd, or the unsigned subtraction wraps.
  return static_cast<uint16_t>(
      std::min<uint64_t>(kReadBlockWords, kAddressEnd - block));
}

}  // namespace
uint32_t MonotonicMilliseconds() {
  const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch);
  // The cast keeps the low 32 bits, so the count returns to 0 after 4294967295 ms, about 49.7
  // days: a later stamp can be the smaller number.
  return static_cast<uint32_t>(ms.count());
}

ModuleGateway::ModuleGateway(const ModuleExports& exports, Clock clock,
                             WrittenParts* written)
    : exports_(exports), clock_(std::move(clock)), written_(written) {}

void ModuleGateway::Start(uint16_t updateTimeWord) {
  std::lock_guard<std::mutex> lock(mutex_);
  exports_.InitEx(0, &updateTimeWord);
  exports_.StartDevice();
}

std::string ModuleGateway::DeviceName() {
  // Zeroed first, so deviceName is an empty string if the module fills in nothing.
  KALVORA_AttributeRecord record{};
  std::lock_guard<std::mutex> lock(mutex_);
  exports_.GetAttributeEx(&record);
  const char* name = record.deviceName;
  // The bounded length also copes with a name that fills the whole array and has no terminating
  // zero.
  return std::string(name, strnlen(name, sizeof record.deviceName));
}

ReadResult ModuleGateway::Read(uint8_t unit, uint8_t functionCode,
                               uint32_t address, uint16_t count,
                               std::span<uint16_t> words) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ReadHeld(lock, unit, functionCode, address, count, words);
}

ReadResult ModuleGateway::ReadHeld(const std::unique_lock<std::mutex>& held,
                                   uint8_t unit, uint8_t functionCode,
                                   uint32_t address, uint16_t count,
                                   std::span<uint16_t> words) {
  // Proves that the caller holds this gateway's own mutex. Locking here instead would hang the
  // callers that already hold it, as std::mutex is not recursive.
  MODBUS_SERVER_REQUIRE(held.owns_lock() && held.mutex() == &mutex_);
  // Summed in 64 bits, because in 32 bits address 4294967295 with count 1 would wrap to 0 and
  // pass.
  MODBUS_SERVER_REQUIRE(uint64_t{address} + count <= kAddressEnd);
  MODBUS_SERVER_REQUIRE(words.size() >= count);
  // In 64 bits: the last block of the address space ends at 2^32.
  const uint64_t end = uint64_t{address} + count;
  const uint32_t now = clock_();
  // If a block is 2048 words, address 2000 and count 100 give end 2100: block 0 supplies 48 words
  // from 2000, and block 2048 the other 52. A count of 0 issues nothing at a block's start, but
  // elsewhere still reads the block around address.
  for (uint64_t block = address - address % kReadBlockWords; block < end;
       block += kReadBlockWords) {
    const uint16_t blockWords = BlockWords(block);
    KALVORA_RequestRecord request = records::BuildRequest(
        {KALVORA_CommandRead, functionCode, unit,
         static_cast<uint32_t>(block), blockWords, now});
    const uint64_t from = std::max<uint64_t>(address, block);
    const auto taken = static_cast<uint32_t>(
        std::min<uint64_t>(end, block + blockWords) - from);
    const ReadResult result = ReadBlock(
        held, request, static_cast<uint32_t>(from), taken, words);
    // The first block that fails ends the read. Words of earlier blocks are already in the
    // caller's buffer, so its contents count only with kWords.
    if (result != ReadResult::kWords) return result;
    words = words.subspan(taken);
  }
  return ReadResult::kWords;
}

ReadResult ModuleGateway::ReadBlock(const std::unique_lock<std::mutex>& held,
                                    KALVORA_RequestRecord& request,
                                    uint32_t address, uint32_t count,
                                    std::span<uint16_t> words) {
  MODBUS_SERVER_REQUIRE(held.owns_lock() && held.mutex() == &mutex_);
  MODBUS_SERVER_REQUIRE(request.command == KALVORA_CommandRead &&
                        request.address % kReadBlockWords == 0 &&
                        request.count == BlockWords(request.address));
  // The lower bound is tested first, since address - request.address would wrap for an address
  // before the block.
  MODBUS_SERVER_REQUIRE(request.address <= address &&
                        address - request.address + count <= request.count);
  MODBUS_SERVER_REQUIRE(words.size() >= count);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const KALVORA_ReplyRecord reply = exports_.OutputFilter(&request);
    if (reply.byteCount == 0) continue;
    // A word is two bytes. A reply that is neither empty nor of full length is not tried again.
    if (reply.byteCount != 2 * request.count) return ReadResult::kWrongCount;
    // The reply starts at the block, not at address: for address 2000 in block 0, copying starts
    // at word 2000 of the data.
    const uint32_t first = address - request.address;
    for (uint32_t i = 0; i < count; ++i) {
      words[i] = records::WordAt(reply.data, first + i);
    }
    return ReadResult::kWords;
  }
  return ReadResult::kNoWords;
}

void ModuleGateway::Write(uint8_t unit, uint8_t functionCode, uint32_t address,
                          uint16_t count, const uint16_t* words) {
  std::unique_lock<std::mutex> lock(mutex_);
  WriteHeld(lock, unit, functionCode, address, std::span(words, count));
}

void ModuleGateway::WriteHeld(const std::unique_lock<std::mutex>& held,
                              uint8_t unit, uint8_t functionCode,
                              uint32_t address,
                              std::span<const uint16_t> words) {
  MODBUS_SERVER_REQUIRE(held.owns_lock() && held.mutex() == &mutex_);
  MODBUS_SERVER_REQUIRE(words.size() <= KALVORA_MaxRequestWords);
  KALVORA_RequestRecord request =
      records::BuildRequest({KALVORA_CommandWrite, functionCode, unit, address,
                             static_cast<uint16_t>(words.size()), clock_()},
                            words);
  exports_.OutputFilter(&request);
  const std::optional<Table> table = TableOfFunction(functionCode);
  // Noted with the lock still held, so notes are made in the order of the module calls. A write of
  // no words reaches the module but leaves no note, and neither does a function code without a
  // table.
  if (written_ != nullptr && table && !words.empty()) {
    written_->OnWrite(unit, *table, address,
                      static_cast<uint32_t>(words.size()));
  }
}

ReadResult ModuleGateway::WriteThenRead(uint8_t unit, uint32_t writeAddress,
                                        std::span<const uint16_t> writeWords,
                                        uint32_t readAddress,
                                        uint16_t readCount,
                                        std::span<uint16_t> words) {
  // Checked here because WriteHeld limits only the number of words, not where they end.
  MODBUS_SERVER_REQUIRE(writeAddress + writeWords.size() <= 65536);
  std::unique_lock<std::mutex> lock(mutex_);
  // The write goes first, as Modbus defines function 23, so a read of overlapping registers asks
  // for them after the change. If the read then fails, the write has still been issued.
  WriteHeld(lock, unit, function_code::kWriteMultipleRegisters, writeAddress,
            writeWords);
  return ReadHeld(lock, unit, function_code::kReadHoldingRegisters, readAddress,
                  readCount, words);
}

ReadResult ModuleGateway::ChangeRegister(
    uint8_t unit, uint32_t address,
    const std::function<uint16_t(uint16_t)>& change) {
  MODBUS_SERVER_REQUIRE(address < 65536);
  std::unique_lock<std::mutex> lock(mutex_);
  uint16_t value = 0;
  const ReadResult result =
      ReadHeld(lock, unit, function_code::kReadHoldingRegisters, address, 1,
               {&value, 1});
  if (result != ReadResult::kWords) return result;
  // change runs with the mutex held, so it must not call back into this gateway, and a slow one
  // holds up every other request.
  const uint16_t changed = change(value);
  WriteHeld(lock, unit, function_code::kWriteSingleRegister, address,
            {&changed, 1});
  return ReadResult::kWords;
}

void ModuleGateway::Erase(uint8_t unit, uint8_t functionCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Address and count stay 0: unit and function code alone select the area.
  KALVORA_RequestRecord request = records::BuildRequest(
      {KALVORA_CommandErase, functionCode, unit, 0, 0, clock_()});
  exports_.OutputFilter(&request);
  const std::optional<Table> table = TableOfFunction(functionCode);
  if (written_ != nullptr && table) written_->OnErase(unit, *table);
}

}  // namespace modbus_server::tcp
