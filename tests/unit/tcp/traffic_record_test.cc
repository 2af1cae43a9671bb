// The traffic record: its counters, its ring of recent requests, its
// seconds as the clock moves on, and its open connections.

#include "host/tcp/traffic_record.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace modbus_server::tcp {
namespace {

class TrafficRecordTest : public testing::Test {
 protected:
  // The clock that record_ reads through its lambda; a test moves time by changing it. It starts
  // on a whole second.
  int64_t nowMs_ = 1'700'000'000'000;
  TrafficRecord record_{[this] { return nowMs_; }};

  void Served(uint8_t function, uint8_t exception = 0,
              const std::string& peer = "10.0.0.1:5000") {
    // In order: peer, unit, function, address, count, exception and microseconds. Exception 0
    // stands for a request that succeeded.
    record_.OnRequest({peer, 1, function, 100, 2, exception, 7});
  }
};

TEST_F(TrafficRecordTest, CountsRequestsByFunctionAndExceptionsByCode) {
  Served(3);
  Served(3);
  Served(16, 2);
  Served(3, 11);
  // Requests answered with an exception count here as well: function 3 has two good ones and the
  // one with code 11.
  EXPECT_EQ(record_.RequestTotals(), (CodeCounts{{3, 3}, {16, 1}}));
  EXPECT_EQ(record_.ExceptionTotals(), (CodeCounts{{2, 1}, {11, 1}}));
}

TEST_F(TrafficRecordTest, RecentRequestsKeepTheLastFiveHundred) {
  const struct {
    const char* name;
    int served;
    uint64_t after;
    size_t listed;
    uint64_t firstSeq;
  } cases[] = {
      {"none served", 0, 0, 0, 0},
      {"all of a few", 3, 0, 3, 1},
      {"after the second", 3, 2, 1, 3},
      {"after the last", 3, 3, 0, 0},
      {"after one beyond the last", 3, 9, 0, 0},
      {"ring full", 500, 0, 500, 1},
      {"ring wrapped", 1234, 0, 500, 735},
      {"wrapped, after one inside", 1234, 1000, 234, 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case, so that the sequence numbers start at 1 again.
    TrafficRecord record([this] { return nowMs_; });
    for (int i = 0; i < c.served; ++i) {
      record.OnRequest({"p", 1, 3, static_cast<uint32_t>(i), 1, 0, 1});
    }
    // Lists requests with a higher number than after. Of 1234 served the ring holds the last 500,
    // numbers 735 to 1234; after 1000 that leaves 1001 to 1234, which is 234.
    const std::vector<RecentRequest> listed = record.RequestsAfter(c.after);
    ASSERT_EQ(listed.size(), c.listed);
    if (listed.empty()) continue;
    EXPECT_EQ(listed.front().seq, c.firstSeq);
    // Addresses were counted from 0 and numbers run from 1, so this ties each number to its own
    // request.
    EXPECT_EQ(listed.front().request.address, c.firstSeq - 1);
    EXPECT_EQ(listed.back().seq, static_cast<uint64_t>(c.served));
  }
}

TEST_F(TrafficRecordTest, RecentRequestCarriesWhatWasServed) {
  nowMs_ += 250;
  record_.OnRequest({"[::1]:7", 9, 4, 65535, 125, 11, 4321});
  const std::vector<RecentRequest> listed = record_.RequestsAfter(0);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].timeMs, nowMs_);
  EXPECT_EQ(listed[0].request.peer, "[::1]:7");
  EXPECT_EQ(listed[0].request.unit, 9);
  EXPECT_EQ(listed[0].request.function, 4);
  EXPECT_EQ(listed[0].request.address, 65535u);
  EXPECT_EQ(listed[0].request.count, 125u);
  EXPECT_EQ(listed[0].request.exception, 11);
  EXPECT_EQ(listed[0].request.micros, 4321u);
}

TEST_F(TrafficRecordTest, SecondsCountApartAndAgeOutAfterFiveMinutes) {
  // 400 ms into a second, to show that timeMs is rounded down to the second's start.
  nowMs_ = 1'700'000'000'400;
  Served(3);
  Served(3, 2);
  nowMs_ += 1000;
  Served(6);
  std::vector<SecondCounts> seconds = record_.Seconds();
  ASSERT_EQ(seconds.size(), 2u);
  EXPECT_EQ(seconds[0].timeMs, 1'700'000'000'000);
  EXPECT_EQ(seconds[0].requests, (CodeCounts{{3, 2}}));
  EXPECT_EQ(seconds[0].exceptions, (CodeCounts{{2, 1}}));
  EXPECT_EQ(seconds[1].timeMs, 1'700'000'001'000);
  EXPECT_EQ(seconds[1].requests, (CodeCounts{{6, 1}}));
  EXPECT_TRUE(seconds[1].exceptions.empty());

  // 299 seconds on, the first second has just left the window.
  nowMs_ += 299'000;
  // The clock is now in second 300, counted from the first. The window holds that second and the
  // 299 before it, so second 1 is still in and second 0 is out.
  seconds = record_.Seconds();
  ASSERT_EQ(seconds.size(), 1u);
  EXPECT_EQ(seconds[0].timeMs, 1'700'000'001'000);

  // A request in the slot that the first second used starts it afresh.
  Served(1);
  seconds = record_.Seconds();
  ASSERT_EQ(seconds.size(), 2u);
  EXPECT_EQ(seconds[1].requests, (CodeCounts{{1, 1}}));
  EXPECT_TRUE(seconds[1].exceptions.empty());
  // The totals keep every second.
  EXPECT_EQ(record_.RequestTotals(), (CodeCounts{{1, 1}, {3, 2}, {6, 1}}));

  nowMs_ += 3'600'000;
  // Old seconds drop out by the clock alone, without a new request to push them.
  EXPECT_TRUE(record_.Seconds().empty());
}

TEST_F(TrafficRecordTest, ConnectionsCountTheirRequestsUntilTheyClose) {
  record_.OnOpen(1, "10.0.0.1:5000");
  record_.OnOpen(2, "10.0.0.2:6000");
  record_.OnRole(2, "operator");
  // No connection 7 is open, so this must neither fail nor create one.
  record_.OnRole(7, "nobody's");
  nowMs_ += 40;
  Served(3, 0, "10.0.0.1:5000");
  Served(3, 0, "10.0.0.1:5000");
  // Requests are matched to connections by peer, so this one counts for neither.
  Served(3, 0, "elsewhere:1");
  std::vector<OpenConnection> open = record_.Connections();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].peer, "10.0.0.1:5000");
  EXPECT_EQ(open[0].requests, 2u);
  EXPECT_EQ(open[0].lastActivityMs, nowMs_);
  EXPECT_EQ(open[0].role, std::nullopt);
  EXPECT_EQ(open[1].role, "operator");
  EXPECT_EQ(open[1].requests, 0u);
  // Without a request, the time of opening stands as the last activity.
  EXPECT_EQ(open[1].lastActivityMs, nowMs_ - 40);

  record_.OnClose(1);
  // Closing twice does no harm, and the request that follows doesn't bring the connection back.
  record_.OnClose(1);
  Served(3, 0, "10.0.0.1:5000");
  open = record_.Connections();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].peer, "10.0.0.2:6000");
}

}  // namespace
}  // namespace modbus_server::tcp
