#include "host/tcp/module_gateway.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "host/records/record_access.h"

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
                               uint16_t* words) {
  const uint32_t end = address + count;
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t now = clock_();
  for (uint32_t block = address - address % kReadBlockWords; block < end;
       block += kReadBlockWords) {
    RequestRecord request = records::BuildRequest(
        {CommandRead, functionCode, unit, block, kReadBlockWords, now});
    const uint32_t from = std::max(address, block);
    const uint32_t to = std::min(end, block + kReadBlockWords);
    const ReadResult result = ReadBlock(request, from, to, words);
    if (result != ReadResult::kWords) return result;
    words += to - from;
  }
  return ReadResult::kWords;
}

ReadResult ModuleGateway::ReadBlock(RequestRecord& request, uint32_t address,
                                    uint32_t end, uint16_t* words) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const ReplyRecord reply = exports_.OutputFilter(&request);
    if (reply.byteCount == 0) continue;
    if (reply.byteCount != 2 * kReadBlockWords) return ReadResult::kWrongCount;
    for (uint32_t i = address - request.address; i < end - request.address;
         ++i) {
      *words++ = records::WordAt(reply.data, i);
    }
    return ReadResult::kWords;
  }
  return ReadResult::kNoWords;
}

void ModuleGateway::Write(uint8_t unit, uint8_t functionCode, uint32_t address,
                          uint16_t count, const uint16_t* words) {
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
