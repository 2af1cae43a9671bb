// Runs scenario statements against a loaded module, at most one export
// call per statement, and hands every outcome to a sink as an Event.

#ifndef MODBUS_SERVER_HOST_SCENARIO_SCENARIO_RUNNER_H_
#define MODBUS_SERVER_HOST_SCENARIO_SCENARIO_RUNNER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "host/loader/module_loader.h"
#include "host/scenario/scenario.h"
#include "modbus_server/exports.h"

namespace modbus_server::scenario {

// What one statement did. Request records are copied so that the printer
// can show what the module changed in them.
struct Event {
  std::string file;
  const Statement* statement = nullptr;
  uint32_t time = 0;  // the clock when the statement ran
  // kRequest and kInput: the reply; kRequest also the record around it.
  KALVORA_ReplyRecord reply{};
  KALVORA_RequestRecord before{};
  KALVORA_RequestRecord after{};
  // Expectations: whether it held, and both sides in words.
  bool passed = true;
  std::string expected;
  std::string actual;
};

using EventSink = std::function<void(const Event&)>;

class ScenarioRunner {
 public:
  // exports must outlive the runner.
  ScenarioRunner(const ModuleExports& exports, EventSink sink)
      : exports_(exports), sink_(std::move(sink)) {}

  // Runs one statement. file names its scenario in the event.
  void Run(const std::string& file, const Statement& statement);

  uint64_t failedExpectations() const { return failed_; }

 private:
  void Call(Event& event);
  void Request(const ScenarioRequest& request, Event& event);
  void Input(Event& event);
  void Expect(Event& event);

  const ModuleExports& exports_;
  EventSink sink_;
  uint32_t clock_ = 0;
  uint32_t autoAdvance_ = 0;
  // The last filter call, for the expectations that follow it.
  bool haveReply_ = false;
  bool lastWasInput_ = false;
  KALVORA_ReplyRecord lastReply_{};
  KALVORA_RequestRecord lastRequest_{};
  uint64_t failed_ = 0;  // counted in 64 bits, as lines are
};

// Builds the host's record for a request at the given time stamp.
KALVORA_RequestRecord BuildRequest(const ScenarioRequest& request,
                                   uint32_t time);

}  // namespace modbus_server::scenario

#endif  // MODBUS_SERVER_HOST_SCENARIO_SCENARIO_RUNNER_H_
