#include "host/tcp/modbus_frame.h"

#include <algorithm>

#include "host/tcp/modbus_codes.h"
#include "host/tcp/modbus_request.h"
#include "util/contract.h"

namespace modbus_server::tcp {
bool MbapHeader::IsModbus() const {
  return protocol == 0 && length >= 2 && length <= kMaxLengthField;
}

MbapHeader ParseMbapHeader(std::span<const uint8_t> bytes) {
  MODBUS_SERVER_REQUIRE(bytes.size() >= kMbapHeaderBytes);
  MbapHeader header;
  header.transaction = NetworkWordAt(&bytes[0]);
  header.protocol = NetworkWordAt(&bytes[2]);
  header.length = NetworkWordAt(&bytes[4]);
  header.unit = bytes[6];
  return header;
}

int ExceptionReply(uint8_t functionCode, uint8_t exception, uint8_t* out) {
  MODBUS_SERVER_REQUIRE(functionCode < 0x80);
  out[0] = static_cast<uint8_t>(functionCode | 0x80);
  out[1] = exception;
  return 2;
}

int BitsReply(uint8_t functionCode, const uint16_t* words, int count,
              uint8_t* out) {
  MODBUS_SERVER_REQUIRE(count <= kMaxReadBits);
  const int dataBytes = (count + 7) / 8;
  out[0] = functionCode;
  out[1] = static_cast<uint8_t>(dataBytes);
  std::fill(out + 2, out + 2 + dataBytes, 0);
  for (int i = 0; i < count; ++i) {
    if (words[i] != 0) out[2 + i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  }
  return 2 + dataBytes;
}

int RegistersReply(uint8_t functionCode, const uint16_t* words, int count,
                   uint8_t* out) {
  MODBUS_SERVER_REQUIRE(count <= kMaxReadRegisters);
  out[0] = functionCode;
  out[1] = static_cast<uint8_t>(2 * count);
  for (int i = 0; i < count; ++i) SetNetworkWordAt(out + 2 + 2 * i, words[i]);
  return 2 + 2 * count;
}

int PduReply(std::span<const uint8_t> pdu, uint8_t* out) {
  MODBUS_SERVER_REQUIRE(pdu.size() <= size_t{kMaxReplyPduBytes});
  std::copy(pdu.begin(), pdu.end(), out);
  return static_cast<int>(pdu.size());
}

int WriteReply(std::span<const uint8_t> pdu, uint8_t* out) {
  MODBUS_SERVER_REQUIRE(pdu.size() >= 5);
  return PduReply(pdu.first(5), out);
}

int MbapReply(const MbapHeader& request, int pduBytes, uint8_t* frame) {
  MODBUS_SERVER_REQUIRE(pduBytes <= kMaxReplyPduBytes);
  SetNetworkWordAt(frame, request.transaction);
  SetNetworkWordAt(frame + 2, 0);
  SetNetworkWordAt(frame + 4, static_cast<uint16_t>(1 + pduBytes));
  frame[6] = request.unit;
  return kMbapHeaderBytes + pduBytes;
}

}  // namespace modbus_server::tcp
