#include "host/tcp/mbhost_serve.h"

#include <fstream>
#include <sstream>

#include "host/event_printer.h"
#include "host/port/executable_path.h"
#include "host/scenario_parser.h"
#include "host/scenario_runner.h"
#include "host/tcp/serve_command.h"

namespace modbus_server::host {
namespace {

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += (text.empty() ? "" : "\n") + line;
  }
  return text;
}

}  // namespace

bool ReplayScenarioFile(const ModuleExports& exports, const std::string& path,
                        std::string* error) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (!file || !(text << file.rdbuf())) {
    *error = "cannot read the file";
    return false;
  }
  Scenario scenario;
  std::vector<std::string> errors;
  if (!ParseScenario(path, text.str(), &scenario, &errors)) {
    *error = "the file does not parse\n" + JoinLines(errors);
    return false;
  }
  std::vector<std::string> failures;
  ScenarioRunner runner(exports, [&failures](const Event& event) {
    if (!event.passed) failures.push_back(FailureMessage(event));
  });
  runner.Run(scenario);
  if (!failures.empty()) {
    *error = "an expectation failed\n" + JoinLines(failures);
    return false;
  }
  return true;
}

int ServeCommand(const GlobalOptions& options,
                 const std::vector<std::string>& args) {
  const std::string modulePath =
      options.modulePath.empty()
          ? port::ExecutableDirectory() + ModuleFileName()
          : options.modulePath;
  return tcp::RunServeCommand(args, modulePath, ReplayScenarioFile);
}

}  // namespace modbus_server::host
