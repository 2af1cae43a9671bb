// What the front end reads out of request PDUs, and which it refuses.

#include "host/tcp/modbus_request.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <vector>

namespace modbus_server::tcp {
namespace {

// Runs literal request PDUs through ShapeOf, IsServedFunction and DecodeWriteWords and compares
// the results with values worked out by hand. ShapeOf turns a PDU into function code, address,
// quantity and an exception code, which is 0 for a request that may be served. DecodeWriteWords
// takes the same PDU together with that shape, so the shape has to be computed first. The PDUs
// begin at the function code, and their 16-bit fields have the high byte first.
struct ShapeCase {
  const char* name;
  std::vector<uint8_t> pdu;
  uint16_t address;
  uint16_t quantity;
  uint8_t exception;
};

TEST(RequestShape, TableOfCases) {
  const uint8_t kValue = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
  const uint8_t kAddress = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
  // Refused cases still expect the address and quantity of the PDU. Single writes expect quantity
  // 1, since their last two bytes are the value. Ten coils need two data bytes, so a byte count of
  // 1 is refused.
  const ShapeCase cases[] = {
      {"read 4 registers", {3, 0x01, 0x02, 0, 4}, 0x0102, 4, 0},
      {"read 125 input registers", {4, 0, 0, 0, 125}, 0, 125, 0},
      {"read 126 registers", {3, 0, 0, 0, 126}, 0, 126, kValue},
      {"read 0 registers", {3, 0, 0, 0, 0}, 0, 0, kValue},
      {"read 2000 coils", {1, 0, 0, 0x07, 0xD0}, 0, 2000, 0},
      {"read 2001 inputs", {2, 0, 0, 0x07, 0xD1}, 0, 2001, kValue},
      {"read up to 65535", {3, 0xFF, 0xFF, 0, 1}, 0xFFFF, 1, 0},
      {"read past 65535", {3, 0xFF, 0xFF, 0, 2}, 0xFFFF, 2, kAddress},
      {"coil ON", {5, 0, 9, 0xFF, 0x00}, 9, 1, 0},
      {"coil OFF", {5, 0, 9, 0x00, 0x00}, 9, 1, 0},
      {"coil 0x1234", {5, 0, 9, 0x12, 0x34}, 9, 1, kValue},
      {"single register", {6, 0xFF, 0xFF, 0xAB, 0xCD}, 0xFFFF, 1, 0},
      {"10 coils", {15, 0, 1, 0, 10, 2, 0xFF, 0x03}, 1, 10, 0},
      {"10 coils, 1 byte", {15, 0, 1, 0, 10, 1, 0xFF}, 1, 10, kValue},
      {"1969 coils", {15, 0, 0, 0x07, 0xB1, 0}, 0, 1969, kValue},
      {"2 registers", {16, 0, 0, 0, 2, 4, 0, 1, 0, 2}, 0, 2, 0},
      {"2 registers, 3 bytes", {16, 0, 0, 0, 2, 3, 0, 1, 0}, 0, 2, kValue},
      {"124 registers", {16, 0, 0, 0, 124, 248}, 0, 124, kValue},
      {"2 registers past 65535",
       {16, 0xFF, 0xFF, 0, 2, 4, 0, 1, 0, 2},
       0xFFFF,
       2,
       kAddress},
  };
  for (const ShapeCase& c : cases) {
    const RequestShape shape = ShapeOf(c.pdu);
    EXPECT_EQ(shape.functionCode, c.pdu[0]) << c.name;
    EXPECT_EQ(shape.address, c.address) << c.name;
    EXPECT_EQ(shape.quantity, c.quantity) << c.name;
    EXPECT_EQ(shape.exception, c.exception) << c.name;
  }
}

TEST(RequestShape, ServedFunctionCodes) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int fc = 0; fc < 256; ++fc) {
    const bool served = (fc >= 1 && fc <= 6) || fc == 15 || fc == 16;
    EXPECT_EQ(IsServedFunction(uint8_t(fc)), served) << fc;
  }
}

TEST(WriteWords, OneWordPerItem) {
  uint16_t words[16] = {};
  // Coils are taken from the lowest bit up: 0b10110001 gives 1, 0, 0, 0, 1, 1, 0, 1, and 0b10 adds
  // 0, 1.
  const std::vector<uint8_t> coils = {15, 0, 0, 0, 10, 2, 0b10110001, 0b10};
  ASSERT_EQ(DecodeWriteWords(coils, ShapeOf(coils), words), 10);
  EXPECT_EQ(std::vector<uint16_t>(words, words + 10),
            (std::vector<uint16_t>{1, 0, 0, 0, 1, 1, 0, 1, 0, 1}));

  const std::vector<uint8_t> on = {5, 0, 3, 0xFF, 0x00};
  const std::vector<uint8_t> off = {5, 0, 3, 0x00, 0x00};
  DecodeWriteWords(on, ShapeOf(on), words);
  EXPECT_EQ(words[0], 1);
  // The ON request left 1 in words[0], so reading 0 afterwards shows that OFF stores its word.
  DecodeWriteWords(off, ShapeOf(off), words);
  EXPECT_EQ(words[0], 0);

  const std::vector<uint8_t> registers = {16, 0,    0,    0,    2,
                                          4,  0x12, 0x34, 0xAB, 0xCD};
  ASSERT_EQ(DecodeWriteWords(registers, ShapeOf(registers), words), 2);
  EXPECT_EQ(words[0], 0x1234);
  EXPECT_EQ(words[1], 0xABCD);

  const std::vector<uint8_t> single = {6, 0, 0, 0xFE, 0xDC};
  DecodeWriteWords(single, ShapeOf(single), words);
  EXPECT_EQ(words[0], 0xFEDC);
}

}  // namespace
}  // namespace modbus_server::tcp
