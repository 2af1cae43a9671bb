/*
 * Pins down four small conversions and one constant table: area keys from function codes and from
 * type codes, a time stamp from raw bytes, a number from decimal text, and the texts of the device
 * table. An area key carries the unit in its high 16 bits and the area in its low 16, whichever
 * function builds it. The type codes that map to an area, 2, 1, 9 and 11, are also the texts of
 * the table's third column, so a change to one has to be matched in the other. The tests share no
 * state.
 */
#include "request/host_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "request/device_table.h"
#include "tests/support/test_requests.h"

namespace modbus_server {
namespace {

TEST(AreaKeyFromFunctionCode, MapsEveryCodeToItsTable) {
  for (int code = 0; code < 256; ++code) {
    uint16_t area = NoArea;
    if (code == 1 || code == 5 || code == 15) area = kCoils;
    if (code == 2) area = kDiscreteInputs;
    if (code == 3 || code == 6 || code == 16) area = kHoldingRegisters;
    if (code == 4) area = kInputRegisters;
    // Unit 9 fills the high half. NoArea is 0xFFFF and fits the low half, so an unknown code gives
    // 0x9FFFF with no carry into the unit.
    EXPECT_EQ(AreaKeyFromFunctionCode(code, 9), 0x90000u + area)
        << "function code " << code;
  }
}

TEST(AreaKeyFromFunctionCode, PutsTheUnitInTheHighHalf) {
  struct Case {
    uint16_t functionCode, unit;
    AreaKey key;
  };
  for (const Case& c :
       {Case{5, 1, 0x10001}, Case{16, 2, 0x20003}, Case{4, 0, 4},
        Case{7, 3, 0x3FFFF}, Case{0, 0, 0xFFFF}, Case{17, 255, 0xFFFFFF}}) {
    EXPECT_EQ(AreaKeyFromFunctionCode(c.functionCode, c.unit), c.key)
        << c.functionCode << "/" << c.unit;
  }
}

TEST(AreaKeyFromTypeCode, SwapsTheBitAndRegisterCodes) {
  struct Case {
    uint16_t typeCode;
    AreaKey key;
  };
  for (const Case& c : {Case{11, 3}, Case{1, 2}, Case{9, 4}, Case{2, 1},
                        Case{0, 0xFFFF}, Case{3, 0xFFFF}, Case{4, 0xFFFF}}) {
    EXPECT_EQ(AreaKeyFromTypeCode(c.typeCode, 0), c.key) << c.typeCode;
  }
  EXPECT_EQ(AreaKeyFromTypeCode(11, 7), 0x70003u);
}

TEST(TimeStampOf, ReadsLowestByteFirstAtAnyAlignment) {
  // The record starts 1 to 4 bytes past an 8-byte boundary, and the stamp's offset 4152 is a
  // multiple of 4, so the stamp meets each remainder modulo 4 once. The 8 spare bytes leave room
  // for the largest start.
  alignas(8) unsigned char buffer[sizeof(KALVORA_RequestRecord) + 8];
  for (size_t shift = 0; shift < 4; ++shift) {
    std::memset(buffer, 0, sizeof buffer);
    auto* request =
        reinterpret_cast<KALVORA_RequestRecord*>(buffer + 1 + shift);
    const unsigned char stamp[] = {0x01, 0x02, 0x03, 0x04};
    std::memcpy(buffer + 1 + shift + 4152, stamp, 4);
    EXPECT_EQ(TimeStampOf(*request), 0x04030201u) << "shift " << shift;
  }
}

TEST(DeviceTable, EveryColumnIsItsTextThenZeros) {
  const char* expected[4][9] = {
      {"B", "0x", "2", "D", "65535", "1", "N", "-1", "0"},
      {"B", "1x", "1", "D", "65535", "1", "N", "-1", "0"},
      {"W", "3x", "9", "D", "65535", "1", "W", "-1", "0"},
      {"W", "4x", "11", "D", "65535", "1", "W", "-1", "0"},
  };
  for (int row = 0; row < 4; ++row) {
    const auto* bytes = reinterpret_cast<const char*>(&DeviceTable[row]);
    for (int column = 0; column < 15; ++column) {
      // The comparison covers the full column width, so leftover bytes after the terminator fail
      // too. Columns 9 to 14 have no text and must be all zeros.
      char want[kDeviceColumnBytes] = {};
      if (column < 9) std::strcpy(want, expected[row][column]);
      EXPECT_EQ(std::memcmp(bytes + 30 * column, want, sizeof want), 0)
          << "row " << row << " column " << column;
    }
  }
}

TEST(DecimalTextValue, ConvertsLikeAtoi) {
  struct Case {
    std::string text;
    uint32_t value;
  };
  for (const Case& c : {
           Case{"11", 11},
           Case{"  9", 9},
           Case{"\t\n\v\f\r 2", 2},
           Case{"+7", 7},
           Case{"-1", 0xFFFFFFFFu},
           Case{"12abc", 12},
           Case{"abc", 0},
           Case{"", 0},
           Case{"- 5", 0},
           Case{"+-5", 0},
           Case{"007", 7},
           Case{"65547", 65547},
       }) {
    EXPECT_EQ(DecimalTextValue(c.text.c_str(), c.text.size() + 1), c.value)
        << '"' << c.text << '"';
  }
}

TEST(DecimalTextValue, WrapsInsteadOfOverflowing) {
  // The low 16 bits stay those of the true value: 2^32 + 11 gives 11, and
  // 10^20 + 9, 10^20 being a multiple of 2^16, gives 9.
  EXPECT_EQ(DecimalTextValue("4294967307", 11), 11u);
  // Only the low half is compared: 10^20 is a multiple of 2^20 but not of 2^32, so the whole
  // 32-bit result is not 9.
  EXPECT_EQ(DecimalTextValue("100000000000000000009", 22) & 0xFFFF, 9u);
}

TEST(DecimalTextValue, ReadsNoFurtherThanMaxLength) {
  // With no terminator in the array, the length alone has to stop the scan before the '3'.
  const char unterminated[3] = {'1', '2', '3'};
  EXPECT_EQ(DecimalTextValue(unterminated, 2), 12u);
}

}  // namespace
}  // namespace modbus_server
