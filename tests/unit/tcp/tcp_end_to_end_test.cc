// The front end against libmodbus's own client: the words that clients
// write and read go through the module's exports.

#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <vector>

#include "tcp_test_support.h"

namespace modbus_server::tcp::testing {
namespace {

constexpr uint8_t kReadCoils = 1;
constexpr uint8_t kReadDiscreteInputs = 2;
constexpr uint8_t kReadHoldingRegisters = 3;
constexpr uint8_t kReadInputRegisters = 4;

std::vector<uint16_t> ReadRegisters(const Client& client, int address,
                                    int count) {
  std::vector<uint16_t> words(count);
  EXPECT_EQ(modbus_read_registers(client.get(), address, count, words.data()),
            count)
      << modbus_strerror(errno);
  return words;
}

std::vector<uint8_t> ReadBits(const Client& client, int address, int count) {
  std::vector<uint8_t> bits(count);
  EXPECT_EQ(modbus_read_bits(client.get(), address, count, bits.data()), count)
      << modbus_strerror(errno);
  return bits;
}

TEST(TcpEndToEnd, HoldingRegistersOfTwoUnitsStayApart) {
  Client unit1(1), unit2(2);
  ASSERT_TRUE(unit1.connected() && unit2.connected());
  const uint16_t first[] = {11, 22, 33, 44};
  const uint16_t second[] = {0xBEEF, 0x1234};
  ASSERT_EQ(modbus_write_registers(unit1.get(), 0, 4, first), 4);
  ASSERT_EQ(modbus_write_registers(unit2.get(), 1, 2, second), 2);
  ASSERT_EQ(modbus_write_register(unit1.get(), 4, 55), 1);

  EXPECT_EQ(ReadRegisters(unit1, 0, 5),
            (std::vector<uint16_t>{11, 22, 33, 44, 55}));
  EXPECT_EQ(ReadRegisters(unit2, 0, 3),
            (std::vector<uint16_t>{0, 0xBEEF, 0x1234}));
}

TEST(TcpEndToEnd, CoilsAreOneWordPerItem) {
  Client unit1(1), unit2(2);
  const uint8_t pattern[] = {1, 0, 1, 1, 0, 0, 0, 0, 1, 1};
  ASSERT_EQ(modbus_write_bits(unit1.get(), 100, 10, pattern), 10);
  ASSERT_EQ(modbus_write_bit(unit2.get(), 7, 1), 1);
  ASSERT_EQ(modbus_write_bit(unit2.get(), 8, 1), 1);
  ASSERT_EQ(modbus_write_bit(unit2.get(), 8, 0), 1);

  EXPECT_EQ(ReadBits(unit1, 100, 10),
            std::vector<uint8_t>(pattern, pattern + 10));
  EXPECT_EQ(ReadBits(unit2, 6, 3), (std::vector<uint8_t>{0, 1, 0}));

  // The module holds 1 for ON and 0 for OFF, one word per coil.
  uint16_t words[10];
  ASSERT_EQ(SharedServer::Get().gateway().Read(1, kReadCoils, 100, 10, words),
            ReadResult::kWords);
  EXPECT_EQ(std::vector<uint16_t>(words, words + 10),
            (std::vector<uint16_t>{1, 0, 1, 1, 0, 0, 0, 0, 1, 1}));
}

TEST(TcpEndToEnd, PreloadedInputTablesAreRead) {
  ModuleGateway& gateway = SharedServer::Get().gateway();
  const uint16_t registers[] = {0x0102, 0xFFFF, 7};
  const uint16_t inputs[] = {0, 1, 0x8000, 0};  // any word but 0 reads ON
  gateway.Write(3, kReadInputRegisters, 20, 3, registers);
  gateway.Write(3, kReadDiscreteInputs, 40, 4, inputs);

  Client client(3);
  uint16_t words[3];
  ASSERT_EQ(modbus_read_input_registers(client.get(), 20, 3, words), 3);
  EXPECT_EQ(std::vector<uint16_t>(words, words + 3),
            (std::vector<uint16_t>{0x0102, 0xFFFF, 7}));
  uint8_t bits[4];
  ASSERT_EQ(modbus_read_input_bits(client.get(), 40, 4, bits), 4);
  EXPECT_EQ(std::vector<uint8_t>(bits, bits + 4),
            (std::vector<uint8_t>{0, 1, 1, 0}));
}

TEST(TcpEndToEnd, ReadAcrossAPageEdge) {
  Client client(4);
  std::vector<uint16_t> words(10);
  for (int i = 0; i < 10; ++i) words[i] = static_cast<uint16_t>(1000 + i);
  ASSERT_EQ(modbus_write_registers(client.get(), 250, 10, words.data()), 10);

  std::vector<uint16_t> expected(30, 0);
  for (int i = 0; i < 10; ++i) expected[10 + i] = words[i];
  EXPECT_EQ(ReadRegisters(client, 240, 30), expected);
  EXPECT_EQ(ReadRegisters(client, 255, 5),
            std::vector<uint16_t>(words.begin() + 5, words.end()));
}

TEST(TcpEndToEnd, LargestRequestsOfTheProtocol) {
  Client client(5);
  std::vector<uint16_t> words(MODBUS_MAX_WRITE_REGISTERS);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 3);
  ASSERT_EQ(
      modbus_write_registers(client.get(), 65536 - 123, 123, words.data()),
      123);
  std::vector<uint16_t> tail = ReadRegisters(client, 65536 - 125, 125);
  EXPECT_EQ(std::vector<uint16_t>(tail.begin() + 2, tail.end()), words);

