// The requests beyond a single read or write: read/write multiple registers
// (FC 23) and mask write register (FC 22), which combine a write and a read
// of holding registers, and report server ID (FC 17) and read device
// identification (FC 43, MEI type 14), which ask about the device. This
// file checks their PDUs and builds the replies of the two that the module
// does not take part in.

#ifndef MODBUS_SERVER_HOST_TCP_COMPOUND_REQUESTS_H_
#define MODBUS_SERVER_HOST_TCP_COMPOUND_REQUESTS_H_

#include <cstdint>
#include <span>
#include <string>

#include "host/tcp/modbus_frame.h"

namespace modbus_server::tcp {

struct ReadWriteShape {
  uint16_t readAddress = 0;
  uint16_t readQuantity = 0;
  uint16_t writeAddress = 0;
  uint16_t writeQuantity = 0;
  uint8_t exception = 0;  // 0, or the Modbus exception that refuses it
};
// The shape of a read/write multiple registers request: 10 bytes and the
// write's values, 2 per register. Read quantities outside 1 to 125, write
// quantities outside 1 to 121, a byte count that does not match and a PDU
// of another length give "illegal data value"; a range past 65535 gives
// "illegal data address". REQUIRES: pdu[0] is FC 23.
ReadWriteShape ReadWriteShapeOf(std::span<const uint8_t> pdu);
// The values to write. REQUIRES: shape is ReadWriteShapeOf(pdu) with no
// exception; words.size() >= shape.writeQuantity.
void DecodeReadWriteWords(std::span<const uint8_t> pdu,
                          const ReadWriteShape& shape,
                          std::span<uint16_t> words);

struct MaskWriteShape {
  uint16_t address = 0;
  uint16_t andMask = 0;
  uint16_t orMask = 0;
  uint8_t exception = 0;
};
// The shape of a mask write register request: exactly 7 bytes, else
// "illegal data value". REQUIRES: pdu[0] is FC 22.
MaskWriteShape MaskWriteShapeOf(std::span<const uint8_t> pdu);
// What a mask write makes of a register's value.
uint16_t MaskedValue(uint16_t value, uint16_t andMask, uint16_t orMask);

// What the device says of itself: the device name of FC 17, and the basic
// objects of FC 43/14.
struct DeviceIdentity {
  std::string serverId;     // FC 17's additional data: the device name
  std::string vendorName;   // object 0
  std::string productCode;  // object 1
  std::string revision;     // object 2, MajorMinorRevision
};

// The exception for a report server ID request: "illegal data value" for
// a PDU other than the function code alone, else 0.
uint8_t ServerIdException(std::span<const uint8_t> pdu);
// The reply to report server ID: a one-byte server ID, the run indicator
// ON, then as additional data identity.serverId (cut to 240 bytes) and the
// run indicator ON once more. The server ID is the request's unit
// identifier: every unit has its own memory, a server of its own, as a
// serial device's ID is its address. Written to out as modbus_frame.h's
// reply PDUs are. Clients read the run indicator either
// right after the server ID or from the reply's last byte; both are ON.
int ServerIdReply(uint8_t unit, const DeviceIdentity& identity, uint8_t* out);

struct DeviceIdShape {
  uint8_t readCode = 0;
  uint8_t objectId = 0;
  uint8_t exception = 0;
};
// The shape of an FC 43 request: MEI type 14 with read code 1, 2 or 3
// (stream access) or 4 (one object), in exactly 4 bytes. Another MEI type
// gets "illegal function"; another read code or length "illegal data
// value"; read code 4 past the last object "illegal data address".
// REQUIRES: pdu[0] is FC 43.
DeviceIdShape DeviceIdShapeOf(std::span<const uint8_t> pdu);
// The reply: for stream access the objects from the one asked for (from 0
// when it is past the last) up to the last; the device has the basic
// category only, so all three stream codes give the same. Each object's
// text is cut to 64 bytes. REQUIRES: shape.exception == 0.
int DeviceIdReply(const DeviceIdShape& shape, const DeviceIdentity& identity,
                  uint8_t* out);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_COMPOUND_REQUESTS_H_
