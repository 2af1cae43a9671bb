// libFuzzer target: runs arbitrary text as a scenario file the way
// `mbhost run` does, through ScenarioFiles, twice and each time against a
// fresh DriverModule behind a table of exports:
//   1. as a file that can seek (a memory file opened by its /proc path):
//      the whole file is checked first and runs only when the check passes;
//   2. as a stream that cannot (a pipe that already holds the whole input):
//      it runs as it is read, each bad line reported and skipped.
// Aborts when an error message or an event names no line of the input, when
// an export is called while a file is checked or after its check failed,
// when a file that passed its check reports an error in its run, or when
// the two runs of such a file disagree on what they did. Crashes, leaks and
// undefined behaviour are the sanitizers' to report.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/loader/module_loader.h"
#include "host/scenario/event_printer.h"
#include "host/scenario/scenario_files.h"
#include "host/scenario/scenario_runner.h"
#include "request/dispatcher.h"

namespace {

using modbus_server::DriverModule;
using modbus_server::ModuleExports;
using modbus_server::scenario::Event;
using modbus_server::scenario::FailureMessage;
using modbus_server::scenario::FormatEventJson;
using modbus_server::scenario::FormatEventText;
using modbus_server::scenario::kMaxReportedErrors;
using modbus_server::scenario::ScenarioFiles;
using modbus_server::scenario::ScenarioRunner;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The module of the current run, and the export calls made into it.
DriverModule* g_module = nullptr;
uint64_t g_calls = 0;

DriverModule& Module() {
  Check(g_module != nullptr);
  ++g_calls;
  return *g_module;
}

// The exports: the state and the filters go to g_module, as the real
// exports go to the module's one instance; the description exports return
// constants, since no scenario statement reaches them. Every call counts.
void KALVORA_CALL CloseDeviceCall() { Module(); }
uint32_t KALVORA_CALL GetAttributeExCall(KALVORA_AttributeRecord*) {
  Module();
  return 1;
}
void KALVORA_CALL GetDeviceTableExCall(KALVORA_DeviceTypeRecord*,
                                       uint32_t* rows) {
  Module();
  *rows = 0;
}
void KALVORA_CALL InitExCall(uint32_t, const uint16_t* word) {
  Module().InitEx(*word);
}
KALVORA_ReplyRecord KALVORA_CALL InputFilterCall() {
  Module();
  return DriverModule::InputFilter();
}
KALVORA_ReplyRecord KALVORA_CALL
OutputFilterCall(KALVORA_RequestRecord* request) {
  return Module().OutputFilter(*request);
}
uint8_t KALVORA_CALL ParameterEnableCall() {
  Module();
  return 0;
}
void KALVORA_CALL StartDeviceCall() { Module().StartDevice(); }
void KALVORA_CALL TimeoutComboDataCall(uint32_t, char* text) {
  Module();
  *text = '\0';
}
uint32_t KALVORA_CALL TimeoutComboNoCall() {
  Module();
  return 0;
}
void KALVORA_CALL TimeoutDescriptionCall(char* text) {
  Module();
  *text = '\0';
}
void KALVORA_CALL TurnAroundDescriptionCall(char* text) {
  Module();
  *text = '\0';
}
void KALVORA_CALL TurnAroundLineDataCall(uint32_t* low, uint32_t* high) {
  Module();
  *low = *high = 0;
}
uint8_t KALVORA_CALL TurnAroundTypeCall() {
  Module();
  return 0;
}
const char* KALVORA_CALL ShaSignCall() {
  Module();
  return "";
}

// In ordinal order, which the designated initialisers enforce.
constexpr ModuleExports kExports = {
    .CloseDevice = CloseDeviceCall,
    .GetAttributeEx = GetAttributeExCall,
    .GetDeviceTableEx = GetDeviceTableExCall,
    .InitEx = InitExCall,
    .InputFilter = InputFilterCall,
    .OutputFilter = OutputFilterCall,
    .ParameterEnable = ParameterEnableCall,
    .StartDevice = StartDeviceCall,
    .TimeoutComboData = TimeoutComboDataCall,
    .TimeoutComboNo = TimeoutComboNoCall,
    .TimeoutDescription = TimeoutDescriptionCall,
    .TurnAroundDescription = TurnAroundDescriptionCall,
    .TurnAroundLineData = TurnAroundLineDataCall,
    .TurnAroundType = TurnAroundTypeCall,
    .ShaSign = ShaSignCall,
};

// A DriverModule for one run, made current for the table while it lives;
// its pages go with it.
class FreshModule {
 public:
  FreshModule() : module_(std::make_unique<DriverModule>()) {
    g_module = module_.get();
    g_calls = 0;
  }
  ~FreshModule() { g_module = nullptr; }
  FreshModule(const FreshModule&) = delete;
  FreshModule& operator=(const FreshModule&) = delete;

