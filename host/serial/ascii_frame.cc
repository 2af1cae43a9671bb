/*
 * Encodes Modbus ASCII frames and supplies the hex digit and LRC helpers that decoding needs too.
 */
#include "host/serial/ascii_frame.h"

namespace modbus_server::serial {
namespace {

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

uint8_t* PutHexByte(uint8_t byte, uint8_t* out) {
  out[0] = static_cast<uint8_t>(kUpperHexDigits[byte >> 4]);
  out[1] = static_cast<uint8_t>(kUpperHexDigits[byte & 0x0F]);
  return out + 2;
}

}  // namespace

int HexDigitValue(uint8_t character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  return -1;
}

uint8_t Lrc(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (const uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
  // Negated modulo 256: 0x01 and 0x03 sum to 0x04 and give 0xFC. Subtracting one more byte from
  // the result has the same effect as adding it to the sum, which is how WriteAsciiFrame includes
  // the address.
  return static_cast<uint8_t>(-sum);
}

int WriteAsciiFrame(uint8_t address, std::span<const uint8_t> pdu,
                    uint8_t* out) {
  uint8_t* at = out;
  *at++ = ':';
  at = PutHexByte(address, at);
  for (const uint8_t byte : pdu) at = PutHexByte(byte, at);
  // The LRC of the address and the PDU together.
  at = PutHexByte(static_cast<uint8_t>(Lrc(pdu) - address), at);
  *at++ = '\r';
  *at++ = '\n';
  // A PDU of 5 bytes gives 1 + 2 * 7 + 2 = 17.
  return static_cast<int>(at - out);
}

}  // namespace modbus_server::serial
