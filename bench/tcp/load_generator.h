// Load from many connections on few threads, as masters poll: each thread
// drives its share of the connections through epoll, with one request
// outstanding on each, and times every request from its send to its whole
// reply. A reply that is not the whole, normal answer to its request (its
// transaction, function and size) counts as an error, and so does a
// connection that the server closes.
//
// A run, from one thread: Connect, Start, BeginWindow and EndWindow around
// the measured time, Finish. Connect opens the connections in batches and
// has each answered once, by a write of the registers it goes on to read,
// so that every server under test holds the words it is asked for.

#ifndef MODBUS_SERVER_BENCH_TCP_LOAD_GENERATOR_H_
#define MODBUS_SERVER_BENCH_TCP_LOAD_GENERATOR_H_

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace modbus_server::bench {

enum class Workload {
  kRead,           // FC 3 reads of the registers
  kWriteThenRead,  // FC 16 writes of them and FC 3 reads, in turn
};

struct LoadPlan {
  sockaddr_in server{};
  int connections = 1;
  int threads = 1;  // at most connections
  int registers = 10;
  Workload workload = Workload::kRead;
};

struct LoadResult {
  int connections = 0;   // asked for
  int connected = 0;     // opened and answered once
  int served = 0;        // answered at least once in the window
  uint64_t replies = 0;  // right ones, in the window
  uint64_t errors = 0;   // in the whole run, the first answers included
  double seconds = 0;    // the window's
  std::vector<uint32_t> latencyNanos;  // of the window's replies, sorted
};

class LoadGenerator {
 public:
  // Starts the threads, which open their connections at once.
  explicit LoadGenerator(const LoadPlan& plan);
  // REQUIRES: Finish has been called.
  ~LoadGenerator();

  LoadGenerator(const LoadGenerator&) = delete;
  LoadGenerator& operator=(const LoadGenerator&) = delete;

  // Waits until every connection is open and answered, or has failed;
  // returns how many are.
  int Connect();
  // Sends the first request on every connection. REQUIRES: Connect.
  void Start();
  // The window in which replies count. REQUIRES: Start, then in this order.
  void BeginWindow();
  void EndWindow();
  // Stops the threads, closes the connections and returns the window's
  // figures. REQUIRES: EndWindow.
  LoadResult Finish();

 private:
  // kWindDown: the load goes on after the window, uncounted, until Finish.
  enum class Phase { kWarmUp, kMeasuring, kWindDown, kStopped };
  struct Connection;
  class Driver;

  const LoadPlan plan_;
  std::atomic<Phase> phase_{Phase::kWarmUp};
  std::latch connected_;
  std::latch started_{1};
  std::chrono::steady_clock::time_point windowStart_;
  std::chrono::steady_clock::time_point windowEnd_;
  std::vector<std::unique_ptr<Driver>> drivers_;
  std::vector<std::thread> threads_;
};

}  // namespace modbus_server::bench

#endif  // MODBUS_SERVER_BENCH_TCP_LOAD_GENERATOR_H_
