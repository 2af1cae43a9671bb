// The statements of a scenario: a line language that drives a loaded module
// request by request. See the README's "Scenario language" section.

#ifndef MODBUS_SERVER_HOST_SCENARIO_SCENARIO_H_
#define MODBUS_SERVER_HOST_SCENARIO_SCENARIO_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modbus_server::scenario {

enum class StatementKind {
  kInit,         // init WORD: InitEx with the update-time word
  kStart,        // start: StartDevice
  kClose,        // close: CloseDevice
  kTime,         // time T: the clock of the next requests
  kAdvance,      // advance N: the clock moves on by N
  kAutoAdvance,  // auto-advance N: the clock moves on by N after a request
  kRequest,      // read, write, erase or request: one OutputFilter call
  kInput,        // input: one InputFilter call
  kExpectEmpty,  // expect empty: the last reply carries no words
  kExpectWords,  // expect words W...: the last reply carries exactly these
  kExpectCount,  // expect count N: the last request record's count after
};

// One OutputFilter request as the scenario states it.
struct ScenarioRequest {
  uint8_t command = 0;
  uint8_t functionCode = 0;
  uint8_t unit = 0;
  uint32_t address = 0;
  uint16_t count = 0;
  std::optional<uint32_t> at;   // the clock is set to this before the call
  std::vector<uint16_t> words;  // at most 2048, the rest of the field is 0
};

struct Statement {
  StatementKind kind = StatementKind::kStart;
  uint64_t line = 0;   // counted from 1
  std::string verb;    // the first word, as written ("read", "expect", ...)
  uint32_t value = 0;  // init, time, advance, auto-advance, expect count
  ScenarioRequest request;      // kRequest
  std::vector<uint16_t> words;  // kExpectWords
};

}  // namespace modbus_server::scenario

#endif  // MODBUS_SERVER_HOST_SCENARIO_SCENARIO_H_
