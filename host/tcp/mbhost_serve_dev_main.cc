// A stand-alone `serve` command for development and the tests, until the
// mbhost program dispatches to it. The module by default: beside this
// program or one folder up.

#include <filesystem>
#include <string>
#include <vector>

#include "host/tcp/serve_command.h"

namespace {

std::string DefaultModulePath() {
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  const std::filesystem::path beside = folder / modbus_server::ModuleFileName();
  if (!error && std::filesystem::exists(beside, error)) return beside.string();
  return (folder.parent_path() / modbus_server::ModuleFileName()).string();
}

}  // namespace

int main(int argc, char** argv) {
  return modbus_server::tcp::RunServeCommand(
      std::vector<std::string>(argv + 1, argv + argc), DefaultModulePath());
}
