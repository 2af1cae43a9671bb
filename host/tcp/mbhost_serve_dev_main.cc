// A stand-alone `serve` command for development and the tests, until the
// mbhost program dispatches to it.

#include "host/tcp/serve_command.h"

int main(int argc, char** argv) {
  return modbus_server::tcp::RunServeCommand(argc, argv);
}
