// `mbhost serve` where the Modbus TCP front end is not built (it needs
// POSIX sockets).

#include <cstdio>

#include "host/mbhost/commands.h"

namespace modbus_server::mbhost {

int ServeCommand(const GlobalOptions&, const std::vector<std::string>&) {
  std::fprintf(stderr,
               "mbhost serve: the Modbus TCP front end is not part of this "
               "build (it needs POSIX sockets)\n");
  return kExitError;
}

}  // namespace modbus_server::mbhost
