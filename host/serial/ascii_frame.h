// Modbus ASCII frames: ':', the address, PDU and LRC as pairs of hex
// digits, then CR LF. The LRC is the two's complement of the 8-bit sum of
// the address and PDU bytes, so that all the bytes of a frame sum to 0.

#ifndef MODBUS_SERVER_HOST_SERIAL_ASCII_FRAME_H_
#define MODBUS_SERVER_HOST_SERIAL_ASCII_FRAME_H_

#include <cstdint>
#include <span>

namespace modbus_server::serial {

// The most characters between ':' and CR LF.
inline constexpr int kMaxAsciiFrameDigits = 513;
// The shortest frame decoded: an address, a function code and the LRC.
inline constexpr int kMinAsciiFrameBytes = 3;
// How long after its ':' a frame must have ended.
inline constexpr int64_t kAsciiFrameTimeoutMicros = 1'000'000;

// The value of a hex digit in either case; -1 for any other character.
int HexDigitValue(uint8_t character);

// The LRC of bytes.
uint8_t Lrc(std::span<const uint8_t> bytes);

// Writes the frame of address and pdu, in upper-case digits, to out, which
// has room for 1 + 2 * (pdu.size() + 2) + 2 bytes; returns its size.
int WriteAsciiFrame(uint8_t address, std::span<const uint8_t> pdu,
                    uint8_t* out);

}  // namespace modbus_server::serial

#endif  // MODBUS_SERVER_HOST_SERIAL_ASCII_FRAME_H_
