/*
 * Serves many Modbus TCP clients from one thread by moving a single libmodbus context from socket
 * to socket. Each select pass first takes a waiting client, then answers the readable ones, so the
 * mapping and the query buffer are shared without locks.
 */
#include "bench/tcp/libmodbus_server.h"

#include <modbus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace modbus_server::bench {
namespace {

// Serves the request waiting on fd; false when the client is gone.
bool ServeOne(modbus_t* context, modbus_mapping_t* mapping, int fd,
              uint8_t* query) {
  modbus_set_socket(context, fd);
  const int length = modbus_receive(context, query);
  if (length < 0) return false;
  return length == 0 || modbus_reply(context, query, length, mapping) >= 0;
}

// Takes a new client, unless select could not watch it.
void AcceptOne(int listenSocket, std::vector<int>* clients) {
  const int fd = accept(listenSocket, nullptr, nullptr);
  if (fd < 0) return;
  // FD_SET on such a descriptor would write outside the fd_set.
  if (fd >= FD_SETSIZE) {
    close(fd);
    return;
  }
  clients->push_back(fd);
}

}  // namespace

void ServeLibmodbus(int listenSocket) {
  modbus_mapping_t* mapping = modbus_mapping_new(0, 0, 65536, 0);
  // This context never connects or listens itself; ServeOne points it at a client's socket before
  // each use.
  modbus_t* context = modbus_new_tcp("127.0.0.1", 0);
  if (mapping == nullptr || context == nullptr) std::abort();
  std::vector<int> clients;
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    // select overwrites the set, so it is rebuilt on each pass.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listenSocket, &readable);
    int highest = listenSocket;
    for (int fd : clients) {
      FD_SET(fd, &readable);
      highest = std::max(highest, fd);
    }
    if (select(highest + 1, &readable, nullptr, nullptr, nullptr) < 0) {
      continue;
    }
    if (FD_ISSET(listenSocket, &readable)) AcceptOne(listenSocket, &clients);
    // A client accepted just above has no bit in readable, so it waits for the next pass.
    std::erase_if(clients, [&](int fd) {
      if (!FD_ISSET(fd, &readable) || ServeOne(context, mapping, fd, query)) {
        return false;
      }
      close(fd);
      return true;
    });
  }
}

}  // namespace modbus_server::bench
