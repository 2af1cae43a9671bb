// The serve command's refusals of bad usage and of a module it cannot load.

#include "host/tcp/serve_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace modbus_server::tcp {
namespace {

int RunServe(const std::vector<std::string>& arguments,
             const ScenarioReplayer& replayer = nullptr) {
  return RunServeCommand(arguments, MODBUS_SERVER_MODULE_PATH, replayer);
}

TEST(ServeCommand, BadUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port"},
      {"--port", "65536"},
      {"--port", "-1"},
      {"--port", "15x"},
      {"--update-time-ms", ""},
      {"--update-time-ms", "70000"},
      {"--frobnicate"},
      {"--frobnicate", "1"},
      {"--preload", "scenario.txt"},  // no scenario runner given
  };
  for (const auto& arguments : cases) {
    EXPECT_EQ(RunServe(arguments), 2) << arguments[0];
  }
}

TEST(ServeCommand, FailuresToStartExitWithTwo) {
  EXPECT_EQ(RunServe({"--module", "/nonexistent/MODBUS_SERVER.so"}), 2);
  EXPECT_EQ(RunServe({"--bind", "localhost"}), 2);
  // An address that this machine does not have.
  EXPECT_EQ(RunServe({"--bind", "192.0.2.1"}), 2);
}

TEST(ServeCommand, FailedPreloadExitsWithTwo) {
  std::string seenPath;
  const ScenarioReplayer failing =
      [&](const ModuleExports&, const std::string& path, std::string* error) {
        seenPath = path;
        *error = "line 1: no such request";
        return false;
      };
  EXPECT_EQ(RunServe({"--preload", "scenario.txt"}, failing), 2);
  EXPECT_EQ(seenPath, "scenario.txt");
}

}  // namespace
}  // namespace modbus_server::tcp
