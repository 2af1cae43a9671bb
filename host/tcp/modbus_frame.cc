#include "host/tcp/modbus_frame.h"

#include <algorithm>

#include "host/tcp/modbus_codes.h"
#include "host/tcp/modbus_request.h"
#include "util/contract.h"

namespace modbus_server::tcp {
namespace {

// Writes the header of a reply whose PDU has pduBytes bytes; returns the
// header's size.
int PutHeader(const MbapHeader& request, int pduBytes, uint8_t* out) {
  SetNetworkWordAt(out, request.transaction);
  SetNetworkWordAt(out + 2, 0);
  SetNetworkWordAt(out + 4, static_cast<uint16_t>(1 + pduBytes));
  out[6] = request.unit;
  return kMbapHeaderBytes;
}

}  // namespace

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

int ExceptionReply(const MbapHeader& request, uint8_t functionCode,
                   uint8_t exception, uint8_t* out) {
  MODBUS_SERVER_REQUIRE(functionCode < 0x80);
  uint8_t* pdu = out + PutHeader(request, 2, out);
  pdu[0] = static_cast<uint8_t>(functionCode | 0x80);
  pdu[1] = exception;
  return kMbapHeaderBytes + 2;
}

int BitsReply(const MbapHeader& request, uint8_t functionCode,
              const uint16_t* words, int count, uint8_t* out) {
  MODBUS_SERVER_REQUIRE(count <= kMaxReadBits);
  const int dataBytes = (count + 7) / 8;
  uint8_t* pdu = out + PutHeader(request, 2 + dataBytes, out);
  pdu[0] = functionCode;
  pdu[1] = static_cast<uint8_t>(dataBytes);
  std::fill(pdu + 2, pdu + 2 + dataBytes, 0);
  for (int i = 0; i < count; ++i) {
    if (words[i] != 0) pdu[2 + i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  }
  return kMbapHeaderBytes + 2 + dataBytes;
}

int RegistersReply(const MbapHeader& request, uint8_t functionCode,
                   const uint16_t* words, int count, uint8_t* out) {
  MODBUS_SERVER_REQUIRE(count <= kMaxReadRegisters);
  uint8_t* pdu = out + PutHeader(request, 2 + 2 * count, out);
  pdu[0] = functionCode;
  pdu[1] = static_cast<uint8_t>(2 * count);
  for (int i = 0; i < count; ++i) SetNetworkWordAt(pdu + 2 + 2 * i, words[i]);
  return kMbapHeaderBytes + 2 + 2 * count;
}

int PduReply(const MbapHeader& request, std::span<const uint8_t> pdu,
             uint8_t* out) {
  MODBUS_SERVER_REQUIRE(pdu.size() <= kMaxReplyBytes - kMbapHeaderBytes);
  const int size = static_cast<int>(pdu.size());
  std::copy(pdu.begin(), pdu.end(), out + PutHeader(request, size, out));
  return kMbapHeaderBytes + size;
}

int WriteReply(const MbapHeader& request, std::span<const uint8_t> pdu,
               uint8_t* out) {
  MODBUS_SERVER_REQUIRE(pdu.size() >= 5);
  return PduReply(request, pdu.first(5), out);
}

}  // namespace modbus_server::tcp
