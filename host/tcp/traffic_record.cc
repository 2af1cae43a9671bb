/*
 * Keeps totals, a ring of seconds, a ring of recent requests and the open connections behind one
 * mutex. A request finds its connection by peer through connectionOfPeer_, which OnOpen fills and
 * OnClose clears. No timer sweeps the rings: a new entry overwrites the old one in its slot, and
 * readers go by the stored second or the sequence number to tell what is current.
 */
#include "host/tcp/traffic_record.h"

#include <algorithm>
#include <chrono>

namespace modbus_server::tcp {

int64_t WallMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// Integer division rounds toward zero, so negative times are shifted to round down: -1 ms gives
// -1000 / 1000 = -1, not 0.
int64_t SecondOf(int64_t ms) { return ms >= 0 ? ms / 1000 : (ms - 999) / 1000; }

}  // namespace

TrafficRecord::TrafficRecord(Clock clock) : clock_(std::move(clock)) {
  recent_.reserve(kRecentRequests);
}

void TrafficRecord::OnOpen(uint64_t id, const std::string& peer) {
  const int64_t now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  connections_[id] = OpenConnection{peer, std::nullopt, 0, now};
  connectionOfPeer_[peer] = id;
}

void TrafficRecord::OnRole(uint64_t id,
                           const std::optional<std::string>& role) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = connections_.find(id);
  if (found != connections_.end()) found->second.role = role;
}

void TrafficRecord::OnClose(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  // The peer's entry goes only while it still names this id. If a newer connection from the same
  // peer has taken it over, erasing it would stop that connection's requests from being counted.
  const auto peer = connectionOfPeer_.find(found->second.peer);
  if (peer != connectionOfPeer_.end() && peer->second == id) {
    connectionOfPeer_.erase(peer);
  }
  connections_.erase(found);
}

void TrafficRecord::OnRequest(const ServedRequest& request) {
  const int64_t now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  Second& second = CurrentSecond(now);
  ++requestTotals_[request.function];
  ++second.requests[request.function];
  if (request.exception != 0) {
    ++exceptionTotals_[request.exception];
    ++second.exceptions[request.exception];
  }
  RecentRequest entry{++lastSeq_, now, request};
  if (recent_.size() < kRecentRequests) {
    recent_.push_back(std::move(entry));
  } else {
    // Request n sits at index (n - 1) % 500, where push_back put it while the ring filled: 501
    // goes to index 0, over request 1.
    recent_[(entry.seq - 1) % kRecentRequests] = std::move(entry);
  }
  const auto peer = connectionOfPeer_.find(request.peer);
  if (peer != connectionOfPeer_.end()) {
    OpenConnection& connection = connections_[peer->second];
    ++connection.requests;
    connection.lastActivityMs = now;
  }
}

TrafficRecord::Second& TrafficRecord::CurrentSecond(int64_t nowMs) {
  const int64_t index = SecondOf(nowMs);
  // The added kTrafficSeconds keeps the slot non-negative: second -1 gives slot 299. Seconds 300
  // apart share a slot, so the stored index decides whether its counts are kept or reset.
  const int64_t slot =
      ((index % kTrafficSeconds) + kTrafficSeconds) % kTrafficSeconds;
  Second& second = seconds_[static_cast<size_t>(slot)];
  if (second.index != index) second = Second{index, {}, {}};
  return second;
}

CodeCounts TrafficRecord::RequestTotals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requestTotals_;
}

CodeCounts TrafficRecord::ExceptionTotals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exceptionTotals_;
}

std::vector<RecentRequest> TrafficRecord::RequestsAfter(uint64_t seq) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // With 620 requests recorded and 500 held, oldest is 121, so asking after 50 returns 121 to 620.
  // With none recorded it is 1 and the loop never runs.
  const uint64_t oldest = lastSeq_ - recent_.size() + 1;
  std::vector<RecentRequest> after;
  for (uint64_t next = std::max(seq + 1, oldest); next <= lastSeq_; ++next) {
    after.push_back(recent_[(next - 1) % kRecentRequests]);
  }
  return after;
}

std::vector<SecondCounts> TrafficRecord::Seconds() const {
  const int64_t now = SecondOf(clock_());
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SecondCounts> seconds;
  for (int64_t index = now - kTrafficSeconds + 1; index <= now; ++index) {
    const int64_t slot =
        ((index % kTrafficSeconds) + kTrafficSeconds) % kTrafficSeconds;
    const Second& second = seconds_[static_cast<size_t>(slot)];
    // A slot that no request has touched in this second still holds an older one, or nothing.
    if (second.index != index) continue;
    seconds.push_back({index * 1000, second.requests, second.exceptions});
  }
  return seconds;
}

std::vector<OpenConnection> TrafficRecord::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<OpenConnection> open;
  for (const auto& [id, connection] : connections_) open.push_back(connection);
  return open;
}

}  // namespace modbus_server::tcp
