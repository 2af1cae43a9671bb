#include "host/tcp/module_gateway.h"

#include <chrono>

namespace modbus_server::tcp {
namespace {

RequestRecord MakeRequest(Command command, uint8_t unit, uint8_t functionCode,
                          uint32_t address, uint16_t count) {
  RequestRecord request{};
  request.command = static_cast<uint8_t>(command);
  request.unit = unit;
  request.functionCode = functionCode;
  request.address = address;
  request.count = count;
  return request;
}

}  // namespace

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
  SetTimeStamp(request, clock_());
  return exports_.OutputFilter(&request);
}

ReadResult ModuleGateway::Read(uint8_t unit, uint8_t functionCode,
                               uint32_t address, uint16_t count,
                               uint16_t* words) {
  RequestRecord request =
      MakeRequest(Command::kRead, unit, functionCode, address, count);
  std::lock_guard<std::mutex> lock(mutex_);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const ReplyRecord reply = Issue(request);
    if (reply.byteCount == 0) continue;
    if (reply.byteCount != 2u * count) return ReadResult::kWrongCount;
    for (uint16_t i = 0; i < count; ++i) {
      words[i] =
          static_cast<uint16_t>(reply.data[2 * i] | reply.data[2 * i + 1] << 8);
    }
    return ReadResult::kWords;
  }
  return ReadResult::kNoWords;
}

void ModuleGateway::Write(uint8_t unit, uint8_t functionCode, uint32_t address,
                          uint16_t count, const uint16_t* words) {
  RequestRecord request =
      MakeRequest(Command::kWrite, unit, functionCode, address, count);
  for (uint16_t i = 0; i < count && i < MaxRequestWords; ++i) {
    request.words[2 * i] = words[i] & 0xFF;
    request.words[2 * i + 1] = words[i] >> 8;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Issue(request);
}

void ModuleGateway::Erase(uint8_t unit, uint8_t functionCode) {
  RequestRecord request =
      MakeRequest(Command::kErase, unit, functionCode, 0, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  Issue(request);
}

}  // namespace modbus_server::tcp
