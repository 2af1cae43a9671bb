/*
 * Runs the describe subcommand: loads the module, gathers its description and prints it to stdout
 * as text or JSON, with errors on stderr.
 */
#include <cstdio>

#include "host/mbhost/commands.h"
#include "host/mbhost/describe.h"

namespace modbus_server::mbhost {

int DescribeCommand(const GlobalOptions& options,
                    const std::vector<std::string>& args) {
  // Tested before loading, so a mistyped command line runs no module code.
  if (!args.empty()) {
    std::fprintf(stderr, "mbhost describe: unexpected argument '%s'\n",
                 args[0].c_str());
    return kExitError;
  }
  std::string path;
  const std::unique_ptr<LoadedModule> module = LoadModule(options, &path);
  // LoadModule has already printed the reason.
  if (module == nullptr) return kExitError;
  const ModuleDescription description = Describe(module->exports());
  // path is the one LoadModule settled on, so the default module is named too.
  const std::string text = options.json
                               ? FormatDescriptionJson(path, description)
                               : FormatDescriptionText(path, description);
  std::fputs(text.c_str(), stdout);
  return kExitOk;
}

}  // namespace modbus_server::mbhost
