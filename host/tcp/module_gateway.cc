#include "host/tcp/module_gateway.h"

#include <chrono>
#include <span>

#include "host/record_access.h"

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

ReplyRecord ModuleGateway::Issue(RequestRecord& request) {
  records::SetTimeStamp(request, clock_());
  return exports_.OutputFilter(&request);
}

ReadResult ModuleGateway::Read(uint8_t unit, uint8_t functionCode,
                               uint32_t address, uint16_t count,
                               uint16_t* words) {
  RequestRecord request =
      records::BuildRequest({CommandRead, functionCode, unit, address, count});
  std::lock_guard<std::mutex> lock(mutex_);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const ReplyRecord reply = Issue(request);
    if (reply.byteCount == 0) continue;
    if (reply.byteCount != 2u * count) return ReadResult::kWrongCount;
    for (uint16_t i = 0; i < count; ++i) {
      words[i] = records::WordAt(reply.data, i);
    }
    return ReadResult::kWords;
  }
  return ReadResult::kNoWords;
}

void ModuleGateway::Write(uint8_t unit, uint8_t functionCode, uint32_t address,
                          uint16_t count, const uint16_t* words) {
  RequestRecord request =
      records::BuildRequest({CommandWrite, functionCode, unit, address, count},
                            std::span(words, count));
  std::lock_guard<std::mutex> lock(mutex_);
  Issue(request);
}

void ModuleGateway::Erase(uint8_t unit, uint8_t functionCode) {
  RequestRecord request =
      records::BuildRequest({CommandErase, functionCode, unit, 0, 0});
  std::lock_guard<std::mutex> lock(mutex_);
  Issue(request);
}

}  // namespace modbus_server::tcp
