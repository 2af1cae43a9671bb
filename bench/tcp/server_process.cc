/*
 * Runs a server in a forked child and learns its port over a pipe. The parent blocks on that pipe
 * until the child writes the port or dies, and the destructor kills and reaps the child.
 */
#include "bench/tcp/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace modbus_server::bench {

int ListenOnLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The address asks for port 0, so the kernel picks a free port and getsockname reads it back.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

bool PinTo(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

ServerProcess::ServerProcess(const Serve& serve, const std::vector<int>& cpus,
                             std::string* error) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    // The child must not outlive a parent that fails.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!cpus.empty() && !PinTo(cpus)) _exit(1);
    serve([&](uint16_t port) {
      if (write(ready[1], &port, sizeof port) != sizeof port) _exit(1);
      close(ready[1]);
    });
    // _exit skips the exit handlers and the buffered output that the child copied from the parent.
    _exit(1);
  }
  // If the parent kept this end open, read would never see end of file from a child that died
  // early.
  close(ready[1]);
  uint16_t port = 0;
  const ssize_t got = pid > 0 ? read(ready[0], &port, sizeof port) : -1;
  close(ready[0]);
  if (got != sizeof port) {
    *error = pid > 0 ? "the server did not start" : "fork failed";
    if (pid > 0) waitpid(pid, nullptr, 0);
    return;
  }
  pid_ = pid;
  port_ = port;
}

ServerProcess::~ServerProcess() {
  // kill with pid 0 would signal the parent's whole process group.
  if (pid_ == 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace modbus_server::bench
