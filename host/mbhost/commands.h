// The subcommands of mbhost and what they share: the options that come
// before or after the subcommand's name, and loading the module.

#ifndef MODBUS_SERVER_HOST_MBHOST_COMMANDS_H_
#define MODBUS_SERVER_HOST_MBHOST_COMMANDS_H_

#include <memory>
#include <string>
#include <vector>

#include "host/loader/module_loader.h"

namespace modbus_server::mbhost {

enum ExitCode {
  kExitOk = 0,
  kExitExpectationFailed = 1,
  kExitError = 2,  // bad arguments, bad scenario text, module not loaded
};

struct GlobalOptions {
  std::string modulePath;  // empty: the module beside the executable
  bool json = false;
};

// Loads the module that the options name; on failure prints why to stderr
// and returns nullptr. *path is set to the path that was tried.
std::unique_ptr<LoadedModule> LoadModule(const GlobalOptions& options,
                                         std::string* path);

// Each returns an ExitCode. args are the words after the subcommand's name
// that are not global options.
int DescribeCommand(const GlobalOptions& options,
                    const std::vector<std::string>& args);
int RunCommand(const GlobalOptions& options,
               const std::vector<std::string>& args);
int ServeCommand(const GlobalOptions& options,
                 const std::vector<std::string>& args);
// mbhost's version, then the version that the loaded module states.
int VersionCommand(const GlobalOptions& options,
                   const std::vector<std::string>& args);

}  // namespace modbus_server::mbhost

#endif  // MODBUS_SERVER_HOST_MBHOST_COMMANDS_H_
