/*
 * Replays scenario sources into a module in two passes: Open collects the handles, Check parses
 * those that can seek without running anything and rewinds them, and Run then reads the sources in
 * order and hands their statements to a ScenarioRunner. Both passes go through Replay, one line at
 * a time, and report into the same errors_, whose count decides success. Run requires that the
 * last Check returned true. ReplayScenarioFile does the whole sequence for one path and turns
 * failed expectations into reported errors through the runner's sink.
 */
#include "host/scenario/scenario_files.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "host/scenario/event_printer.h"
#include "host/scenario/scenario_parser.h"
#include "util/contract.h"

namespace modbus_server::scenario {

void ErrorReport::Add(const std::string& message) {
  if (full()) return;
  Print(message);
  // The closing line goes through Print, not Add, so it is not counted: message 20 is printed,
  // this line follows it, and message 21 is dropped.
  if (++count_ == kMaxReportedErrors) {
    Print("mbhost: stopped after " + std::to_string(count_) + " errors");
  }
}

void ErrorReport::Print(const std::string& line) const {
  if (printer_) {
    printer_(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

ScenarioFiles::~ScenarioFiles() {
  for (const Source& source : sources_) {
    if (source.file != stdin) std::fclose(source.file);
  }
}

bool ScenarioFiles::Open(const std::vector<std::string>& paths,
                         std::string* error) {
  for (const std::string& path : paths) {
    if (path == "-") {
      sources_.push_back({kStdinName, stdin, false});
      continue;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      *error = "cannot open " + path + " (" + std::strerror(errno) + ")";
      return false;
    }
    // Seeking by 0 moves nothing but fails on a stream without a position, such as a pipe, which
    // Check then leaves for Run to read once.
    const bool seekable = std::fseek(file, 0, SEEK_CUR) == 0;
    sources_.push_back({path, file, seekable});
  }
  return true;
}

bool ScenarioFiles::Check() {
  for (Source& source : sources_) {
    if (errors_.full()) break;
    if (!source.rereadable) continue;
    // The result is ignored on purpose of the count below: a bad file does not keep the next one
    // from being checked, so one pass can report errors from several files.
    Replay(source, nullptr);
    if (std::fseek(source.file, 0, SEEK_SET) != 0) {
      errors_.Add(source.name + ": cannot read it again");
    }
  }
  checked_ = errors_.count() == 0;
  return checked_;
}

bool ScenarioFiles::Run(ScenarioRunner& runner) {
  MODBUS_SERVER_REQUIRE(checked_);
  for (Source& source : sources_) {
    if (!Replay(source, &runner)) break;
  }
  // The count decides, not the loop, because Replay returns true for a stream whose bad lines were
  // reported and skipped.
  return errors_.count() == 0;
}

bool ScenarioFiles::Replay(Source& source, ScenarioRunner* runner) {
  LineSource lines(source.file);
  std::string line;
  LineSource::Status status;
  while ((status = lines.Next(&line)) == LineSource::Status::kLine) {
    std::optional<Statement> statement;
    std::string error;
    if (!ParseLine(line, lines.lineNumber(), &statement, &error)) {
      errors_.Add(Located(source.name, lines.lineNumber(), error));
      // A checked file that no longer parses has changed under mbhost.
      if (errors_.full() || (runner != nullptr && source.rereadable)) {
        return false;
      }
    } else if (statement && runner != nullptr) {
      runner->Run(source.name, *statement);
      // The runner's sink may add failed expectations to errors_, so the report can fill up on a
      // line that parsed.
      if (errors_.full()) return false;
    }
  }
  if (!ReportEnd(source, status, lines.lineNumber())) return false;
  if (runner == nullptr) {
    source.checkedLines = lines.lineNumber();
    return true;
  }
  return !source.rereadable || SameLinesAsChecked(source, lines.lineNumber());
}

bool ScenarioFiles::SameLinesAsChecked(const Source& source, uint64_t lines) {
  if (lines == source.checkedLines) return true;
  errors_.Add(source.name + ": the file changed since it was checked (" +
              std::to_string(source.checkedLines) + " lines then, " +
              std::to_string(lines) + " now), or cannot be read twice");
  return false;
}

bool ScenarioFiles::ReportEnd(const Source& source, LineSource::Status status,
                              uint64_t lineNumber) {
  switch (status) {
    // Replay leaves its loop only on another status, so this case just completes the switch.
    case LineSource::Status::kLine:
    case LineSource::Status::kEnd: return true;
    case LineSource::Status::kTooLong:
      errors_.Add(Located(source.name, lineNumber,
                          "the line is longer than " +
                              std::to_string(kMaxLineLength) +
                              " bytes; mbhost reads no further in this file"));
      return false;
    case LineSource::Status::kReadError:
      errors_.Add(source.name + ": cannot read the file (" +
                  std::strerror(errno) + ")");
      return false;
  }
  return false;
}

bool ReplayScenarioFile(const ModuleExports& exports, const std::string& path,
                        std::string* error, const RequestSeen& onRequest) {
  ScenarioFiles files;
  if (!files.Open({path}, error)) return false;
  if (!files.Check()) {
    *error = "the file does not parse";
    return false;
  }
  ErrorReport& errors = files.errors();
  // The sink refers to files' report, which is declared before the runner and so outlives it.
  // onRequest gets the record as it was before the module could change it.
  ScenarioRunner runner(exports, [&errors, &onRequest](const Event& event) {
    if (!event.passed) errors.Add(FailureMessage(event));
    if (onRequest && event.statement != nullptr &&
        event.statement->kind == StatementKind::kRequest) {
      onRequest(event.before);
    }
  });
  if (files.Run(runner)) return true;
  *error = runner.failedExpectations() > 0 ? "an expectation failed"
                                           : "the replay stopped at an error";
  return false;
}

}  // namespace modbus_server::scenario
