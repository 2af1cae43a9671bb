// Frames that no sound client sends: the server answers with an exception
// or closes that one connection, and goes on serving everyone else.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "tcp_test_support.h"

namespace modbus_server::tcp::testing {
namespace {

constexpr int kClosed = -1;

// What the server does with frame: the exception code it answers with,
// 0 for a normal reply, or kClosed.
int Outcome(RawConnection& connection, const Bytes& frame) {
  if (!connection.Send(frame)) return kClosed;
  const std::optional<Bytes> reply = connection.Receive();
  if (!reply) return kClosed;
  return ((*reply)[7] & 0x80) != 0 ? (*reply)[8] : 0;
}

// A fresh libmodbus client still reads and writes.
void ExpectServing() {
  Client client(20);
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(modbus_write_register(client.get(), 0, 42), 1);
  uint16_t word = 0;
  ASSERT_EQ(modbus_read_registers(client.get(), 0, 1, &word), 1);
  EXPECT_EQ(word, 42);
}

const Bytes kReadOneRegister = {3, 0, 0, 0, 1};

struct HostileCase {
  const char* name;
  Bytes frame;
  int outcome;  // exception code, or kClosed
  bool staysOpen;
};

TEST(HostileInput, AnsweredOrClosedAndStillServing) {
  // 124 registers: one more than a write may carry, in a frame whose
  // length field and byte count agree with it.
  Bytes tooManyRegisters(6 + 248, 0);
  tooManyRegisters[0] = 16;
  tooManyRegisters[4] = 124;
  tooManyRegisters[5] = 248;
  // Read/write multiple registers writing 122 registers, one more than it
  // may, with a byte count and length field that agree.
  Bytes writesTooMany(10 + 244, 0);
  writesTooMany[0] = 23;
  writesTooMany[4] = 1;
  writesTooMany[8] = 122;
  writesTooMany[9] = 244;
  // The longest length field taken as Modbus, and one byte more.
  const Bytes longest(261, 0x41), tooLong(262, 0x41);
  const HostileCase cases[] = {
      {"read 126 registers", Frame(20, {3, 0, 0, 0, 126}), 3, true},
      {"read 0 registers", Frame(20, {3, 0, 0, 0, 0}), 3, true},
      {"read 2001 coils", Frame(20, {1, 0, 0, 0x07, 0xD1}), 3, true},
      {"read past 65535", Frame(20, {4, 0xFF, 0xFF, 0, 2}), 2, true},
      {"read with a byte more", Frame(20, {3, 0, 0, 0, 1, 0}), 3, true},
      {"read a byte short", Frame(20, {3, 0, 0, 0}), 3, true},
      {"coil value 0x1234", Frame(20, {5, 0, 0, 0x12, 0x34}), 3, true},
      {"10 coils in 1 byte", Frame(20, {15, 0, 0, 0, 10, 1, 0xFF}), 3, true},
      {"2 registers in 3 bytes", Frame(20, {16, 0, 0, 0, 2, 3, 1, 2, 3}), 3,
       true},
      {"byte count short of the frame", Frame(20, {16, 0, 0, 0, 1, 2, 1, 2, 3}),
       3, true},
      {"124 registers", Frame(20, tooManyRegisters), 3, true},
      {"function 0", Frame(20, {0, 0, 0, 0, 1}), 1, true},
      {"function 7", Frame(20, {7}), 1, true},
      {"function 17", Frame(20, {17}), 0, true},
      {"function 17 with data", Frame(20, {17, 0}), 3, true},
      {"function 0x41", Frame(20, {0x41}), 1, true},
      {"function 8 with data", Frame(20, {8, 0, 0, 0xA5, 0x37}), 1, true},
      {"function 9 with data", Frame(20, {9, 1, 2, 3}), 1, true},
      {"function 20 with data", Frame(20, {20, 7, 6, 0, 1, 0, 0, 0, 2}), 1,
       true},
      {"function 21 with data",
       Frame(20, {21, 9, 6, 0, 1, 0, 0, 0, 1, 0x12, 0x34}), 1, true},
      {"function 24 with data", Frame(20, {24, 0, 4}), 1, true},
      {"function 43/14", Frame(20, {43, 14, 1, 0}), 0, true},
      {"function 43/14, object 2 alone", Frame(20, {43, 14, 4, 2}), 0, true},
      {"function 43/14, object 3 alone", Frame(20, {43, 14, 4, 3}), 2, true},
      {"function 43/14, read code 5", Frame(20, {43, 14, 5, 0}), 3, true},
      {"function 43/14, a byte more", Frame(20, {43, 14, 1, 0, 0}), 3, true},
      {"function 43/13", Frame(20, {43, 13, 0, 0}), 1, true},
      {"function 43 alone", Frame(20, {43}), 1, true},
      {"function 22, a byte short", Frame(20, {22, 0, 0, 0, 0xFF, 0}), 3, true},
      {"function 23 reading 126",
       Frame(20, {23, 0, 0, 0, 126, 0, 0, 0, 1, 2, 0, 1}), 3, true},
      {"function 23 reading 0",
       Frame(20, {23, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 1}), 3, true},
      {"function 23 writing 122", Frame(20, writesTooMany), 3, true},
      {"function 23, byte count 4 for 1",
       Frame(20, {23, 0, 0, 0, 1, 0, 0, 0, 1, 4, 0, 1}), 3, true},
      {"function 23 reading past 65535",
       Frame(20, {23, 0xFF, 0xFF, 0, 2, 0, 0, 0, 1, 2, 0, 1}), 2, true},
      {"function 23 writing past 65535",
       Frame(20, {23, 0, 0, 0, 1, 0xFF, 0xFF, 0, 2, 4, 0, 1, 0, 2}), 2, true},
      {"function 65 with data", Frame(20, {65, 1, 2, 3, 4, 5}), 1, true},
      {"longest length field", Frame(20, longest), 1, true},
      {"length field too short", Frame(20, kReadOneRegister, 3), 3, false},
      {"length field past the longest", Frame(20, tooLong), kClosed, false},
      {"function 0x83", Frame(20, {0x83}), kClosed, false},
      {"function 0xFF", Frame(20, {0xFF}), kClosed, false},
      {"protocol identifier 1", Frame(20, kReadOneRegister, -1, 1), kClosed,
       false},
      {"length field 0", Frame(20, kReadOneRegister, 0), kClosed, false},
      {"length field 1, no function code", Frame(20, {}), kClosed, false},
      {"all 0xFF", Bytes(260, 0xFF), kClosed, false},
  };
  for (const HostileCase& c : cases) {
    RawConnection connection;
    ASSERT_TRUE(connection.connected()) << c.name;
    EXPECT_EQ(Outcome(connection, c.frame), c.outcome) << c.name;
    // An answered connection goes on serving, unless the frame's length
    // field left bytes behind that are no frame.
    EXPECT_EQ(Outcome(connection, Frame(20, {6, 0, 1, 0, 1})),
              c.staysOpen ? 0 : kClosed)
        << c.name;
  }
  ExpectServing();
}

TEST(HostileInput, RepliesCarryTheTransactionIdentifier) {
  RawConnection connection;
  Bytes unserved = Frame(20, {43, 13, 0, 0});
  unserved[0] = 0xAB;
  unserved[1] = 0xCD;
  ASSERT_TRUE(connection.Send(unserved));
  const std::optional<Bytes> reply = connection.Receive();
  ASSERT_TRUE(reply.has_value());
  Bytes expected = Frame(20, {43 | 0x80, 1});
  expected[0] = 0xAB;
  expected[1] = 0xCD;
  EXPECT_EQ(*reply, expected);
}

// Requests sent back to back in one segment are answered in order.
TEST(HostileInput, BackToBackRequestsInOneSend) {
  RawConnection connection;
  Bytes batch = Frame(20, {6, 0, 9, 0x12, 0x34});
  for (const Bytes& next : {Frame(20, {3, 0, 9, 0, 1}), Frame(20, {7}),
                            Frame(20, {3, 0, 9, 0, 1})}) {
    batch.insert(batch.end(), next.begin(), next.end());
  }
  ASSERT_TRUE(connection.Send(batch));
  EXPECT_EQ(connection.Receive(), Frame(20, {6, 0, 9, 0x12, 0x34}));
  EXPECT_EQ(connection.Receive(), Frame(20, {3, 2, 0x12, 0x34}));
  EXPECT_EQ(connection.Receive(), Frame(20, {7 | 0x80, 1}));
  EXPECT_EQ(connection.Receive(), Frame(20, {3, 2, 0x12, 0x34}));
}

TEST(HostileInput, TruncatedFramesAreDropped) {
  {
    // Half a request, then silence: dropped at the request's deadline.
    RawConnection connection;
    const Bytes frame = Frame(20, kReadOneRegister);
    ASSERT_TRUE(connection.Send(Bytes(frame.begin(), frame.begin() + 9)));
    ExpectServing();  // meanwhile others are served
    EXPECT_EQ(connection.Receive(), std::nullopt);
  }
  {
    // Half a request, then gone.
    RawConnection connection;
    ASSERT_TRUE(connection.Send({0, 1, 0}));
  }
  ExpectServing();
}

TEST(HostileInput, SilentClientHoldsUpNoOne) {
  RawConnection silent;
  ASSERT_TRUE(silent.connected());
  ExpectServing();
  // And it is still served once it speaks.
  EXPECT_EQ(Outcome(silent, Frame(20, kReadOneRegister)), 0);
}

TEST(HostileInput, HundredConnectionsAtOnce) {
  constexpr int kConnections = 100;
  {
    Client writer(21);
    ASSERT_EQ(modbus_write_register(writer.get(), 5, 0x5555), 1);
  }
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(std::make_unique<RawConnection>());
    ASSERT_TRUE(connections.back()->connected()) << i;
  }
  for (auto& connection : connections) {
    ASSERT_TRUE(connection->Send(Frame(21, {3, 0, 5, 0, 1})));
  }
  for (auto& connection : connections) {
    const std::optional<Bytes> reply = connection->Receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, Frame(21, {3, 2, 0x55, 0x55}));
  }
  connections.clear();
  ExpectServing();
}

}  // namespace
}  // namespace modbus_server::tcp::testing
