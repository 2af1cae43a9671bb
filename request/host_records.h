// Byte-exact records exchanged with the host application, and the area keys
// that name one Modbus table of one unit.
//
// Every multi-byte number is little-endian and no field is aligned, so the
// records are packed and every offset is pinned by a static_assert. Word
// fields are kept as raw bytes: the module moves each 16-bit word as the two
// bytes the host wrote, least significant first, and never swaps them.

#ifndef MODBUS_SERVER_REQUEST_HOST_RECORDS_H_
#define MODBUS_SERVER_REQUEST_HOST_RECORDS_H_

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the host records are little-endian and read in place");

namespace modbus_server {

// The most words that one request moves and one reply returns.
inline constexpr uint32_t MaxRequestWords = 2048;

enum class Command : uint8_t { kRead = 0, kWrite = 1, kErase = 2 };

#pragma pack(push, 1)

// One request, in the host's memory. Only the named fields are read; the
// host* bytes belong to the host. The host may declare a longer record.
struct RequestRecord {
  uint8_t hostBytes0[36];
  uint8_t command;  // 0 read, 1 write, 2 erase; anything else is ignored
  uint8_t hostByte37;
  uint8_t unit;
  uint8_t functionCode;
  uint8_t hostBytes40[4];
  uint32_t address;
  uint8_t hostBytes48[4];
  uint16_t count;
  uint8_t words[2 * MaxRequestWords];  // word i at bytes 2i (low), 2i + 1
  uint8_t hostBytes4150[2];
  uint8_t timeStamp[4];  // lowest byte first; see TimeStampOf
};

// The reply of both filter exports. Starts as all zero bytes.
struct ReplyRecord {
  uint8_t reserved0;
  uint8_t inputCode;  // 5 from the input filter
  uint8_t reserved2;
  uint8_t outputCode;  // 8 from the output filter
  uint32_t byteCount;  // valid bytes in data: twice the words returned
  uint8_t data[2 * MaxRequestWords];
};

// One row of the device table: 15 NUL-padded text columns of 30 bytes.
inline constexpr size_t kDeviceColumnBytes = 30;
struct DeviceTypeRecord {
  char dataKind[kDeviceColumnBytes];  // "B" bit table, "W" register table
  char typeName[kDeviceColumnBytes];  // "0x", "1x", "3x", "4x"
  char typeCode[kDeviceColumnBytes];  // decimal text, gives the area
  char column3[kDeviceColumnBytes];
  char maxAddress[kDeviceColumnBytes];
  char column5[kDeviceColumnBytes];
  char column6[kDeviceColumnBytes];
  char column7[kDeviceColumnBytes];
  char column8[kDeviceColumnBytes];
  char unusedColumns[6][kDeviceColumnBytes];
};

// The device's attribute record. The module writes only the named fields;
// the host* bytes keep whatever the host had in them.
struct AttributeRecord {
  char deviceName[14];
  uint8_t hostBytes14[36];
  uint32_t attribute50;
  uint8_t attribute54;
  uint8_t hostByte55;
  uint32_t attribute56;
  uint16_t attribute60;
  uint8_t hostBytes62[6];
  uint32_t attribute68;
  uint8_t hostBytes72[8];
  uint16_t attribute80;
};

#pragma pack(pop)

static_assert(offsetof(RequestRecord, command) == 36);
static_assert(offsetof(RequestRecord, unit) == 38);
static_assert(offsetof(RequestRecord, functionCode) == 39);
static_assert(offsetof(RequestRecord, address) == 44);
static_assert(offsetof(RequestRecord, count) == 52);
static_assert(offsetof(RequestRecord, words) == 54);
static_assert(offsetof(RequestRecord, timeStamp) == 4152);
static_assert(sizeof(RequestRecord) == 4156);
static_assert(alignof(RequestRecord) == 1);

static_assert(offsetof(ReplyRecord, inputCode) == 1);
static_assert(offsetof(ReplyRecord, outputCode) == 3);
static_assert(offsetof(ReplyRecord, byteCount) == 4);
static_assert(offsetof(ReplyRecord, data) == 8);
static_assert(sizeof(ReplyRecord) == 4104);

static_assert(offsetof(DeviceTypeRecord, typeName) == 30);
static_assert(offsetof(DeviceTypeRecord, typeCode) == 60);
static_assert(offsetof(DeviceTypeRecord, maxAddress) == 120);
static_assert(offsetof(DeviceTypeRecord, unusedColumns) == 270);
static_assert(sizeof(DeviceTypeRecord) == 450);

static_assert(offsetof(AttributeRecord, attribute50) == 50);
static_assert(offsetof(AttributeRecord, attribute54) == 54);
static_assert(offsetof(AttributeRecord, attribute56) == 56);
static_assert(offsetof(AttributeRecord, attribute60) == 60);
static_assert(offsetof(AttributeRecord, attribute68) == 68);
static_assert(offsetof(AttributeRecord, attribute80) == 80);
static_assert(sizeof(AttributeRecord) == 82);

// The module's constant device table, one row per Modbus table.
inline constexpr uint32_t kDeviceTableRows = 4;
inline constexpr DeviceTypeRecord DeviceTable[kDeviceTableRows] = {
    {"B", "0x", "2", "D", "65535", "1", "N", "-1", "0", {}},
    {"B", "1x", "1", "D", "65535", "1", "N", "-1", "0", {}},
    {"W", "3x", "9", "D", "65535", "1", "W", "-1", "0", {}},
    {"W", "4x", "11", "D", "65535", "1", "W", "-1", "0", {}},
};
static_assert(sizeof(DeviceTable) == 1800);

// The request's time stamp, assembled byte by byte so that the record needs
// no alignment.
inline uint32_t TimeStampOf(const RequestRecord& request) {
  const uint8_t* b = request.timeStamp;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
         uint32_t{b[3]} << 24;
}

// Stores time into the request's time stamp, lowest byte first.
inline void SetTimeStamp(RequestRecord& request, uint32_t time) {
  for (int i = 0; i < 4; ++i) {
    request.timeStamp[i] = static_cast<uint8_t>(time >> (8 * i));
  }
}

// Unit number in the high 16 bits, area number in the low 16 bits.
using AreaKey = uint32_t;

enum Area : uint16_t {
  kCoils = 1,
  kDiscreteInputs = 2,
  kHoldingRegisters = 3,
  kInputRegisters = 4,
  NoArea = 0xFFFF,
};

constexpr AreaKey MakeAreaKey(uint16_t unit, uint16_t area) {
  return uint32_t{unit} << 16 | area;
}
constexpr uint16_t AreaOf(AreaKey key) { return key & 0xFFFF; }
constexpr uint16_t UnitOf(AreaKey key) { return key >> 16; }

// The area of a Modbus function code: 1, 5, 15 coils; 2 discrete inputs;
// 3, 6, 16 holding registers; 4 input registers; NoArea for any other code.
constexpr AreaKey AreaKeyFromFunctionCode(uint16_t functionCode,
                                          uint16_t unit) {
  switch (functionCode) {
    case 1:
    case 5:
    case 15: return MakeAreaKey(unit, kCoils);
    case 2: return MakeAreaKey(unit, kDiscreteInputs);
    case 3:
    case 6:
    case 16: return MakeAreaKey(unit, kHoldingRegisters);
    case 4: return MakeAreaKey(unit, kInputRegisters);
    default: return MakeAreaKey(unit, NoArea);
  }
}

// The area of a device-table type code: 2 coils, 1 discrete inputs,
// 11 holding registers, 9 input registers; NoArea for any other code.
constexpr AreaKey AreaKeyFromTypeCode(uint16_t typeCode, uint16_t unit) {
  switch (typeCode) {
    case 2: return MakeAreaKey(unit, kCoils);
    case 1: return MakeAreaKey(unit, kDiscreteInputs);
    case 11: return MakeAreaKey(unit, kHoldingRegisters);
    case 9: return MakeAreaKey(unit, kInputRegisters);
    default: return MakeAreaKey(unit, NoArea);
  }
}

// Converts decimal text the way C's atoi does (leading white space, an
// optional sign, then digits up to the first other character; no digits
// give 0), reading at most maxLength bytes. Where atoi would overflow, the
// value wraps modulo 2^32 instead, so its low 16 bits stay well defined.
uint32_t DecimalTextValue(const char* text, size_t maxLength);

}  // namespace modbus_server

#endif  // MODBUS_SERVER_REQUEST_HOST_RECORDS_H_
