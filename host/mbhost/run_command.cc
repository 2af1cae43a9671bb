#include <cstdio>

#include "host/mbhost/commands.h"
#include "host/scenario/event_printer.h"
#include "host/scenario/scenario_files.h"
#include "host/scenario/scenario_runner.h"

namespace modbus_server::mbhost {
namespace {

using scenario::Event;
using scenario::FailureMessage;
using scenario::FormatEventJson;
using scenario::FormatEventText;
using scenario::ScenarioFiles;
using scenario::ScenarioRunner;

bool CheckArguments(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fprintf(stderr,
                 "mbhost run: expected a scenario FILE, or - for "
                 "standard input\n");
    return false;
  }
  int stdinCount = 0;
  for (const std::string& arg : args) {
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "mbhost run: unknown option '%s'\n", arg.c_str());
      return false;
    }
    stdinCount += arg == "-";
  }
  if (stdinCount > 1) {
    std::fprintf(stderr, "mbhost run: - may be given only once\n");
    return false;
  }
  return true;
}

}  // namespace

// Every file that can be read twice is checked before the module is even
// loaded, so that a bad line stops the run before the module sees a
// request; standard input runs line by line as it is typed.
int RunCommand(const GlobalOptions& options,
               const std::vector<std::string>& args) {
  if (!CheckArguments(args)) return kExitError;
  ScenarioFiles files;
  std::string error;
  if (!files.Open(args, &error)) {
    std::fprintf(stderr, "mbhost run: %s\n", error.c_str());
    return kExitError;
  }
  if (!files.Check()) return kExitError;
  std::string path;
  const std::unique_ptr<LoadedModule> module = LoadModule(options, &path);
  if (module == nullptr) return kExitError;
  const bool json = options.json;
  ScenarioRunner runner(module->exports(), [json](const Event& event) {
    const std::string text =
        json ? FormatEventJson(event) : FormatEventText(event);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (!event.passed) {
      std::fprintf(stderr, "%s\n", FailureMessage(event).c_str());
    }
  });
  if (!files.Run(runner)) return kExitError;
  return runner.failedExpectations() > 0 ? kExitExpectationFailed : kExitOk;
}

}  // namespace modbus_server::mbhost
