// What the front end has served lately, for a console to show: request
// counters by function code and exception counters by exception code (in
// all, and second by second over the last kTrafficSeconds seconds), the
// last kRecentRequests requests, and the open connections.
//
// Bounded whatever the traffic: the seconds are a fixed ring, the recent
// requests a fixed ring, the counters at most 256 a kind, and the
// connections as many as the server keeps open.
//
// Threads: every method may be called from any thread; one lock guards the
// record, held only to copy in or out.

#ifndef MODBUS_SERVER_HOST_TCP_TRAFFIC_RECORD_H_
#define MODBUS_SERVER_HOST_TCP_TRAFFIC_RECORD_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace modbus_server::tcp {

// Milliseconds since the epoch, from the system clock.
int64_t WallMilliseconds();

inline constexpr int kTrafficSeconds = 300;
inline constexpr size_t kRecentRequests = 500;

// One request as served: exception is 0 for a normal reply.
struct ServedRequest {
  std::string peer;
  uint8_t unit = 0;
  uint8_t function = 0;
  uint32_t address = 0;
  uint32_t count = 0;
  uint8_t exception = 0;
  uint32_t micros = 0;  // from the request frame to its reply
};

struct RecentRequest {
  uint64_t seq = 0;  // 1 for the first request recorded, then one up
  int64_t timeMs = 0;
  ServedRequest request;
};

// Counts by code (function code, or exception code).
using CodeCounts = std::map<uint8_t, uint64_t>;

struct SecondCounts {
  int64_t timeMs = 0;  // the second's start
  CodeCounts requests;
  CodeCounts exceptions;
};

struct OpenConnection {
  std::string peer;
  std::optional<std::string> role;  // the TLS role; none: plain or no role
  uint64_t requests = 0;
  int64_t lastActivityMs = 0;
};

class TrafficRecord {
 public:
  using Clock = std::function<int64_t()>;  // milliseconds since the epoch

  explicit TrafficRecord(Clock clock = WallMilliseconds);

  TrafficRecord(const TrafficRecord&) = delete;
  TrafficRecord& operator=(const TrafficRecord&) = delete;

  // What a connection tells of itself: it opened from peer, its TLS
  // handshake named role, it closed. Calls for an id not open are ignored.
  void OnOpen(uint64_t id, const std::string& peer);
  void OnRole(uint64_t id, const std::optional<std::string>& role);
  void OnClose(uint64_t id);

  // Records a request served on the connection from request.peer.
  void OnRequest(const ServedRequest& request);

  // The requests in all, by function code, and the exceptions, by code.
  CodeCounts RequestTotals() const;
  CodeCounts ExceptionTotals() const;
  // The recent requests after seq, oldest first.
  std::vector<RecentRequest> RequestsAfter(uint64_t seq) const;
  // The seconds of the last kTrafficSeconds that saw requests, oldest
  // first.
  std::vector<SecondCounts> Seconds() const;
  std::vector<OpenConnection> Connections() const;

 private:
  struct Second {
    int64_t index = -1;  // seconds since the epoch; -1: unused
    CodeCounts requests;
    CodeCounts exceptions;
  };

  // The ring slot of the second now, emptied when it held an older one.
  // REQUIRES: mutex_ is held.
  Second& CurrentSecond(int64_t nowMs);

  const Clock clock_;
  mutable std::mutex mutex_;
  CodeCounts requestTotals_;
  CodeCounts exceptionTotals_;
  std::array<Second, kTrafficSeconds> seconds_;
  std::vector<RecentRequest> recent_;  // a ring of kRecentRequests
  uint64_t lastSeq_ = 0;
  std::map<uint64_t, OpenConnection> connections_;
  std::map<std::string, uint64_t> connectionOfPeer_;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_TRAFFIC_RECORD_H_
