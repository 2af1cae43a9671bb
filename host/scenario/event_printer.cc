/*
 * Formats an event as a text block, a JSON line or a one-line failure message, choosing by the
 * kind of its statement. A request is shown as it was before the call, followed by the reply and
 * by what DiffRequest finds between the before and after records. The text form hands the simple
 * statements to EffectText; the JSON form writes the members common to all events and lets
 * DetailJson add the rest. The formatters keep no state, and e.statement must point to a
 * statement.
 */
#include "host/scenario/event_printer.h"

#include <cstdio>
#include <vector>

#include "host/records/record_access.h"
#include "host/scenario/json.h"
#include "host/scenario/reply_view.h"
#include "host/scenario/request_diff.h"
#include "host/scenario/scenario_parser.h"

namespace modbus_server::scenario {
namespace {

constexpr char kIndent[] = "    ";
constexpr size_t kWordsPerLine = 4;

// Picks the filter that SummarizeReply judges the reply by, and the address that the word table
// starts from.
bool IsInput(const Event& e) {
  return e.statement->kind == StatementKind::kInput;
}

// The fallback "request" is also a signal: RequestText compares the result with it and then adds
// the raw command number.
const char* CommandName(uint8_t command) {
  switch (command) {
    case KALVORA_CommandRead: return "read";
    case KALVORA_CommandWrite: return "write";
    case KALVORA_CommandErase: return "erase";
    default: return "request";
  }
}

// "read fc 3 unit 1 address 0 count 4 at 105", as the module saw it.
std::string RequestText(const KALVORA_RequestRecord& r) {
  std::string text = CommandName(r.command);
  if (text == "request") text += " command " + std::to_string(r.command);
  text += " fc " + std::to_string(r.functionCode) + " unit " +
          std::to_string(r.unit) + " address " + std::to_string(r.address) +
          " count " + std::to_string(r.count) + " at " +
          std::to_string(records::TimeStamp(r));
  // RequestWords stops at KALVORA_MaxRequestWords, so a write with a count above that shows the
  // count as given but fewer words.
  if (r.command == KALVORA_CommandWrite && r.count > 0) {
    text += " words " + CompactWords(records::RequestWords(r));
  }
  return text;
}

// The words of a reply, four a line, each in decimal and hex, headed by the
// address of the first word on the line.
std::string WordTable(const std::vector<uint16_t>& words, uint32_t address) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    // Large enough for both formats: a heading takes 4 + 2 + 10 + 1 = 17 characters and a word 14,
    // each plus the final zero.
    char cell[32];
    // Six words from address 100 give two lines, headed 100 and 104. The newline goes before each
    // later heading and once at the end, so that no words give no blank line.
    if (i % kWordsPerLine == 0) {
      if (i > 0) text += '\n';
      // The sum is cut to 32 bits, so a table that runs past address 4294967295 goes on from 0.
      std::snprintf(cell, sizeof cell, "%s  %10u:", kIndent,
                    static_cast<unsigned>(address + i));
      text += cell;
    }
    std::snprintf(cell, sizeof cell, "  %5u 0x%04x",
                  static_cast<unsigned>(words[i]),
                  static_cast<unsigned>(words[i]));
    text += cell;
  }
  return text.empty() ? text : text + '\n';
}

// byteCount is printed as it stands in the record, while the table uses the words that ReplyWords
// cut to fit data, so the two can disagree for a wrong count.
std::string ReplyText(const Event& e) {
  const KALVORA_ReplyRecord& r = e.reply;
  const std::vector<uint16_t> words = records::ReplyWords(r);
  std::string text = std::string(kIndent) + "reply: outputCode " +
                     std::to_string(r.outputCode) + ", inputCode " +
                     std::to_string(r.inputCode) + ", byteCount " +
                     std::to_string(r.byteCount) + " -> " +
                     SummarizeReply(r, IsInput(e)) + '\n';
  // The address is taken from the record before the call, since the call may change the one in
  // after. An input call has no address, so its table counts from 0.
  return text + WordTable(words, IsInput(e) ? 0 : e.before.address);
}

std::string ChangesText(const Event& e) {
  const std::vector<FieldChange> changes = DiffRequest(e.before, e.after);
  std::string text = std::string(kIndent) + "request record: ";
  if (changes.empty()) return text + "unchanged\n";
  for (size_t i = 0; i < changes.size(); ++i) {
    if (i > 0) text += ", ";
    text += changes[i].description;
  }
  return text + '\n';
}

// What a statement other than a filter call or an expectation did; those
// two are shown by FormatEventText itself.
std::string EffectText(const Event& e) {
  const Statement& s = *e.statement;
  // All kinds are listed and there is no default, so that a compiler can warn when a new kind is
  // not handled here.
  switch (s.kind) {
    case StatementKind::kInit:
      return " " + std::to_string(s.value) + " -> InitEx, update time " +
             std::to_string(s.value);
    case StatementKind::kStart: return " -> StartDevice";
    case StatementKind::kClose: return " -> CloseDevice";
    case StatementKind::kAutoAdvance:
      return " " + std::to_string(s.value) + " -> the clock moves on by " +
             std::to_string(s.value) + " after each request";
    case StatementKind::kTime:
    case StatementKind::kAdvance:
      // Gives both the operand and the clock that resulted: "advance 5" on a clock of 100 reads
      // "advance 5 -> clock 105".
      return " " + std::to_string(s.value) + " -> clock " +
             std::to_string(e.time);
    case StatementKind::kRequest:
    case StatementKind::kInput:
    case StatementKind::kExpectEmpty:
    case StatementKind::kExpectWords:
    case StatementKind::kExpectCount: break;
  }
  return "";
}

