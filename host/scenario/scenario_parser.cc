/*
 * Turns one scenario line into at most one statement. ParseLine cuts the line into words, a
 * LineReader hands them out in order, and ParseStatement picks a parser by the first word. A
 * parser that meets a mistake records it with LineReader::Fail and returns false at once, and
 * ParseLine passes that message on without a location, which Located can add. The words are views
 * into the caller's line, so that text must stay in place during the call.
 */
#include "host/scenario/scenario_parser.h"

#include <cstdint>

#include "modbus_server/exports.h"

namespace modbus_server::scenario {
namespace {

// Upper limits given to ParseNumber, so that the later casts to uint8_t, uint16_t and uint32_t cut
// nothing off.
constexpr uint64_t kMaxU8 = 0xFF;
constexpr uint64_t kMaxU16 = 0xFFFF;
constexpr uint64_t kMaxU32 = 0xFFFFFFFF;

// A token for an error message: printable ASCII kept, other bytes escaped,
// long tokens cut short.
std::string Shown(std::string_view token) {
  constexpr size_t kMaxShown = 32;
  std::string shown = "'";
  // The limit counts bytes of the token, not characters printed: 32 escaped bytes still show as
  // 128 characters.
  for (size_t i = 0; i < token.size() && i < kMaxShown; ++i) {
    // Where char is signed, a byte from 0x80 up would be negative and the shift below would index
    // outside kHex. As unsigned, 0xC3 is shown as \xc3.
    const unsigned char c = static_cast<unsigned char>(token[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    }
  }
  if (token.size() > kMaxShown) shown += "...";
  return shown + "'";
}

// The carriage return counts as blank so that lines ending in CR LF parse like those ending in LF.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words of a line up to its comment.
std::vector<std::string_view> Tokens(std::string_view line) {
  // The first '#' starts the comment even inside a word: "count#2" leaves just "count".
  const size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const size_t begin = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    // Blanks at the end of the line leave i equal to begin, and no empty token is added. A line of
    // blanks alone thus gives no tokens.
    if (i > begin) tokens.push_back(line.substr(begin, i - begin));
  }
  return tokens;
}

int DigitValue(char c, int base) {
  // 99 is above both bases, so a character that is no digit fails the test at the end, as does 'a'
  // (10) in base 10.
  int digit = 99;
  if (c >= '0' && c <= '9') digit = c - '0';
  if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
  return digit < base ? digit : -1;
}

// A decimal or 0x-prefixed hexadecimal number no larger than max.
bool ParseNumber(std::string_view token, uint64_t max, uint64_t* value) {
  int base = 10;
  // A prefix with nothing after it is not taken as hex: "0x" stays decimal and fails at the 'x',
  // while "0x1F" becomes 1 * 16 + 15 = 31.
  if (token.size() > 2 && token[0] == '0' &&
      (token[1] == 'x' || token[1] == 'X')) {
    base = 16;
    token.remove_prefix(2);
  }
  // Words passes an empty token when a side of the star is missing, as in "*3" or "7*".
  if (token.empty()) return false;
  uint64_t result = 0;
  for (char c : token) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return false;
    result = result * base + digit;
    // Checking after each digit keeps result at most max before the next multiplication, so with
    // the 32-bit limits used here no length of input can wrap the 64 bits. With max 65535, "65536"
    // goes from 6553 to 65536 and is refused.
    if (result > max) return false;
  }
  *value = result;
  return true;
}

std::string NumberExpected(std::string_view what, uint64_t max) {
  return "expected " + std::string(what) + " (a number from 0 to " +
         std::to_string(max) + ", decimal or 0x hex)";
}

// Reads the tokens of a line one by one, remembering the first error.
class LineReader {
 public:
  explicit LineReader(std::vector<std::string_view> tokens)
      : tokens_(std::move(tokens)) {}

  bool AtEnd() const { return next_ >= tokens_.size(); }
  // Does not check for the end: the caller must have seen AtEnd() return false.
  std::string_view Next() { return tokens_[next_++]; }

  // The next token as a number for `what`, at most max.
  bool Number(std::string_view what, uint64_t max, uint64_t* value) {
    if (AtEnd()) return Fail(NumberExpected(what, max) + ", got end of line");
    const std::string_view token = Next();
    if (!ParseNumber(token, max, value)) {
      return Fail(NumberExpected(what, max) + ", got " + Shown(token));
    }
    return true;
  }

