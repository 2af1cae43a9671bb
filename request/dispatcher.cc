#include "request/dispatcher.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "request/device_table.h"

namespace modbus_server {
namespace {

// Lowers a write's or erase's count to the most one request moves, in the
// host's record, and returns it.
uint16_t ClampRecordCount(KALVORA_RequestRecord& request) {
  if (request.count > KALVORA_MaxRequestWords)
    request.count = KALVORA_MaxRequestWords;
  return request.count;
}

AreaKey KeyOf(const KALVORA_RequestRecord& request) {
  return AreaKeyFromFunctionCode(request.functionCode, request.unit);
}

// Makes reply the empty reply in place, without a second reply on the
// stack.
void ClearToEmpty(KALVORA_ReplyRecord& reply) {
  std::memset(&reply, 0, sizeof reply);
  reply.outputCode = KALVORA_OutputFilterCode;
}

}  // namespace

KALVORA_ReplyRecord EmptyReply() {
  KALVORA_ReplyRecord reply;
  ClearToEmpty(reply);
  return reply;
}

void DriverModule::InitEx(uint16_t parameterWord) {
  runState_.updateTime = parameterWord;
  runState_.currentTime = 0;
  runState_.erasePending = 0;
}

void DriverModule::StartDevice() noexcept {
  runState_.erasePending = 0;
  try {
    BuildDeclaredAreaTable(declared_, DeviceTable);
  } catch (...) {
    // Each key is added whole or not at all; a later start adds the rest.
  }
}

KALVORA_ReplyRecord DriverModule::InputFilter() {
  KALVORA_ReplyRecord reply{};
  reply.inputCode = KALVORA_InputFilterCode;
  return reply;
}

// Inline in OutputFilter, the one caller: a withheld read spends a few
// nanoseconds less without a frame of its own.
[[gnu::always_inline]] inline void DriverModule::Read(
    const KALVORA_RequestRecord& request, KALVORA_ReplyRecord& reply) {
  const uint16_t n = std::min<uint16_t>(
      request.count, static_cast<uint16_t>(KALVORA_MaxRequestWords));
  const AreaKey key = KeyOf(request);
  const auto updateTime = static_cast<uint32_t>(runState_.updateTime);
  const auto now = static_cast<uint32_t>(runState_.currentTime);
  const bool withheld =
      pacing_.CheckReadPacing(updateTime, now, request.address, n, key);
  if (withheld) return;
  runState_.lastAddress = request.address;
  if (!stores_.ReadAreaWords(key, runState_.lastAddress, n, reply.data)) {
    return;
  }
  if (runState_.erasePending != 0) {
    // The first read after an erase is swallowed and restarts its age.
    pacing_.RefreshReadPacing(now, runState_.lastAddress, n, key);
    runState_.erasePending = 0;
    std::memset(reply.data, 0, 2u * n);
    return;
  }
  reply.byteCount = 2u * n;
}

KALVORA_ReplyRecord DriverModule::OutputFilter(
    KALVORA_RequestRecord& request) noexcept {
  KALVORA_ReplyRecord reply = EmptyReply();
  runState_.currentTime = static_cast<int32_t>(TimeStampOf(request));
  if (static_cast<Command>(request.command) == Command::kRead) {
    try {
      Read(request, reply);
    } catch (...) {
      // Only registering the range can fail, before the read changes
      // anything, and the list is left as it was: drop the read whole.
      ClearToEmpty(reply);
    }
    return reply;
  }
  const DriverRunState before = runState_;
  const uint16_t hostCount = request.count;
  try {
    switch (static_cast<Command>(request.command)) {
      case Command::kErase: Erase(request); break;
      case Command::kWrite: Write(request); break;
      case Command::kRead: break;  // served above
    }
  } catch (...) {
    // Only allocation can fail, and every step gives the strong guarantee
    // or is undone by Write: drop the request whole.
    runState_ = before;
    request.count = hostCount;
    ClearToEmpty(reply);
  }
  return reply;
}

void DriverModule::Erase(KALVORA_RequestRecord& request) {
  ClampRecordCount(request);
  stores_.EraseAreaStore(KeyOf(request));
  runState_.erasePending = 1;
}

void DriverModule::Write(KALVORA_RequestRecord& request) {
  const uint16_t count = ClampRecordCount(request);
  runState_.lastAddress = request.address;
  const AreaKey key = KeyOf(request);
  AreaStore* store = stores_.FindAreaStore(key);
  const bool created = store == nullptr;
  if (created) {
    store = stores_.CreateAreaStore(key, declared_);
    if (store == nullptr) return;
  }
  try {
    store->WriteWords(runState_.lastAddress, request.words, count);
  } catch (...) {
    if (created) stores_.EraseAreaStore(key);
    throw;
  }
}

}  // namespace modbus_server
