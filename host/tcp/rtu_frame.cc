#include "host/tcp/rtu_frame.h"

#include <array>
#include <cstring>

#include "host/tcp/modbus_codes.h"
#include "util/contract.h"

namespace modbus_server::tcp {
namespace {

// The CRC of every byte value on its own, from a zero register: the
// register shifts out a byte at a time through this table.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    uint16_t crc = static_cast<uint16_t>(value);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                           : static_cast<uint16_t>(crc >> 1);
    }
    table[value] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

// The size of a request that has a byte count at countAt and fixed bytes
// besides: kRtuNeedsBytes until the count has arrived.
int WithByteCount(std::span<const uint8_t> start, size_t countAt,
                  int fixedBytes) {
  if (start.size() <= countAt) return kRtuNeedsBytes;
  return fixedBytes + start[countAt];
}

// Read device identification: the MEI type, the read code and the object
// id after the function code; other MEI types have no size known ahead.
int ReadDeviceIdentificationBytes(std::span<const uint8_t> start) {
  if (start.size() < 3) return kRtuNeedsBytes;
  return start[2] == kMeiReadDeviceIdentification ? 7 : kRtuUnknownFunction;
}

}  // namespace

uint16_t Crc16(std::span<const uint8_t> bytes) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t byte : bytes) {
    crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFF]);
  }
  return crc;
}

bool RtuCrcMatches(std::span<const uint8_t> frame) {
  MODBUS_SERVER_REQUIRE(frame.size() >= kRtuCrcBytes);
  const size_t body = frame.size() - kRtuCrcBytes;
  const uint16_t crc = Crc16(frame.first(body));
  return frame[body] == (crc & 0xFF) && frame[body + 1] == (crc >> 8);
}

int WriteRtuFrame(uint8_t address, std::span<const uint8_t> pdu, uint8_t* out) {
  MODBUS_SERVER_REQUIRE(pdu.size() <= kMaxRtuPduBytes);
  out[0] = address;
  if (!pdu.empty()) std::memcpy(out + 1, pdu.data(), pdu.size());
  const size_t body = 1 + pdu.size();
  const uint16_t crc = Crc16(std::span<const uint8_t>(out, body));
  out[body] = static_cast<uint8_t>(crc & 0xFF);
  out[body + 1] = static_cast<uint8_t>(crc >> 8);
  return static_cast<int>(body) + kRtuCrcBytes;
}

int RtuRequestBytes(std::span<const uint8_t> start) {
  if (start.size() < 2) return kRtuNeedsBytes;
  switch (start[1]) {
    case function_code::kReadCoils:
    case function_code::kReadDiscreteInputs:
    case function_code::kReadHoldingRegisters:
    case function_code::kReadInputRegisters:
    case function_code::kWriteSingleCoil:
    case function_code::kWriteSingleRegister:
    case function_code::kDiagnostics: return 8;
    case function_code::kReadExceptionStatus:
    case function_code::kGetCommEventCounter:
    case function_code::kGetCommEventLog:
    case function_code::kReportServerId: return 4;
    case function_code::kWriteMultipleCoils:
    case function_code::kWriteMultipleRegisters:
      return WithByteCount(start, 6, 9);
    case function_code::kMaskWriteRegister: return 10;
    case function_code::kReadWriteMultipleRegisters:
      return WithByteCount(start, 10, 13);
    case function_code::kEncapsulatedInterface:
      return ReadDeviceIdentificationBytes(start);
    default: return kRtuUnknownFunction;
  }
}

}  // namespace modbus_server::tcp