  // The rest of the line as words: W, or W*N for N copies of W.
  bool Words(std::vector<uint16_t>* words) {
    while (!AtEnd()) {
      const std::string_view token = Next();
      const size_t star = token.find('*');
      uint64_t word = 0;
      uint64_t copies = 1;
      // Without a star, substr takes the whole token and copies stays 1. "0x10*3" gives word 16
      // and copies 3. Zero copies are refused, since ParseNumber accepts 0.
      if (!ParseNumber(token.substr(0, star), kMaxU16, &word) ||
          (star != std::string_view::npos &&
           !ParseNumber(token.substr(star + 1), KALVORA_MaxRequestWords,
                        &copies)) ||
          copies == 0) {
        return Fail(
            "expected a word (0 to 65535, decimal or 0x hex, or "
            "W*N for N copies, N from 1 to 2048), got " +
            Shown(token));
      }
      // Tested before the insertion, so the list never grows past the limit, however large the
      // repeat count of the last token.
      if (words->size() + copies > KALVORA_MaxRequestWords) {
        return Fail("expected at most " +
                    std::to_string(KALVORA_MaxRequestWords) +
                    " words, got more");
      }
      words->insert(words->end(), copies, static_cast<uint16_t>(word));
    }
    return true;
  }

  // Fails unless the line ends here.
  bool End(std::string_view after) {
    if (AtEnd()) return true;
    return Fail("expected the end of the line after " + std::string(after) +
                ", got " + Shown(Next()));
  }

