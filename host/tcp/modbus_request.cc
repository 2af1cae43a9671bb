#include "host/tcp/modbus_request.h"

#include "host/tcp/modbus_codes.h"
#include "util/contract.h"

namespace modbus_server::tcp {

uint16_t NetworkWordAt(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

void SetNetworkWordAt(uint8_t* bytes, uint16_t word) {
  bytes[0] = static_cast<uint8_t>(word >> 8);
  bytes[1] = static_cast<uint8_t>(word);
}

namespace {

// The most items that one request of functionCode may move.
int MaxQuantity(uint8_t functionCode) {
  switch (functionCode) {
    case function_code::kReadCoils:
    case function_code::kReadDiscreteInputs: return kMaxReadBits;
    case function_code::kReadHoldingRegisters:
    case function_code::kReadInputRegisters: return kMaxReadRegisters;
    case function_code::kWriteMultipleCoils: return kMaxWriteBits;
    case function_code::kWriteMultipleRegisters: return kMaxWriteRegisters;
    default: return 1;
  }
}

// The data bytes that a multiple write of quantity items must carry.
int PayloadBytes(uint8_t functionCode, int quantity) {
  return functionCode == function_code::kWriteMultipleCoils ? (quantity + 7) / 8
                                                            : 2 * quantity;
}

bool IsMultipleWrite(uint8_t functionCode) {
  return functionCode == function_code::kWriteMultipleCoils ||
         functionCode == function_code::kWriteMultipleRegisters;
}

// The exception for a request of a served function code, or 0.
uint8_t ExceptionOf(const uint8_t* pdu, int pduLength,
                    const RequestShape& shape) {
  const uint8_t fc = shape.functionCode;
  if (pduLength < 5) return exception_code::kIllegalDataValue;
  // Reads and single writes are five bytes, no more.
  if (!IsMultipleWrite(fc) && pduLength != 5) {
    return exception_code::kIllegalDataValue;
  }
  if (fc == function_code::kWriteSingleCoil) {
    const uint16_t value = NetworkWordAt(pdu + 3);
    if (value != 0xFF00 && value != 0x0000) {
      return exception_code::kIllegalDataValue;
    }
  }
  if (shape.quantity < 1 || shape.quantity > MaxQuantity(fc)) {
    return exception_code::kIllegalDataValue;
  }
  if (IsMultipleWrite(fc)) {
    const int expected = PayloadBytes(fc, shape.quantity);
    if (pduLength < 6 || pdu[5] != expected || pduLength != 6 + expected) {
      return exception_code::kIllegalDataValue;
    }
  }
  if (int{shape.address} + shape.quantity > 65536) {
    return exception_code::kIllegalDataAddress;
  }
  return 0;
}

}  // namespace

bool IsServedFunction(uint8_t functionCode) {
  switch (functionCode) {
    case function_code::kReadCoils:
    case function_code::kReadDiscreteInputs:
    case function_code::kReadHoldingRegisters:
    case function_code::kReadInputRegisters:
    case function_code::kWriteSingleCoil:
    case function_code::kWriteSingleRegister:
    case function_code::kWriteMultipleCoils:
    case function_code::kWriteMultipleRegisters: return true;
    default: return false;
  }
}

bool IsReadFunction(uint8_t functionCode) {
  return functionCode >= function_code::kReadCoils &&
         functionCode <= function_code::kReadInputRegisters;
}

bool IsBitFunction(uint8_t functionCode) {
  return functionCode == function_code::kReadCoils ||
         functionCode == function_code::kReadDiscreteInputs ||
         functionCode == function_code::kWriteSingleCoil ||
         functionCode == function_code::kWriteMultipleCoils;
}

RequestShape ShapeOf(std::span<const uint8_t> pdu) {
  MODBUS_SERVER_REQUIRE(!pdu.empty());
  const int pduLength = static_cast<int>(pdu.size());
  RequestShape shape;
  shape.functionCode = pdu[0];
  if (pduLength >= 5) {
    shape.address = NetworkWordAt(&pdu[1]);
    const bool single =
        shape.functionCode == function_code::kWriteSingleCoil ||
        shape.functionCode == function_code::kWriteSingleRegister;
    shape.quantity = single ? 1 : NetworkWordAt(&pdu[3]);
  }
  shape.exception = ExceptionOf(pdu.data(), pduLength, shape);
  return shape;
}

int DecodeWriteWords(std::span<const uint8_t> pdu, const RequestShape& shape,
                     std::span<uint16_t> words) {
  MODBUS_SERVER_REQUIRE(shape.exception == 0);
  MODBUS_SERVER_REQUIRE(words.size() >= shape.quantity);
  switch (shape.functionCode) {
    case function_code::kWriteSingleCoil:
      words[0] = NetworkWordAt(&pdu[3]) == 0xFF00 ? 1 : 0;
      break;
    case function_code::kWriteSingleRegister:
      words[0] = NetworkWordAt(&pdu[3]);
      break;
    case function_code::kWriteMultipleCoils:
      for (int i = 0; i < shape.quantity; ++i) {
        words[i] = (pdu[6 + i / 8] >> (i % 8)) & 1;
      }
      break;
    default:
      for (int i = 0; i < shape.quantity; ++i)
        words[i] = NetworkWordAt(&pdu[6 + 2 * i]);
      break;
  }
  return shape.quantity;
}

const char* ExceptionName(uint8_t exception) {
  switch (exception) {
    case exception_code::kIllegalFunction: return "illegal function";
    case exception_code::kIllegalDataAddress: return "illegal data address";
    case exception_code::kIllegalDataValue: return "illegal data value";
    case exception_code::kServerDeviceFailure: return "server device failure";
    case exception_code::kGatewayTargetFailedToRespond:
      return "gateway target device failed to respond";
    default: return "exception";
  }
}

}  // namespace modbus_server::tcp