  std::vector<uint8_t> bits(MODBUS_MAX_WRITE_BITS);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = i % 3 == 0;
  ASSERT_EQ(modbus_write_bits(client.get(), 0, 1968, bits.data()), 1968);
  std::vector<uint8_t> read = ReadBits(client, 0, MODBUS_MAX_READ_BITS);
  EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 1968), bits);
}

// Reads that the module cannot answer, or that the protocol refuses.
TEST(TcpEndToEnd, RefusedReadsGetExceptions) {
  Client client(6);
  uint16_t word = 0;
  uint8_t bit = 0;
  // Nothing was ever written on unit 6: the module has no words for it.
  EXPECT_EQ(modbus_read_registers(client.get(), 0, 1, &word), -1);
  EXPECT_EQ(errno, EMBXGTAR);
  EXPECT_EQ(modbus_read_input_bits(client.get(), 0, 1, &bit), -1);
  EXPECT_EQ(errno, EMBXGTAR);
  // Past the last address of the table.
  ASSERT_EQ(modbus_write_register(client.get(), 65535, 9), 1);
  uint16_t two[2];
  EXPECT_EQ(modbus_read_registers(client.get(), 65535, 2, two), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(modbus_read_registers(client.get(), 65535, 1, &word), 1);
  EXPECT_EQ(word, 9);
}

// libmodbus's own client for the codes that combine a write with a read:
// FC 23 writes before it reads, FC 22 applies its masks to the register.
TEST(TcpEndToEnd, ReadWriteAndMaskWrite) {
  Client client(9);
  const uint16_t stored[] = {11, 22, 33};
  ASSERT_EQ(modbus_write_registers(client.get(), 0, 3, stored), 3);
  const uint16_t written[] = {44, 55};
  uint16_t read[3];
  ASSERT_EQ(
      modbus_write_and_read_registers(client.get(), 1, 2, written, 0, 3, read),
      3);
  EXPECT_EQ(std::vector<uint16_t>(read, read + 3),
            (std::vector<uint16_t>{11, 44, 55}));
  ASSERT_EQ(modbus_mask_write_register(client.get(), 0, 0x00F2, 0x0025), 1);
  // (11 AND 0x00F2) OR (0x0025 AND NOT 0x00F2) = 0x02 | 0x05.
  EXPECT_EQ(ReadRegisters(client, 0, 1), (std::vector<uint16_t>{0x07}));
}

TEST(TcpEndToEnd, FunctionCodesThatStayUnserved) {
  Client client(9);
  const uint16_t stored[] = {11, 22};
  ASSERT_EQ(modbus_write_registers(client.get(), 0, 2, stored), 2);
  // Read exception status (7) and diagnostics (8), as raw requests.
  for (const std::vector<uint8_t>& pdu :
       {std::vector<uint8_t>{9, 0x07},
        std::vector<uint8_t>{9, 0x08, 0, 0, 1, 2}}) {
    ASSERT_GT(modbus_send_raw_request(client.get(), pdu.data(),
                                      static_cast<int>(pdu.size())),
              0);
    uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
    ASSERT_EQ(modbus_receive_confirmation(client.get(), reply), 9);
    EXPECT_EQ(reply[7], pdu[1] | 0x80);
    EXPECT_EQ(reply[8], MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  }
  // The connection still serves.
  EXPECT_EQ(ReadRegisters(client, 0, 2), (std::vector<uint16_t>{11, 22}));
}

// The worst case of the retries: the registration has aged (the first read
// only registers the range again) and an erase elsewhere makes the module
// swallow the next read. The third pass brings the words.
TEST(TcpEndToEnd, ReadIsRetriedPastAnAgedRegistrationAndAnErase) {
  Client client(7);
  const uint16_t words[] = {5, 6};
  ASSERT_EQ(modbus_write_registers(client.get(), 0, 2, words), 2);
  EXPECT_EQ(ReadRegisters(client, 0, 2), (std::vector<uint16_t>{5, 6}));

  SharedServer::Get().AdvanceClock(kUpdateTime);
  SharedServer::Get().gateway().Erase(8, kReadHoldingRegisters);
  EXPECT_EQ(ReadRegisters(client, 0, 2), (std::vector<uint16_t>{5, 6}));

  // An erase of the unit's own table leaves the module without its words.
  SharedServer::Get().gateway().Erase(7, kReadHoldingRegisters);
  uint16_t out[2];
  EXPECT_EQ(modbus_read_registers(client.get(), 0, 2, out), -1);
  EXPECT_EQ(errno, EMBXGTAR);
}

// Aged registrations of other ranges that cover a read must not cost it
// its words: the sequence that a field client met, with update time 1000.
TEST(TcpEndToEnd, ReadAfterAgedCoveringRangesIsAnswered) {
  Client client(10);
  const uint16_t words[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(modbus_write_registers(client.get(), 0, 8, words), 8);
  EXPECT_EQ(ReadRegisters(client, 1, 6),
            (std::vector<uint16_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ReadRegisters(client, 2, 6),
            (std::vector<uint16_t>{3, 4, 5, 6, 7, 8}));
  SharedServer::Get().AdvanceClock(600);
  EXPECT_EQ(ReadRegisters(client, 0, 7),
            (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7}));
  SharedServer::Get().AdvanceClock(1100);
  EXPECT_EQ(ReadRegisters(client, 6, 1), (std::vector<uint16_t>{7}));
}

// Another client reading many nested ranges around a poller's range, the
// registrations of which age between the polls, costs the poller nothing.
TEST(TcpEndToEnd, NestedRangesOfAnotherClientLeaveAPollerAnswered) {
  Client poller(11), other(11);
  std::vector<uint16_t> words(120);
  for (int i = 0; i < 120; ++i) words[i] = static_cast<uint16_t>(500 + i);
  ASSERT_EQ(modbus_write_registers(poller.get(), 0, 120, words.data()), 120);
  uint16_t out[125];
  for (int round = 0; round < 4; ++round) {
    for (int start = 0; start <= 60; start += 2) {
      for (int end = 62; end <= 120; end += 3) {
        ASSERT_EQ(modbus_read_registers(other.get(), start, end - start, out),
                  end - start);
      }
    }
    SharedServer::Get().AdvanceClock(kUpdateTime + 100);
    EXPECT_EQ(ReadRegisters(poller, 60, 1), (std::vector<uint16_t>{560}));
    EXPECT_EQ(ReadRegisters(poller, 58, 4),
              (std::vector<uint16_t>{558, 559, 560, 561}));
  }
}

TEST(TcpEndToEnd, UnitZeroIsAUnitLikeAnyOther) {
  Client unit0(0), unit255(255);
  ASSERT_EQ(modbus_write_register(unit0.get(), 3, 300), 1);
  ASSERT_EQ(modbus_write_register(unit255.get(), 3, 255), 1);
  EXPECT_EQ(ReadRegisters(unit0, 3, 1), (std::vector<uint16_t>{300}));
  EXPECT_EQ(ReadRegisters(unit255, 3, 1), (std::vector<uint16_t>{255}));
}

}  // namespace
}  // namespace modbus_server::tcp::testing
