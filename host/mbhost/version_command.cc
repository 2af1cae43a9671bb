#include <cstdio>

#include "host/mbhost/commands.h"

namespace modbus_server::mbhost {

int VersionCommand(const GlobalOptions& options,
                   const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "mbhost --version: unexpected argument '%s'\n",
                 args[0].c_str());
    return kExitError;
  }
  std::printf("mbhost %s\n", MBHOST_VERSION);
  std::fflush(stdout);
  std::string path;
  const std::unique_ptr<LoadedModule> module = LoadModule(options, &path);
  if (module == nullptr) return kExitError;
  const std::string version = module->library().Version();
  if (version.empty()) {
    std::printf("MODBUS_SERVER states no version (%s)\n", path.c_str());
  } else {
    std::printf("MODBUS_SERVER %s (%s)\n", version.c_str(), path.c_str());
  }
  return kExitOk;
}

}  // namespace modbus_server::mbhost
