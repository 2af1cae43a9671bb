#include "host/tcp/modbus_request.h"

#include <modbus.h>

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
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS: return MODBUS_MAX_READ_BITS;
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS: return MODBUS_MAX_READ_REGISTERS;
    case MODBUS_FC_WRITE_MULTIPLE_COILS: return MODBUS_MAX_WRITE_BITS;
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: return MODBUS_MAX_WRITE_REGISTERS;
    default: return 1;
  }
}

// The data bytes that a multiple write of quantity items must carry.
int PayloadBytes(uint8_t functionCode, int quantity) {
  return functionCode == MODBUS_FC_WRITE_MULTIPLE_COILS ? (quantity + 7) / 8
                                                        : 2 * quantity;
}

bool IsMultipleWrite(uint8_t functionCode) {
  return functionCode == MODBUS_FC_WRITE_MULTIPLE_COILS ||
         functionCode == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

// The exception for a request of a served function code, or 0.
uint8_t ExceptionOf(const uint8_t* pdu, int pduLength,
                    const RequestShape& shape) {
  const uint8_t fc = shape.functionCode;
  if (pduLength < 5) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
  // Reads and single writes are five bytes, no more.
  if (!IsMultipleWrite(fc) && pduLength != 5) {
    return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
  }
  if (fc == MODBUS_FC_WRITE_SINGLE_COIL) {
    const uint16_t value = NetworkWordAt(pdu + 3);
    if (value != 0xFF00 && value != 0x0000) {
      return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
  }
  if (shape.quantity < 1 || shape.quantity > MaxQuantity(fc)) {
    return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
  }
  if (IsMultipleWrite(fc)) {
    const int expected = PayloadBytes(fc, shape.quantity);
    if (pduLength < 6 || pdu[5] != expected || pduLength != 6 + expected) {
      return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
  }
  if (int{shape.address} + shape.quantity > 65536) {
    return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
  }
  return 0;
}

}  // namespace

bool IsServedFunction(uint8_t functionCode) {
  switch (functionCode) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: return true;
    default: return false;
  }
}

bool IsReadFunction(uint8_t functionCode) {
  return functionCode >= MODBUS_FC_READ_COILS &&
         functionCode <= MODBUS_FC_READ_INPUT_REGISTERS;
}

bool IsBitFunction(uint8_t functionCode) {
  return functionCode == MODBUS_FC_READ_COILS ||
         functionCode == MODBUS_FC_READ_DISCRETE_INPUTS ||
         functionCode == MODBUS_FC_WRITE_SINGLE_COIL ||
         functionCode == MODBUS_FC_WRITE_MULTIPLE_COILS;
}

RequestShape ShapeOf(std::span<const uint8_t> pdu) {
  MODBUS_SERVER_REQUIRE(!pdu.empty());
  const int pduLength = static_cast<int>(pdu.size());
  RequestShape shape;
  shape.functionCode = pdu[0];
  if (pduLength >= 5) {
    shape.address = NetworkWordAt(&pdu[1]);
    const bool single = shape.functionCode == MODBUS_FC_WRITE_SINGLE_COIL ||
                        shape.functionCode == MODBUS_FC_WRITE_SINGLE_REGISTER;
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
    case MODBUS_FC_WRITE_SINGLE_COIL:
      words[0] = NetworkWordAt(&pdu[3]) == 0xFF00 ? 1 : 0;
      break;
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
      words[0] = NetworkWordAt(&pdu[3]);
      break;
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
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
    case MODBUS_EXCEPTION_ILLEGAL_FUNCTION: return "illegal function";
    case MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS: return "illegal data address";
    case MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE: return "illegal data value";
    case MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE:
      return "server device failure";
    case MODBUS_EXCEPTION_GATEWAY_TARGET:
      return "gateway target device failed to respond";
    default: return "exception";
  }
}

}  // namespace modbus_server::tcp
