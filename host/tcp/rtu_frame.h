// Modbus RTU frames, as a serial line and RTU over TCP carry them: the
// station address, the PDU, and the CRC-16 of both, low byte first.

#ifndef MODBUS_SERVER_HOST_TCP_RTU_FRAME_H_
#define MODBUS_SERVER_HOST_TCP_RTU_FRAME_H_

#include <cstdint>
#include <span>

namespace modbus_server::tcp {

inline constexpr int kRtuCrcBytes = 2;
// The shortest frame: an address, a function code and the CRC.
inline constexpr int kMinRtuFrameBytes = 1 + 1 + kRtuCrcBytes;
inline constexpr int kMaxRtuFrameBytes = 256;
inline constexpr int kMaxRtuPduBytes = kMaxRtuFrameBytes - 1 - kRtuCrcBytes;

// CRC-16/MODBUS: polynomial 0xA001 (reflected), initial value 0xFFFF.
uint16_t Crc16(std::span<const uint8_t> bytes);

// True when frame ends in the CRC of the bytes before it.
// REQUIRES: frame.size() >= kRtuCrcBytes.
bool RtuCrcMatches(std::span<const uint8_t> frame);

// Writes the frame of address and pdu to out, which has room for
// kMaxRtuFrameBytes; returns its size. REQUIRES: pdu.size() <=
// kMaxRtuPduBytes.
int WriteRtuFrame(uint8_t address, std::span<const uint8_t> pdu, uint8_t* out);

// What RtuRequestBytes returns when it cannot tell a size yet.
inline constexpr int kRtuNeedsBytes = 0;
// What it returns for a function whose requests it cannot size.
inline constexpr int kRtuUnknownFunction = -1;

// The size of the request frame that start begins, CRC included, told
// from its address and function code, and from its byte count for the
// functions that carry one: kRtuNeedsBytes while start ends before what
// tells the size, kRtuUnknownFunction for function codes other than 1 to
// 8, 11, 12, 15 to 17, 22, 23, and 43 with MEI type 14 (read device
// identification).
int RtuRequestBytes(std::span<const uint8_t> start);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_RTU_FRAME_H_
