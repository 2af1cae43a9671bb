// The serve command's refusals of bad usage and of a module it cannot load.

#include "host/tcp/serve_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace modbus_server::tcp {
namespace {

int RunServe(std::vector<std::string> arguments,
             const ScenarioReplayer& replayer = nullptr) {
  arguments.insert(arguments.begin(), "serve");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  return RunServeCommand(int(argv.size()), argv.data(), replayer);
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

TEST(ServeCommand, FailuresToStartExitWithOne) {
  EXPECT_EQ(RunServe({"--module", "/nonexistent/MODBUS_SERVER.so"}), 1);
  EXPECT_EQ(
      RunServe({"--module", MODBUS_SERVER_MODULE_PATH, "--bind", "localhost"}),
      1);
  EXPECT_EQ(
      RunServe({"--module", MODBUS_SERVER_MODULE_PATH, "--bind", "192.0.2.1"}),
      1);  // an address this machine does not have
}

TEST(ServeCommand, FailedPreloadExitsWithOne) {
  std::string seenPath;
  const ScenarioReplayer failing =
      [&](const ModuleExports&, const std::string& path, std::string* error) {
        seenPath = path;
        *error = "line 1: no such request";
        return false;
      };
  EXPECT_EQ(RunServe({"--module", MODBUS_SERVER_MODULE_PATH, "--preload",
                      "scenario.txt"},
                     failing),
            1);
  EXPECT_EQ(seenPath, "scenario.txt");
}

}  // namespace
}  // namespace modbus_server::tcp
