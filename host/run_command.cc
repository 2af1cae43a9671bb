/*
 * Runs scenario files, standard input, or both in the order given, against one loaded module. The
 * arguments are checked and the named files parsed before the module is loaded; a single
 * ScenarioRunner then takes the inputs one after another. Its callback prints each event to stdout
 * and a failed expectation also to stderr. The exit code comes last, from bad input lines first
 * and failed expectations second.
 */
#include <cstdio>
#include <iostream>
#include <optional>

#include "host/commands.h"
#include "host/event_printer.h"
#include "host/scenario_parser.h"
#include "host/scenario_runner.h"

namespace modbus_server::host {
namespace {

constexpr char kStdinName[] = "<stdin>";

// The whole file, or nullopt with the reason printed.
std::optional<std::string> ReadFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "mbhost run: cannot open %s\n", path.c_str());
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  size_t n = 0;
  // fread gives 0 both at the end of the file and on an error, so ferror has to tell them apart,
  // and before fclose, after which the stream may not be used.
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text.append(chunk, n);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    std::fprintf(stderr, "mbhost run: cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  return text;
}

// Parses every named file before anything runs, so that a bad line stops
// the run before the module sees a request. "-" stays a placeholder.
bool ParseFiles(const std::vector<std::string>& args,
                std::vector<Scenario>* scenarios) {
  bool ok = true;
  for (const std::string& arg : args) {
    // "-" gets an empty scenario too, so that scenarios[i] belongs to args[i] when RunCommand
    // walks both by one index.
    scenarios->emplace_back();
    if (arg == "-") continue;
    const std::optional<std::string> text = ReadFile(arg);
    std::vector<std::string> errors;
    // A failure does not end the loop, so the errors of all files come out in one run. When the
    // file could not be read, errors is empty and ReadFile has already printed the reason.
    if (!text || !ParseScenario(arg, *text, &scenarios->back(), &errors)) {
      ok = false;
    }
    for (const std::string& error : errors) {
      std::fprintf(stderr, "%s\n", error.c_str());
    }
  }
  return ok;
}

// Runs standard input line by line, as it is typed. A bad line is reported
// and skipped; returns false if there was one.
bool RunStandardInput(ScenarioRunner& runner) {
  bool ok = true;
  std::string line;
  int lineNumber = 0;
  while (std::getline(std::cin, line)) {
    ++lineNumber;
    std::optional<Statement> statement;
    std::string error;
    // ParseLine can succeed and still give no statement; such a line runs nothing but counts in
    // lineNumber.
    if (!ParseLine(line, lineNumber, &statement, &error)) {
      std::fprintf(stderr, "%s\n",
                   Located(kStdinName, lineNumber, error).c_str());
      ok = false;
    } else if (statement) {
      runner.Run(kStdinName, *statement);
    }
  }
  return ok;
}

bool CheckArguments(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fprintf(stderr,
                 "mbhost run: expected a scenario FILE, or - for "
                 "standard input\n");
    return false;
  }
  int stdinCount = 0;
  for (const std::string& arg : args) {
    // The length test lets a lone "-" through as standard input, while "-x" is refused as an
    // option.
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

int RunCommand(const GlobalOptions& options,
               const std::vector<std::string>& args) {
  std::vector<Scenario> scenarios;
  if (!CheckArguments(args) || !ParseFiles(args, &scenarios)) {
    return kExitError;
  }
  std::string path;
  const std::unique_ptr<LoadedModule> module = LoadModule(options, &path);
  if (module == nullptr) return kExitError;
  const bool json = options.json;
  ScenarioRunner runner(module->exports(), [json](const Event& event) {
    const std::string text =
        json ? FormatEventJson(event) : FormatEventText(event);
    std::fputs(text.c_str(), stdout);
    // Flushed per event, so that someone typing sees each answer at once and the stderr message
    // below follows its event.
    std::fflush(stdout);
    if (!event.passed) {
      std::fprintf(stderr, "%s\n", FailureMessage(event).c_str());
    }
  });
  bool inputOk = true;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-") {
      // A plain assignment is enough because CheckArguments allows one "-"; a second would
      // overwrite an earlier false.
      inputOk = RunStandardInput(runner);
    } else {
      runner.Run(scenarios[i]);
    }
  }
  // A bad line outranks failed expectations: with both, the exit code is kExitError.
  if (!inputOk) return kExitError;
  return runner.failedExpectations() > 0 ? kExitExpectationFailed : kExitOk;
}

}  // namespace modbus_server::host
