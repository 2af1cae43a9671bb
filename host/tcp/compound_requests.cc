/*
 * Checks the PDUs of the four compound functions and builds the replies that need only the
 * device's identity. Each check returns a shape, or for report server ID a bare code, in which a
 * nonzero exception means refusal. Callers must test it before they decode or reply, and the
 * decoding and device identification functions enforce that as a precondition. Nothing here keeps
 * state between calls.
 */
#include "host/tcp/compound_requests.h"

#include <algorithm>

#include "host/tcp/modbus_codes.h"
#include "host/tcp/modbus_request.h"
#include "util/contract.h"

namespace modbus_server::tcp {
namespace {

// Read device identification: the basic objects, 0 to 2, and the
// conformity level "basic identification, stream and individual access".
constexpr uint8_t kLastBasicObject = 2;
constexpr uint8_t kConformityBasicWithIndividual = 0x81;
constexpr uint8_t kReadIndividualObject = 4;
// Three objects of this length, each with 2 bytes in front, and the 7 header bytes make at most
// 205 bytes.
constexpr size_t kMostObjectBytes = 64;
// FC 17: the run indicator ON.
constexpr uint8_t kRunIndicatorOn = 0xFF;
// The most bytes of the device name that an FC 17 reply carries.
constexpr size_t kMostDeviceNameBytes = 240;
// Function code, byte count, server ID and run indicator before the name,
// the second run indicator after it.
constexpr size_t kServerIdFrameBytes = 5;
// With the longest name the reply has 245 bytes and its byte count is 243, which still fits the
// single byte that holds it.
static_assert(kServerIdFrameBytes + kMostDeviceNameBytes <=
              size_t{kMaxReplyPduBytes});

// The header of a device identification reply before its objects, and
// each object's id and length.
static_assert(7 + (kLastBasicObject + 1) * (2 + kMostObjectBytes) <=
              size_t{kMaxReplyPduBytes});

// The sum is taken as int, since 16 bits would wrap. Address 65535 with quantity 1 gives 65536 and
// passes; with quantity 2 it is past the end.
bool PastAddressSpace(uint16_t address, uint16_t quantity) {
  return int{address} + quantity > 65536;
}

// The default case stands for object 2, so callers must keep id within 0 to kLastBasicObject. The
// reference lives as long as identity.
const std::string& ObjectText(const DeviceIdentity& identity, uint8_t id) {
  switch (id) {
    case 0: return identity.vendorName;
    case 1: return identity.productCode;
    default: return identity.revision;
  }
}

}  // namespace

ReadWriteShape ReadWriteShapeOf(std::span<const uint8_t> pdu) {
  MODBUS_SERVER_REQUIRE(!pdu.empty() &&
                        pdu[0] == function_code::kReadWriteMultipleRegisters);
  ReadWriteShape shape;
  // The fixed part must be there before any field is read, up to the byte count at pdu[9].
  if (pdu.size() < 10) {
    shape.exception = exception_code::kIllegalDataValue;
    return shape;
  }
  shape.readAddress = NetworkWordAt(&pdu[1]);
  shape.readQuantity = NetworkWordAt(&pdu[3]);
  shape.writeAddress = NetworkWordAt(&pdu[5]);
  shape.writeQuantity = NetworkWordAt(&pdu[7]);
  const bool quantitiesFit = shape.readQuantity >= 1 &&
                             shape.readQuantity <= kMaxReadRegisters &&
                             shape.writeQuantity >= 1 &&
                             shape.writeQuantity <= kMaxReadWriteWriteRegisters;
  const size_t payload = 2u * shape.writeQuantity;
  // The byte count and the real length must both agree with the quantity: 3 registers need pdu[9]
  // == 6 and 16 bytes in all. These faults win over a bad address. The fields stay filled in on
  // refusal, so that the log can show them.
  if (!quantitiesFit || pdu[9] != payload || pdu.size() != 10 + payload) {
    shape.exception = exception_code::kIllegalDataValue;
  } else if (PastAddressSpace(shape.readAddress, shape.readQuantity) ||
             PastAddressSpace(shape.writeAddress, shape.writeQuantity)) {
    shape.exception = exception_code::kIllegalDataAddress;
  }
  return shape;
}

void DecodeReadWriteWords(std::span<const uint8_t> pdu,
                          const ReadWriteShape& shape,
                          std::span<uint16_t> words) {
  MODBUS_SERVER_REQUIRE(shape.exception == 0 &&
                        pdu.size() == 10u + 2u * shape.writeQuantity);
  MODBUS_SERVER_REQUIRE(words.size() >= shape.writeQuantity);
  for (int i = 0; i < shape.writeQuantity; ++i) {
    // Values start after the 10 fixed bytes, high byte first: register 1 comes from bytes 12 and
    // 13.
    words[i] = NetworkWordAt(&pdu[10 + 2 * i]);
  }
}

MaskWriteShape MaskWriteShapeOf(std::span<const uint8_t> pdu) {
  MODBUS_SERVER_REQUIRE(!pdu.empty() &&
                        pdu[0] == function_code::kMaskWriteRegister);
  MaskWriteShape shape;
  // The length is checked before any field is read; on refusal address and masks stay 0.
  if (pdu.size() != 7) {
    shape.exception = exception_code::kIllegalDataValue;
    return shape;
  }
  shape.address = NetworkWordAt(&pdu[1]);
  shape.andMask = NetworkWordAt(&pdu[3]);
  shape.orMask = NetworkWordAt(&pdu[5]);
  return shape;
}

// A bit set in andMask keeps the register's bit; a clear one takes orMask's. Value 0x00FF with
// andMask 0x0F0F and orMask 0x3131 gives 0x000F | 0x3030 = 0x303F: orMask's bits under set andMask
// bits have no effect.
uint16_t MaskedValue(uint16_t value, uint16_t andMask, uint16_t orMask) {
  return static_cast<uint16_t>((value & andMask) | (orMask & ~andMask));
}

uint8_t ServerIdException(std::span<const uint8_t> pdu) {
  MODBUS_SERVER_REQUIRE(!pdu.empty() &&
                        pdu[0] == function_code::kReportServerId);
  return pdu.size() == 1 ? 0 : exception_code::kIllegalDataValue;
}

int ServerIdReply(uint8_t unit, const DeviceIdentity& identity, uint8_t* out) {
  const size_t nameBytes =
      std::min(identity.serverId.size(), kMostDeviceNameBytes);
  const size_t size = kServerIdFrameBytes + nameBytes;
  uint8_t* pdu = out;
  pdu[0] = function_code::kReportServerId;
  // Counts the bytes after itself: a name of 10 bytes makes size 15 and a count of 13. With an
  // empty name the two run indicators stand side by side.
  pdu[1] = static_cast<uint8_t>(size - 2);
  pdu[2] = unit;
  pdu[3] = kRunIndicatorOn;
  std::copy_n(identity.serverId.begin(), nameBytes, pdu + 4);
  pdu[size - 1] = kRunIndicatorOn;
  return static_cast<int>(size);
}

DeviceIdShape DeviceIdShapeOf(std::span<const uint8_t> pdu) {
  MODBUS_SERVER_REQUIRE(!pdu.empty() &&
                        pdu[0] == function_code::kEncapsulatedInterface);
  DeviceIdShape shape;
  // The MEI type is judged before the length, so another type gets "illegal function" however long
  // its PDU is, as does a PDU too short to have one.
  if (pdu.size() < 2 || pdu[1] != kMeiReadDeviceIdentification) {
    shape.exception = exception_code::kIllegalFunction;
    return shape;
  }
  if (pdu.size() != 4 || pdu[2] < 1 || pdu[2] > kReadIndividualObject) {
    shape.exception = exception_code::kIllegalDataValue;
    return shape;
  }
  shape.readCode = pdu[2];
  shape.objectId = pdu[3];
  // Only a read of one object fails on an unknown id. Stream access passes with it, and
  // DeviceIdReply then starts from object 0.
  if (shape.readCode == kReadIndividualObject &&
      shape.objectId > kLastBasicObject) {
    shape.exception = exception_code::kIllegalDataAddress;
  }
  return shape;
}

int DeviceIdReply(const DeviceIdShape& shape, const DeviceIdentity& identity,
                  uint8_t* out) {
  MODBUS_SERVER_REQUIRE(shape.exception == 0);
  // Stream access from object 1 gives first 1 and last 2, so two objects; from object 9 it gives
  // all three.
  uint8_t first = shape.objectId > kLastBasicObject ? 0 : shape.objectId;
  uint8_t last = kLastBasicObject;
  if (shape.readCode == kReadIndividualObject) last = first;
  uint8_t* pdu = out;
  pdu[0] = function_code::kEncapsulatedInterface;
  pdu[1] = kMeiReadDeviceIdentification;
  pdu[2] = shape.readCode;
  pdu[3] = kConformityBasicWithIndividual;
  pdu[4] = 0;  // no more follows
  pdu[5] = 0;  // next object id
  pdu[6] = static_cast<uint8_t>(last - first + 1);
  size_t size = 7;
  for (uint8_t id = first; id <= last; ++id) {
    const std::string& text = ObjectText(identity, id);
    const size_t length = std::min(text.size(), kMostObjectBytes);
    pdu[size++] = id;
    pdu[size++] = static_cast<uint8_t>(length);
    // copy_n returns the end of what it wrote, so its distance from pdu is the new size. An empty
    // text still leaves its id and a length of 0.
    size = static_cast<size_t>(std::copy_n(text.begin(), length, pdu + size) -
                               pdu);
  }
  return static_cast<int>(size);
}

}  // namespace modbus_server::tcp
