/*
 * Chooses the module's path, loads it and reports a failure, so a caller that gets nullptr need
 * only return its exit code.
 */
#include <cstdio>

#include "host/mbhost/commands.h"
#include "host/port/port.h"

namespace modbus_server::mbhost {

std::unique_ptr<LoadedModule> LoadModule(const GlobalOptions& options,
                                         std::string* path) {
  *path = options.modulePath.empty()
              ? port::ExecutableDirectory() + port::ModuleFileName()
              : options.modulePath;
  std::string error;
  // *path is set by now, so the caller has it even when loading fails.
  std::unique_ptr<LoadedModule> module = LoadedModule::Load(*path, &error);
  if (module == nullptr) {
    std::fprintf(stderr, "mbhost: cannot load the module %s: %s\n",
                 path->c_str(), error.c_str());
    // The hint is only for a user who named no module.
    if (options.modulePath.empty()) {
      std::fprintf(stderr,
                   "mbhost: build it, or name one with --module PATH\n");
    }
  }
  return module;
}

}  // namespace modbus_server::mbhost
