// Scenario files replayed into a module statement by statement, as
// `mbhost run` and `mbhost serve --preload` do: one line is held at a time,
// error messages are bounded, and no line is run before every file that
// can be read twice has been checked.

#ifndef MODBUS_SERVER_HOST_SCENARIO_SCENARIO_FILES_H_
#define MODBUS_SERVER_HOST_SCENARIO_SCENARIO_FILES_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/loader/module_loader.h"
#include "host/scenario/line_source.h"
#include "host/scenario/scenario_runner.h"

namespace modbus_server::scenario {

// After this many error messages mbhost reads no further.
inline constexpr int kMaxReportedErrors = 20;

inline constexpr char kStdinName[] = "<stdin>";

// Prints error messages, at most kMaxReportedErrors of them, one line each:
// to stderr, or to a printer given at construction.
class ErrorReport {
 public:
  // Takes one line, without its newline.
  using Printer = std::function<void(const std::string& line)>;

  ErrorReport() = default;
  explicit ErrorReport(Printer printer) : printer_(std::move(printer)) {}

  // Prints message unless the report is full; the message that fills it is
  // followed by a line saying that mbhost stops.
  void Add(const std::string& message);
  bool full() const { return count_ >= kMaxReportedErrors; }
  int count() const { return count_; }

 private:
  void Print(const std::string& line) const;

  Printer printer_;  // empty: stderr
  int count_ = 0;
};

class ScenarioFiles {
 public:
  ScenarioFiles() = default;
  // The error messages go to printer instead of stderr.
  explicit ScenarioFiles(ErrorReport::Printer printer)
      : errors_(std::move(printer)) {}
  ~ScenarioFiles();  // closes the files it opened
  ScenarioFiles(const ScenarioFiles&) = delete;
  ScenarioFiles& operator=(const ScenarioFiles&) = delete;

  // Opens every path, "-" for standard input. False, with *error naming
  // the path and the reason, when one cannot be opened.
  bool Open(const std::vector<std::string>& paths, std::string* error);

  // Parses every line of every file that can be read twice (a file that
  // can seek), running nothing. False when a line is bad or too long, or
  // the file cannot be read; each is reported.
  bool Check();

  // Runs the files in order, one statement after the other, through
  // runner. Standard input and other streams, which Check could not read,
  // run as they are read: a bad line is reported and skipped. A line too
  // long, a line of a checked file that no longer parses or a checked file
  // that now has another number of lines, a read error or a full report
  // end the run. False when anything was reported.
  // REQUIRES: Check() returned true.
  bool Run(ScenarioRunner& runner);

  ErrorReport& errors() { return errors_; }

 private:
  struct Source {
    std::string name;
    std::FILE* file;
    bool rereadable;            // it can seek: Check reads it, and Run again
    uint64_t checkedLines = 0;  // the lines that Check read
  };

  // Reads source to its end, parsing each line and passing the statements
  // to runner (none to check only). False when reading must stop.
  bool Replay(Source& source, ScenarioRunner* runner);
  // Reports what the line source ended with; true for kEnd.
  bool ReportEnd(const Source& source, LineSource::Status status,
                 uint64_t lineNumber);
  // A checked file must give the run as many lines as it gave the check:
  // it may have changed, or only claimed that it can be read twice.
  bool SameLinesAsChecked(const Source& source, uint64_t lines);

  std::vector<Source> sources_;
  ErrorReport errors_;
  bool checked_ = false;  // the last Check returned true
};

// Every request record that a replay hands the module, once it has.
using RequestSeen = std::function<void(const KALVORA_RequestRecord&)>;

// Opens, checks and runs the scenario file at path in a started module, as
// --preload does, telling onRequest (when given) of each request. False
// with *error saying what went wrong (the lines at fault are printed to
// stderr) when the file cannot be opened, a line is bad or an expectation
// fails.
bool ReplayScenarioFile(const ModuleExports& exports, const std::string& path,
                        std::string* error, const RequestSeen& onRequest = {});

}  // namespace modbus_server::scenario

#endif  // MODBUS_SERVER_HOST_SCENARIO_SCENARIO_FILES_H_
