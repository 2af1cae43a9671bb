#include "host/tcp/module_gateway.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "host/records/record_access.h"
#include "util/contract.h"

namespace modbus_server::tcp {

uint32_t MonotonicMilliseconds() {
  const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch);
  return static_cast<uint32_t>(ms.count());
}

ModuleGateway::ModuleGateway(const ModuleExports& exports, Clock clock)
    : exports_(exports), clock_(std::move(clock)) {}

void ModuleGateway::Start(uint16_t updateTimeWord) {
  std::lock_guard<std::mutex> lock(mutex_);
  exports_.InitEx(0, &updateTimeWord);
  exports_.StartDevice();
}

ReadResult ModuleGateway::Read(uint8_t unit, uint8_t functionCode,
                               uint32_t address, uint16_t count,
                               std::span<uint16_t> words) {
  MODBUS_SERVER_REQUIRE(uint64_t{address} + count <= 65536);
  MODBUS_SERVER_REQUIRE(words.size() >= count);
  const uint32_t end = address + count;
  std::unique_lock<std::mutex> lock(mutex_);
  const uint32_t now = clock_();
  for (uint32_t block = address - address % kReadBlockWords; block < end;
       block += kReadBlockWords) {
    RequestRecord request = records::BuildRequest(
        {CommandRead, functionCode, unit, block, kReadBlockWords, now});
    const uint32_t from = std::max(address, block);
    const uint32_t to = std::min(end, block + kReadBlockWords);
    const ReadResult result = ReadBlock(lock, request, from, to, words);
    if (result != ReadResult::kWords) return result;
    words = words.subspan(to - from);
  }
  return ReadResult::kWords;
}

ReadResult ModuleGateway::ReadBlock(const std::unique_lock<std::mutex>& held,
                                    RequestRecord& request, uint32_t address,
                                    uint32_t end, std::span<uint16_t> words) {
  MODBUS_SERVER_REQUIRE(held.owns_lock() && held.mutex() == &mutex_);
  MODBUS_SERVER_REQUIRE(request.command == CommandRead &&
                        request.count == kReadBlockWords &&
                        request.address % kReadBlockWords == 0);
  MODBUS_SERVER_REQUIRE(request.address <= address && address <= end &&
                        end - request.address <= kReadBlockWords);
  MODBUS_SERVER_REQUIRE(words.size() >= end - address);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const ReplyRecord reply = exports_.OutputFilter(&request);
    if (reply.byteCount == 0) continue;
    if (reply.byteCount != 2 * kReadBlockWords) return ReadResult::kWrongCount;
    const uint32_t first = address - request.address;
    for (uint32_t i = 0; i < end - address; ++i) {
      words[i] = records::WordAt(reply.data, first + i);
    }
    return ReadResult::kWords;
  }
  return ReadResult::kNoWords;
}

void ModuleGateway::Write(uint8_t unit, uint8_t functionCode, uint32_t address,
                          uint16_t count, const uint16_t* words) {
  MODBUS_SERVER_REQUIRE(count <= MaxRequestWords);
  std::lock_guard<std::mutex> lock(mutex_);
  RequestRecord request = records::BuildRequest(
      {CommandWrite, functionCode, unit, address, count, clock_()},
      std::span(words, count));
  exports_.OutputFilter(&request);
}

void ModuleGateway::Erase(uint8_t unit, uint8_t functionCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  RequestRecord request =
      records::BuildRequest({CommandErase, functionCode, unit, 0, 0, clock_()});
  exports_.OutputFilter(&request);
}

}  // namespace modbus_server::tcp
