// A serial line's station addresses: the lists that --units takes, and
// what a line does with a request by its address: its own stations are
// answered, other addresses get silence, and a broadcast write reaches
// every station unanswered.

#include "host/tcp/stations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tcp_test_support.h"

namespace modbus_server::tcp::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the address lists that StationSet::Parse accepts, then how ServeForStation treats
// requests to own, foreign and broadcast addresses. ServeForStation returns the length of the PDU
// it put in the reply buffer, 0 meaning silence. As silence does not show whether a write took
// place, the tests read the registers back through the shared server's gateway and look at the
// counters. Unit 202 is left out of the station set and must stay unwritten, since the tests
// expect it to hold no registers.
TEST(StationSet, ParsesListsOfAddressesAndRanges) {
  const struct {
    const char* text;
    const char* parsed;  // nullptr: refused
  } cases[] = {
      {"1", "1"},        {"1,5-9", "1,5-9"}, {"3,1-2", "1-3"},
      {"7,7", "7"},      {"1-247", "1-247"}, {"247", "247"},
      {"0", nullptr},    {"248", nullptr},   {"9-5", nullptr},
      {"", nullptr},     {"1,", nullptr},    {",1", nullptr},
      {"1,,2", nullptr}, {"1-", nullptr},    {"-3", nullptr},
      {" 1", nullptr},   {"1-2-3", nullptr}, {"x", nullptr},
  };
  for (const auto& c : cases) {
    StationSet set;
    std::string error;
    const bool parsed = StationSet::Parse(c.text, &set, &error);
    ASSERT_EQ(parsed, c.parsed != nullptr) << c.text << ": " << error;
    if (parsed) {
      // Text gives a normal form: "3,1-2" comes back sorted and joined as "1-3", and the repeat in
      // "7,7" is gone.
      EXPECT_EQ(set.Text(), c.parsed) << c.text;
    } else {
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
  }
}

class ServeForStationTest : public ::testing::Test {
 protected:
  // Units 201 to 203 are these tests' own.
  const StationSet stations_ = StationSet::Of({201, 203});
  // Members are built in the order they are declared, and session_ takes rules_ and log_, so both
  // must stay above it.
  ServeRules rules_;
  ServeLog log_{nullptr};
  ListenerCounters counters_;
  ClientSession session_{SharedServer::Get().gateway(), rules_, log_, "test",
                         kReadWrite};
  uint8_t reply_[kMaxReplyPduBytes] = {};

  int Serve(uint8_t address, const Bytes& pdu) {
    return ServeForStation(stations_, address, pdu, session_, counters_,
                           reply_);
  }
  // The holding register; none when the unit holds no registers at all.
  std::optional<uint16_t> Register(uint8_t unit, uint16_t address) {
    uint16_t word = 0;
    if (SharedServer::Get().gateway().Read(
            unit, 3, address, 1, std::span(&word, 1)) != ReadResult::kWords) {
      // Keeps a unit without words apart from a register that holds 0.
      return std::nullopt;
    }
    return word;
  }
};

TEST_F(ServeForStationTest, AStationIsAnsweredAndAnotherAddressGetsSilence) {
  // The reply to function code 6 repeats the request: one byte of code, two of address and two of
  // value make 5.
  EXPECT_EQ(Serve(201, {0x06, 0x00, 0x10, 0x12, 0x34}), 5);
  EXPECT_EQ(Bytes(reply_, reply_ + 5), (Bytes{0x06, 0x00, 0x10, 0x12, 0x34}));
  EXPECT_EQ(Serve(202, {0x06, 0x00, 0x10, 0x56, 0x78}), 0);
  EXPECT_EQ(Register(201, 0x10), 0x1234);
  EXPECT_EQ(Register(202, 0x10), std::nullopt);  // never written
  EXPECT_EQ(counters_.served, 1u);
  EXPECT_EQ(counters_.otherAddresses, 1u);
}

TEST_F(ServeForStationTest, ABroadcastWriteReachesEveryStationUnanswered) {
  EXPECT_EQ(Serve(kBroadcastAddress,
                  {0x10, 0x00, 0x20, 0x00, 0x02, 0x04, 0xCA, 0xFE, 0xBE, 0xEF}),
            0);
  for (const uint8_t unit : {201, 203}) {
    EXPECT_EQ(Register(unit, 0x20), 0xCAFE) << int{unit};
    EXPECT_EQ(Register(unit, 0x21), 0xBEEF) << int{unit};
  }
  EXPECT_EQ(Register(202, 0x20), std::nullopt);
  // The request counts once, though it was carried out on two stations.
  EXPECT_EQ(counters_.broadcasts, 1u);
  EXPECT_EQ(counters_.served, 0u);
}

TEST_F(ServeForStationTest, ABroadcastThatReadsIsIgnored) {
  // The second request, function code 0x17, would write 0x1111 to register 0x30 and read it back.
  // Its write must not happen either.
  const Bytes readOrReadBack[] = {
      {0x03, 0x00, 0x00, 0x00, 0x01},
      {0x17, 0x00, 0x30, 0x00, 0x01, 0x00, 0x30, 0x00, 0x01, 0x02, 0x11, 0x11},
  };
  for (const Bytes& pdu : readOrReadBack) {
    EXPECT_EQ(Serve(kBroadcastAddress, pdu), 0);
  }
  // Unit 201 may hold other registers from an earlier test or none at all; an empty optional also
  // differs from 0x1111, so the order of the tests does not matter.
  EXPECT_NE(Register(201, 0x30), 0x1111);
  EXPECT_EQ(counters_.broadcasts, 0u);
}

}  // namespace
}  // namespace modbus_server::tcp::testing
