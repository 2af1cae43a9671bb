// Modbus TCP frames: the MBAP header that delimits every request, and the
// reply frames that the front end sends back.
//
// A frame is the 7-byte MBAP header (transaction identifier, protocol
// identifier 0, length, unit identifier) and the PDU; the length field
// counts the unit identifier and the PDU.

#ifndef MODBUS_SERVER_HOST_TCP_MODBUS_FRAME_H_
#define MODBUS_SERVER_HOST_TCP_MODBUS_FRAME_H_

#include <cstdint>
#include <span>

namespace modbus_server::tcp {

inline constexpr int kMbapHeaderBytes = 7;
// The longest length field taken as Modbus: the unit identifier, a function
// code, address and quantity, a byte count and the 255 bytes that a byte
// count can announce. Longer frames are no Modbus request of any kind.
inline constexpr int kMaxLengthField = 1 + 5 + 1 + 255;
inline constexpr int kMaxFrameBytes = 6 + kMaxLengthField;
// The longest reply PDU: a read of 125 registers or 2000 bits.
inline constexpr int kMaxReplyPduBytes = 2 + 250;
inline constexpr int kMaxReplyBytes = kMbapHeaderBytes + kMaxReplyPduBytes;

struct MbapHeader {
  uint16_t transaction = 0;
  uint16_t protocol = 0;
  uint16_t length = 0;
  uint8_t unit = 0;

  // Protocol identifier 0 and a length field from 2 (a unit identifier and
  // a function code) to kMaxLengthField.
  bool IsModbus() const;
  // The bytes of the whole frame that this header starts.
  int FrameBytes() const { return 6 + length; }
};

// The header at the start of bytes.
// REQUIRES: bytes.size() >= kMbapHeaderBytes.
MbapHeader ParseMbapHeader(std::span<const uint8_t> bytes);

// The reply PDUs, written to out, which has room for kMaxReplyPduBytes.
// Each returns the number of bytes written. Every framing (MBAP here, RTU
// and ASCII on a serial line) puts its own address and check around them.

// An exception reply to functionCode. REQUIRES: functionCode < 0x80.
int ExceptionReply(uint8_t functionCode, uint8_t exception, uint8_t* out);
// The reply to a read of count items of a bit table (function codes 1, 2):
// an item is ON when its word is not 0. REQUIRES: count <= 2000.
int BitsReply(uint8_t functionCode, const uint16_t* words, int count,
              uint8_t* out);
// The reply to a read of count registers. REQUIRES: count <= 125.
int RegistersReply(uint8_t functionCode, const uint16_t* words, int count,
                   uint8_t* out);
// A reply that repeats the request's pdu as it stands.
// REQUIRES: pdu.size() <= kMaxReplyPduBytes.
int PduReply(std::span<const uint8_t> pdu, uint8_t* out);
// The reply to a write: its first five PDU bytes, function code, address
// and value or quantity. REQUIRES: pdu.size() >= 5.
int WriteReply(std::span<const uint8_t> pdu, uint8_t* out);

// Writes the MBAP header of the reply to request in front of its PDU of
// pduBytes bytes, which starts at frame + kMbapHeaderBytes; returns the
// whole frame's size. REQUIRES: pduBytes <= kMaxReplyPduBytes.
int MbapReply(const MbapHeader& request, int pduBytes, uint8_t* frame);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_MODBUS_FRAME_H_