// Holds every header field, the reserved ones included, so that a program can notice a stray value
// there; words has the same cut as in the text form.
std::string ReplyJson(const KALVORA_ReplyRecord& r) {
  return "{\"reserved0\":" + std::to_string(r.reserved0) +
         ",\"inputCode\":" + std::to_string(r.inputCode) +
         ",\"reserved2\":" + std::to_string(r.reserved2) +
         ",\"outputCode\":" + std::to_string(r.outputCode) +
         ",\"byteCount\":" + std::to_string(r.byteCount) +
         ",\"words\":" + JsonNumbers(records::ReplyWords(r)) + "}";
}

std::string RequestJson(const KALVORA_RequestRecord& r) {
  std::string json = "{\"command\":" + std::to_string(r.command) +
                     ",\"functionCode\":" + std::to_string(r.functionCode) +
                     ",\"unit\":" + std::to_string(r.unit) +
                     ",\"address\":" + std::to_string(r.address) +
                     ",\"count\":" + std::to_string(r.count) +
                     ",\"timeStamp\":" + std::to_string(records::TimeStamp(r));
  // Readers must expect "words" to be absent for other commands. A write with count 0 has an empty
  // array here, where RequestText leaves the words out.
  if (r.command == KALVORA_CommandWrite) {
    json += ",\"words\":" + JsonNumbers(records::RequestWords(r));
  }
  return json + "}";
}

std::string ChangesJson(const Event& e) {
  std::string json = "[";
  const std::vector<FieldChange> changes = DiffRequest(e.before, e.after);
  for (size_t i = 0; i < changes.size(); ++i) {
    const FieldChange& c = changes[i];
    if (i > 0) json += ',';
    json += "{\"field\":" + JsonString(c.field);
    // An area of bytes has no single value, so its before and after are left out and only the
    // description tells what changed.
    if (c.numeric) {
      json += ",\"before\":" + std::to_string(c.before) +
              ",\"after\":" + std::to_string(c.after);
    }
    json += ",\"description\":" + JsonString(c.description) + "}";
  }
  return json + "]";
}

// The members that only some statements have, each with a leading comma.
std::string DetailJson(const Event& e) {
  const Statement& s = *e.statement;
  // The returned text goes straight after the "time" member, so an empty string still leaves a
  // valid object. Time and advance need nothing more, as "time" already carries the clock.
  switch (s.kind) {
    case StatementKind::kInit:
      return ",\"updateTime\":" + std::to_string(s.value);
    case StatementKind::kAutoAdvance:
      return ",\"step\":" + std::to_string(s.value);
    case StatementKind::kRequest:
      return ",\"request\":" + RequestJson(e.before) +
             ",\"reply\":" + ReplyJson(e.reply) +
             ",\"changed\":" + ChangesJson(e);
    case StatementKind::kInput: return ",\"reply\":" + ReplyJson(e.reply);
    case StatementKind::kExpectEmpty:
    case StatementKind::kExpectWords:
    case StatementKind::kExpectCount:
      return std::string(",\"passed\":") + (e.passed ? "true" : "false") +
             ",\"expected\":" + JsonString(e.expected) +
             ",\"actual\":" + JsonString(e.actual);
    case StatementKind::kStart:
    case StatementKind::kClose:
    case StatementKind::kTime:
    case StatementKind::kAdvance: break;
  }
  return "";
}

// The kinds whose passed, expected and actual are shown in the text form.
bool IsExpectation(StatementKind kind) {
  return kind == StatementKind::kExpectEmpty ||
         kind == StatementKind::kExpectWords ||
         kind == StatementKind::kExpectCount;
}

}  // namespace

std::string FormatEventText(const Event& e) {
  const Statement& s = *e.statement;
  const std::string where = Located(e.file, s.line, "");
  if (s.kind == StatementKind::kRequest) {
    return where + RequestText(e.before) + '\n' + ReplyText(e) + ChangesText(e);
  }
  if (s.kind == StatementKind::kInput) {
    return where + "input (InputFilter)\n" + ReplyText(e);
  }
  if (IsExpectation(s.kind)) {
    if (e.passed) return where + "expect " + e.expected + " -> ok\n";
    // The spaces after "actual:" line its value up under the expected one.
    return where + "expect FAILED\n" + kIndent + "expected: " + e.expected +
           '\n' + kIndent + "actual:   " + e.actual + '\n';
  }
  return where + s.verb + EffectText(e) + '\n';
}

// JsonString escapes control characters, so the final newline is the only one in the output and a
// reader can split the stream at newlines.
std::string FormatEventJson(const Event& e) {
  const Statement& s = *e.statement;
  return "{\"file\":" + JsonString(e.file) +
         ",\"line\":" + std::to_string(s.line) +
         ",\"op\":" + JsonString(s.verb) +
         ",\"time\":" + std::to_string(e.time) + DetailJson(e) + "}\n";
}

// Puts both sides on one line, unlike the block of FormatEventText, so that it can stand alone in
// an error stream.
std::string FailureMessage(const Event& e) {
  return Located(e.file, e.statement->line,
                 "expected " + e.expected + ", got " + e.actual);
}

}  // namespace modbus_server::scenario
