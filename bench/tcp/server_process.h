// A server under test in a child process of its own, so that its CPU time
// and memory can be read apart from the load's, its cores chosen apart,
// and its descriptors counted apart from the clients'.

#ifndef MODBUS_SERVER_BENCH_TCP_SERVER_PROCESS_H_
#define MODBUS_SERVER_BENCH_TCP_SERVER_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace modbus_server::bench {

// Listens on a free loopback port; -1 on failure. Sets *port.
int ListenOnLoopback(uint16_t* port);

class ServerProcess {
 public:
  // Runs in the child: sets up a server, calls listening with its port,
  // then serves until the process is ended. Returning, or failing before
  // it calls listening, ends the child.
  using Serve = std::function<void(const std::function<void(uint16_t)>&)>;

  // Forks a child on cpus (empty: the parent's) that runs serve, and waits
  // until it listens. On failure, pid() is 0 and *error says why.
  // REQUIRES: no other thread runs in this process.
  ServerProcess(const Serve& serve, const std::vector<int>& cpus,
                std::string* error);
  // Ends the child and waits for it.
  ~ServerProcess();

  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = 0;
  uint16_t port_ = 0;
};

// Pins the calling thread, and the threads it starts later, on cpus.
// False when the system refuses. REQUIRES: cpus is not empty.
bool PinTo(const std::vector<int>& cpus);

}  // namespace modbus_server::bench

#endif  // MODBUS_SERVER_BENCH_TCP_SERVER_PROCESS_H_