 private:
  std::unique_ptr<DriverModule> module_;
};

// The lines of the input as LineSource counts them: an unended last line
// counts.
uint64_t LineCount(std::string_view text) {
  uint64_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines + (!text.empty() && text.back() != '\n');
}

// The line that a "name:line: ..." message names; aborts unless the message
// has that form with a line of the input.
void CheckLocated(std::string_view message, const std::string& name,
                  uint64_t lines) {
  Check(message.substr(0, name.size()) == name &&
        message.substr(name.size(), 1) == ":");
  message.remove_prefix(name.size() + 1);
  uint64_t line = 0;
  size_t digits = 0;
  for (; digits < message.size() && digits < 20; ++digits) {
    const char c = message[digits];
    if (c < '0' || c > '9') break;
    line = line * 10 + static_cast<uint64_t>(c - '0');
  }
  Check(digits > 0 && digits < 20 && message.substr(digits, 2) == ": ");
  Check(line >= 1 && line <= lines);
}

// What a run did, for comparing the two runs of one file.
struct Outcome {
  uint64_t calls = 0;
  int messages = 0;  // error messages, the final notice of a full report aside
  std::vector<uint64_t> eventLines;
  std::vector<bool> passed;
  std::vector<uint32_t> replyBytes;

  bool operator==(const Outcome&) const = default;
};

// Runs the file at path as `mbhost run` does, calling opened once it is
// open, and checks its messages and events against the input's lines.
// True when the check passed and the file ran.
template <typename Opened>
bool RunScenario(const std::string& path, uint64_t lines, bool json,
                 Opened opened, Outcome* outcome) {
  FreshModule module;
  bool stopped = false;
  ScenarioFiles files([&](const std::string& message) {
    Check(!stopped);
    if (message == "mbhost: stopped after " +
                       std::to_string(kMaxReportedErrors) + " errors") {
      Check(outcome->messages == kMaxReportedErrors);
      stopped = true;
      return;
    }
    ++outcome->messages;
    CheckLocated(message, path, lines);
  });
  std::string error;
  Check(files.Open({path}, &error));
  opened();
  const bool checked = files.Check();
  Check(checked == (outcome->messages == 0));
  // Nothing runs while a file is checked, nor after its check failed.
  Check(g_calls == 0);
  if (!checked) return false;
  ScenarioRunner runner(kExports, [&](const Event& event) {
    const uint64_t line = event.statement->line;
    Check(event.file == path && line >= 1 && line <= lines);
    Check(outcome->eventLines.empty() || line > outcome->eventLines.back());
    outcome->eventLines.push_back(line);
    outcome->passed.push_back(event.passed);
    outcome->replyBytes.push_back(event.reply.byteCount);
    const std::string text =
        json ? FormatEventJson(event) : FormatEventText(event);
    Check(!text.empty() && text.back() == '\n');
    if (!event.passed) CheckLocated(FailureMessage(event), path, lines);
  });
  Check(files.Run(runner) == (outcome->messages == 0));
  outcome->calls = g_calls;
  uint64_t failed = 0;
  for (bool passed : outcome->passed) failed += !passed;
  Check(runner.failedExpectations() == failed);
  return true;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The memory file that holds the input for the seekable run, made once.
int MemoryFile() {
  static const int fd = memfd_create("scenario", MFD_CLOEXEC);
  Check(fd >= 0);
  return fd;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const uint64_t lines = LineCount(text);

  // The file that can seek; the check reads it, the run reads it again.
  const int file = MemoryFile();
  Check(ftruncate(file, 0) == 0 && lseek(file, 0, SEEK_SET) == 0);
  Check(WriteAll(file, data, size));
  Outcome checkedRun;
  const bool ran = RunScenario(
      FdPath(file), lines, false, [] {}, &checkedRun);
  // A file that passed its check has nothing to report in its run.
  if (ran) Check(checkedRun.messages == 0);

  // The stream: a pipe that holds the whole input before its name opens
  // the reading end anew (blocking, unlike the ends here); closing the
  // writing end then ends the stream after the input. Filling never
  // blocks: an input larger than the pipe skips this run.
  int ends[2];
  Check(pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0);
  if (size > 65536) fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(size));
  if (WriteAll(ends[1], data, size)) {
    Outcome streamRun;
    const auto closeEnds = [&ends] {
      close(ends[0]);
      close(ends[1]);
      ends[0] = ends[1] = -1;
    };
    Check(RunScenario(FdPath(ends[0]), lines, true, closeEnds, &streamRun));
    // A file that checks runs alike as a stream.
    if (ran) Check(streamRun == checkedRun);
  }
  if (ends[0] >= 0) close(ends[0]);
  if (ends[1] >= 0) close(ends[1]);
  return 0;
}
