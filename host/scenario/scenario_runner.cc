/*
 * Carries out one statement at a time on a module's exports and hands the outcome to sink_.
 * Request and Input remember their reply, and Expect compares a later expectation with the most
 * recent one. Time is the runner's own 32-bit clock, moved only by statements, so a replay does
 * not depend on real time.
 */
#include "host/scenario/scenario_runner.h"

#include "host/records/record_access.h"
#include "host/scenario/expectation.h"

namespace modbus_server::scenario {

KALVORA_RequestRecord BuildRequest(const ScenarioRequest& request,
                                   uint32_t time) {
  return records::BuildRequest(
      {request.command, request.functionCode, request.unit, request.address,
       request.count, time},
      request.words);
}

void ScenarioRunner::Run(const std::string& file, const Statement& statement) {
  Event event;
  event.file = file;
  // Points at the caller's statement, so a sink that needs it after returning must copy it.
  event.statement = &statement;
  Call(event);
  sink_(event);
}

void ScenarioRunner::Call(Event& event) {
  const Statement& s = *event.statement;
  switch (s.kind) {
    case StatementKind::kInit: {
      const uint16_t word = static_cast<uint16_t>(s.value);
      exports_.InitEx(0, &word);
      break;
    }
    case StatementKind::kStart: exports_.StartDevice(); break;
    case StatementKind::kClose: exports_.CloseDevice(); break;
    case StatementKind::kTime: clock_ = s.value; break;
    case StatementKind::kAdvance: clock_ += s.value; break;
    case StatementKind::kAutoAdvance: autoAdvance_ = s.value; break;
    // Returns early because Request records the time before auto-advance moves the clock; the
    // assignment after the switch would overwrite it with the later time.
    case StatementKind::kRequest: Request(s.request, event); return;
    case StatementKind::kInput: Input(event); return;
    case StatementKind::kExpectEmpty:
    case StatementKind::kExpectWords:
    case StatementKind::kExpectCount: Expect(event); return;
  }
  event.time = clock_;
}

void ScenarioRunner::Request(const ScenarioRequest& request, Event& event) {
  // 'at' moves the clock for good: with auto-advance 10, a request at 100 is stamped 100 and the
  // next one 110.
  if (request.at) clock_ = *request.at;
  event.time = clock_;
  event.before = BuildRequest(request, clock_);
  event.after = event.before;
  event.reply = exports_.OutputFilter(&event.after);
  haveReply_ = true;
  lastWasInput_ = false;
  lastReply_ = event.reply;
  lastRequest_ = event.after;
  clock_ += autoAdvance_;
}

void ScenarioRunner::Input(Event& event) {
  event.time = clock_;
  event.reply = exports_.InputFilter();
  haveReply_ = true;
  lastWasInput_ = true;
  lastReply_ = event.reply;
}

void ScenarioRunner::Expect(Event& event) {
  event.time = clock_;
  // An input call has no request, so the record left from an earlier one is withheld.
  const LastCall last{lastWasInput_, &lastReply_,
                      lastWasInput_ ? nullptr : &lastRequest_};
  const ExpectationResult result =
      CheckExpectation(*event.statement, haveReply_ ? &last : nullptr);
  event.passed = result.passed;
  event.expected = result.expected;
  event.actual = result.actual;
  if (!result.passed) ++failed_;
}

}  // namespace modbus_server::scenario
