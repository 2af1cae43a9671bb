// What the front end reads out of the PDU of a Modbus request frame: the
// function code, the start address, the quantity, and for writes the
// values, as the module's words.

#ifndef MODBUS_SERVER_HOST_TCP_MODBUS_REQUEST_H_
#define MODBUS_SERVER_HOST_TCP_MODBUS_REQUEST_H_

#include <cstdint>
#include <span>

namespace modbus_server::tcp {

// The 16-bit number at bytes, most significant byte first, as Modbus frames
// carry it (the module's records carry theirs the other way round).
uint16_t NetworkWordAt(const uint8_t* bytes);
void SetNetworkWordAt(uint8_t* bytes, uint16_t word);

// The most items one request of any served function code moves: 2000 bits.
inline constexpr int kMaxRequestItems = 2000;

// True for the function codes of a single read or write, one module call
// each: 1, 2, 3, 4 (reads) and 5, 6, 15, 16 (writes).
bool IsServedFunction(uint8_t functionCode);
bool IsReadFunction(uint8_t functionCode);
// True for the bit tables: coils (1, 5, 15) and discrete inputs (2).
bool IsBitFunction(uint8_t functionCode);

struct RequestShape {
  uint8_t functionCode = 0;
  uint16_t address = 0;
  uint16_t quantity = 0;  // items; 1 for function codes 5 and 6
  uint8_t exception = 0;  // 0, or the Modbus exception that refuses it
};

// The shape of a request of a served function code. pdu is the whole PDU
// as its frame's length field delimits it, function code first.
// REQUIRES: !pdu.empty(). A PDU of a length that its function code does
// not have, quantities outside the protocol's limits, a coil value other
// than 0xFF00 or 0x0000, and a byte count that does not match the quantity
// give "illegal data value"; a range that runs past address 65535 gives
// "illegal data address".
RequestShape ShapeOf(std::span<const uint8_t> pdu);

// Stores the values of a write request (function code 5, 6, 15 or 16) in
// words, one word per item: a coil is 1 for ON and 0 for OFF. Returns the
// number of words, shape.quantity. shape is ShapeOf(pdu).
// REQUIRES: shape.exception == 0; words.size() >= shape.quantity.
int DecodeWriteWords(std::span<const uint8_t> pdu, const RequestShape& shape,
                     std::span<uint16_t> words);

// A short English name of a Modbus exception code, for the log.
const char* ExceptionName(uint8_t exception);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_MODBUS_REQUEST_H_
