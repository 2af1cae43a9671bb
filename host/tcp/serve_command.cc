/*
 * Runs the serve command: checks the options, loads and starts the module, replays the preload
 * file if one is given, then listens and serves until a signal stops it. Bad usage and failed
 * startup steps return kExitError; --help and a stopped server return kExitOk. The signal handler
 * reaches the server through runningServer, which is set only around Run.
 */
#include "host/tcp/serve_command.h"

#include <signal.h>

#include <atomic>
#include <charconv>
#include <iostream>
#include <optional>

#include "host/tcp/modbus_tcp_server.h"
#include "host/tcp/module_gateway.h"

namespace modbus_server::tcp {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 2;

constexpr const char kUsage[] =
    "usage: mbhost serve [--module PATH] [--bind ADDRESS] [--port N]\n"
    "                    [--update-time-ms N] [--preload FILE] [--quiet]\n"
    "Serves the module's memory over Modbus TCP until Ctrl-C or SIGTERM.\n"
    "  --module PATH        the module to load (default: the one built\n"
    "                       beside mbhost)\n"
    "  --bind ADDRESS       IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N             TCP port, 0 for any free one (default 1502)\n"
    "  --update-time-ms N   the update-time word, 0 to 65535 (default 1000)\n"
    "  --preload FILE       replay this scenario file before serving\n"
    "  --quiet              no log line per connection or refused request\n";

struct ServeOptions {
  std::string modulePath;
  std::string preloadPath;
  ServerOptions server;
  // The usage text states this default too, so the two must change together.
  uint16_t updateTimeWord = 1000;
  bool quiet = false;
};

std::optional<uint16_t> ParseWord(const std::string& text) {
  uint16_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is no digit, so "80x" leaves ptr short of end;
  // "65536" sets an out-of-range error, and "-1" is no unsigned number.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// Fills *options from args; false with *error on bad usage.
bool ParseOptions(const std::vector<std::string>& args, ServeOptions* options,
                  std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--quiet") {
      options->quiet = true;
      continue;
    }
    // Every option but --quiet takes a value, so a last argument that gets here either lacks its
    // value or is unknown.
    if (i + 1 >= args.size()) {
      *error = option == "--module" || option == "--bind" ||
                       option == "--port" || option == "--update-time-ms" ||
                       option == "--preload"
                   ? option + " needs a value"
                   : "unknown option " + option;
      return false;
    }
    // Taken as it stands, even if it looks like an option: "--bind --quiet" makes "--quiet" the
    // address. When an option is repeated, the last value wins.
    const std::string& value = args[++i];
    if (option == "--module") {
      options->modulePath = value;
    } else if (option == "--bind") {
      options->server.bindAddress = value;
    } else if (option == "--preload") {
      options->preloadPath = value;
    } else if (option == "--port" || option == "--update-time-ms") {
      const std::optional<uint16_t> number = ParseWord(value);
      if (!number) {
        *error = option + " " + value + ": not a number from 0 to 65535";
        return false;
      }
      (option == "--port" ? options->server.port : options->updateTimeWord) =
          *number;
    } else {
      *error = "unknown option " + option;
      return false;
    }
  }
  return true;
}

// A handler receives just the signal number, so the server has to be found through a global. Null
// means that there is nothing to stop.
std::atomic<ModbusTcpServer*> runningServer{nullptr};

void StopOnSignal(int) {
  ModbusTcpServer* server = runningServer.load();
  // Stop runs inside a signal handler here, so it must keep to async-signal-safe work.
  if (server != nullptr) server->Stop();
}

void InstallSignalHandlers() {
  // Zeroed flags leave out SA_RESTART, so a blocking call that a signal interrupts can fail with
  // EINTR instead of resuming.
  struct sigaction action {};
  action.sa_handler = StopOnSignal;
  // No further signals are blocked during the handler, so SIGTERM can interrupt the one for SIGINT
  // and Stop may be entered twice.
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a vanished client must not end the server
}

int Serve(const ServeOptions& options, const ScenarioReplayer& replayer) {
  std::string error;
  std::unique_ptr<LoadedModule> module =
      LoadedModule::Load(options.modulePath, &error);
  if (module == nullptr) {
    std::cerr << "mbhost serve: " << error << "\n";
    return kExitError;
  }
  // Declared after module and so destroyed before it, as the gateway keeps a reference to the
  // exports.
  ModuleGateway gateway(module->exports());
  gateway.Start(options.updateTimeWord);
  // The replayer gets the exports directly, past the gateway's lock, so it has to finish before
  // the server can send requests.
  if (!options.preloadPath.empty() &&
      !replayer(module->exports(), options.preloadPath, &error)) {
    std::cerr << "mbhost serve: --preload " << options.preloadPath << ": "
              << error << "\n";
    return kExitError;
  }
  ServeLog log(options.quiet ? nullptr : &std::cerr);
  ModbusTcpServer server(gateway, options.server, log);
  if (!server.Listen(&error)) {
    std::cerr << "mbhost serve: " << error << "\n";
    return kExitError;
  }
  // Set before the handlers go in: the other way round, a signal in between would find null and be
  // lost. Until then, SIGINT and SIGTERM keep the action they had.
  runningServer.store(&server);
  InstallSignalHandlers();
  // The port comes from the server because with --port 0 the option does not tell which one was
  // chosen.
  std::cerr << "mbhost serve: " << options.modulePath << " listening on "
            << options.server.bindAddress << ":" << server.port() << std::endl;
  server.Run();
  // Cleared while server still exists, since a later signal would otherwise call Stop on a
  // destroyed object.
  runningServer.store(nullptr);
  std::cerr << "mbhost serve: stopped" << std::endl;
  return kExitOk;
}

}  // namespace

int RunServeCommand(const std::vector<std::string>& args,
                    const std::string& modulePath,
                    const ScenarioReplayer& replayer) {
  // Searched for ahead of parsing, so --help wins wherever it stands, even beside invalid options.
  for (const std::string& arg : args) {
    if (arg == "--help") {
      std::cout << kUsage;
      return kExitOk;
    }
  }
  ServeOptions options;
  options.modulePath = modulePath;
  std::string error;
  if (!ParseOptions(args, &options, &error)) {
    std::cerr << "mbhost serve: " << error << " (see --help)\n";
    return kExitError;
  }
  // Calling an empty std::function would throw; testing it here also ends the command before the
  // module is loaded.
  if (!options.preloadPath.empty() && !replayer) {
    std::cerr << "mbhost serve: --preload is not available in this build\n";
    return kExitError;
  }
  // Only a warning: serving goes on, and writes are still passed to the module.
  if (options.updateTimeWord == 0) {
    std::cerr << "mbhost serve: warning: with --update-time-ms 0 the module "
                 "answers no read\n";
  }
  return Serve(options, replayer);
}

}  // namespace modbus_server::tcp