  // Returns false so that a parser can report and leave in one statement. An earlier message is
  // kept, as it is closest to the cause.
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  std::vector<std::string_view> tokens_;
  size_t next_ = 0;
  std::string error_;
};

// The options of a request line, each at most once.
struct RequestOptions {
  // An empty optional means the option was not given, which differs from a given 0: "count 0"
  // satisfies the check for a required count.
  std::optional<uint64_t> command, fc, unit, address, count, at;
  // Kept apart from the list of words, which is also empty when 'words' is given with nothing
  // after it.
  bool hasWords = false;
};

bool ParseOption(LineReader& in, std::string_view name, RequestOptions* o,
                 std::vector<uint16_t>* words) {
  struct Numeric {
    std::string_view name;
    std::optional<uint64_t> RequestOptions::*field;
    uint64_t max;
  };
  static constexpr Numeric kNumeric[] = {
      {"command", &RequestOptions::command, kMaxU8},
      {"fc", &RequestOptions::fc, kMaxU8},
      {"unit", &RequestOptions::unit, kMaxU8},
      {"address", &RequestOptions::address, kMaxU32},
      {"count", &RequestOptions::count, kMaxU16},
      {"at", &RequestOptions::at, kMaxU32},
  };
  for (const Numeric& option : kNumeric) {
    if (name != option.name) continue;
    std::optional<uint64_t>& slot = o->*option.field;
    // Tested before the number is read, so a repeated option is refused even when it has the same
    // value or none.
    if (slot) return in.Fail(std::string(name) + " is given twice");
    uint64_t value = 0;
    if (!in.Number(name, option.max, &value)) return false;
    slot = value;
    return true;
  }
  if (name == "words") {
    o->hasWords = true;
    // Words reads to the end of the line, so nothing can follow it: in "words 1 unit 2" the token
    // "unit" is refused as a word. This also keeps 'words' from being given twice.
    return in.Words(words);
  }
  return in.Fail("expected one of fc, unit, address, count, at, words" +
                 std::string(" (or command after 'request'), got ") +
                 Shown(name));
}

// read, write, erase or request, then its options in any order; words last.
bool ParseRequest(LineReader& in, std::string_view verb, Statement* s) {
  RequestOptions o;
  ScenarioRequest& r = s->request;
  // The options are gathered first and checked against the verb afterwards, which is what lets
  // them come in any order.
  while (!in.AtEnd()) {
    if (!ParseOption(in, in.Next(), &o, &r.words)) return false;
  }
  if (!o.fc)
    return in.Fail("expected 'fc N' (the function code) on " +
                   std::string(verb));
  if (o.command && verb != "request") {
    return in.Fail("'command' belongs to 'request', not to " +
                   std::string(verb));
  }
  if (verb == "request" && !o.command) {
    return in.Fail("expected 'command N' on request");
  }
  if (verb == "read" && !o.count) return in.Fail("expected 'count N' on read");
  // A count alone is enough, and then the request carries no words. A bare 'words' without a count
  // fails here.
  if (verb == "write" && !o.count && r.words.empty()) {
    return in.Fail("expected 'words W...' or 'count N' on write");
  }
  if (verb != "write" && verb != "request" && o.hasWords) {
    return in.Fail("'words' belongs to write, not to " + std::string(verb));
  }
  if (verb == "read") r.command = KALVORA_CommandRead;
  if (verb == "write") r.command = KALVORA_CommandWrite;
  if (verb == "erase") r.command = KALVORA_CommandErase;
  // By now only 'request' can have a command, so this never replaces one set by the verb above.
  if (o.command) r.command = static_cast<uint8_t>(*o.command);
  r.functionCode = static_cast<uint8_t>(*o.fc);
  r.unit = static_cast<uint8_t>(o.unit.value_or(0));
  r.address = static_cast<uint32_t>(o.address.value_or(0));
  // The count defaults to the number of words: "write fc 16 words 5*3" gives 3. A given count wins
  // even if it differs from that number, so a scenario can send a request whose count and words
  // disagree. The default fits 16 bits because Words limits the list.
  r.count = static_cast<uint16_t>(o.count.value_or(r.words.size()));
  // Left unset without 'at', and the runner then uses its own clock.
  if (o.at) r.at = static_cast<uint32_t>(*o.at);
  s->kind = StatementKind::kRequest;
  return true;
}

bool ParseExpect(LineReader& in, Statement* s) {
  static const std::string kExpected =
      "expected 'empty', 'words W...' or 'count N' after expect";
  if (in.AtEnd()) return in.Fail(kExpected + ", got end of line");
  const std::string_view what = in.Next();
  if (what == "empty") {
    s->kind = StatementKind::kExpectEmpty;
    return in.End("expect empty");
  }
  if (what == "words") {
    s->kind = StatementKind::kExpectWords;
    return in.Words(&s->words);
  }
  if (what == "count") {
    s->kind = StatementKind::kExpectCount;
    uint64_t count = 0;
    if (!in.Number("the count", kMaxU16, &count)) return false;
    s->value = static_cast<uint32_t>(count);
    return in.End("expect count N");
  }
  return in.Fail(kExpected + ", got " + Shown(what));
}

// A verb with one number: init, time, advance, auto-advance.
bool ParseValueStatement(LineReader& in, std::string_view verb,
                         StatementKind kind, std::string_view what,
                         uint64_t max, Statement* s) {
  uint64_t value = 0;
  if (!in.Number(what, max, &value)) return false;
  s->kind = kind;
  // The callers pass limits of at most 32 bits, so the cast keeps the value.
  s->value = static_cast<uint32_t>(value);
  return in.End(std::string(verb) + " N");
}

bool ParseStatement(LineReader& in, std::string_view verb, Statement* s) {
  struct Bare {
    std::string_view verb;
    StatementKind kind;
  };
  static constexpr Bare kBare[] = {{"start", StatementKind::kStart},
                                   {"close", StatementKind::kClose},
                                   {"input", StatementKind::kInput}};
  // Verbs that take nothing: a further word, as in "start now", is an error from End.
  for (const Bare& bare : kBare) {
    if (verb != bare.verb) continue;
    s->kind = bare.kind;
    return in.End(verb);
  }
  if (verb == "init") {
    return ParseValueStatement(in, verb, StatementKind::kInit,
                               "the update-time word", kMaxU16, s);
  }
  if (verb == "time") {
    return ParseValueStatement(in, verb, StatementKind::kTime, "the time stamp",
                               kMaxU32, s);
  }
  if (verb == "advance" || verb == "auto-advance") {
    const StatementKind kind = verb == "advance" ? StatementKind::kAdvance
                                                 : StatementKind::kAutoAdvance;
    return ParseValueStatement(in, verb, kind, "a time step", kMaxU32, s);
  }
  if (verb == "read" || verb == "write" || verb == "erase" ||
      verb == "request") {
    return ParseRequest(in, verb, s);
  }
  if (verb == "expect") return ParseExpect(in, s);
  return in.Fail(
      "expected a statement (init, start, close, time, advance, "
      "auto-advance, read, write, erase, request, input, expect), "
      "got " +
      Shown(verb));
}

}  // namespace

bool ParseLine(std::string_view line, uint64_t lineNumber,
               std::optional<Statement>* statement, std::string* error) {
  // Cleared first, so that a blank line and a bad line both leave no statement from an earlier
  // call behind.
  statement->reset();
  LineReader in(Tokens(line));
  if (in.AtEnd()) return true;
  Statement s;
  s.line = lineNumber;
  s.verb = std::string(in.Next());
  // The verb passed in is a view of s.verb, so the parsers must leave that field alone while they
  // fill in the rest of s.
  if (!ParseStatement(in, s.verb, &s)) {
    *error = in.error();
    return false;
  }
  *statement = std::move(s);
  return true;
}

std::string Located(const std::string& name, uint64_t line,
                    const std::string& message) {
  return name + ":" + std::to_string(line) + ": " + message;
}

}  // namespace modbus_server::scenario
