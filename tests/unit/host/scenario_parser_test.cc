/*
 * Feeds ParseLine one line of scenario text at a time and checks its three outcomes: a statement,
 * success without a statement for a blank or comment line, or failure with an error text. The
 * table-driven tests go through two helpers that fix the line number and hand back the statement
 * or the message. The remaining tests call ParseLine directly, because they need another line
 * number or must see an empty optional. A closing random run checks that the outcomes stay
 * consistent and the word limit holds on input nobody wrote by hand.
 */
#include "host/scenario/scenario_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace modbus_server::scenario {
namespace {

// Expects a real statement, so a line that parses to nothing fails here too. The expectations
// don't stop the test; value_or then supplies a default Statement, so the caller's comparisons
// fail in turn instead of reading an empty optional. The line number 7 is what callers compare
// against s.line.
Statement ParseGood(const std::string& line) {
  std::optional<Statement> statement;
  std::string error;
  EXPECT_TRUE(ParseLine(line, 7, &statement, &error)) << line << ": " << error;
  EXPECT_TRUE(statement.has_value()) << line;
  return statement.value_or(Statement{});
}

// Returns the message so that the caller can match a part of it. A refusal with an empty message
// also counts as a failure.
std::string ParseBad(const std::string& line) {
  std::optional<Statement> statement;
  std::string error;
  EXPECT_FALSE(ParseLine(line, 7, &statement, &error)) << line;
  EXPECT_FALSE(error.empty()) << line;
  return error;
}

TEST(ScenarioParser, LifecycleAndClockStatements) {
  struct Case {
    const char* line;
    StatementKind kind;
    uint32_t value;
  };
  // Statements that carry no number are expected to leave value at 0. The numeric cases take
  // decimal and hex, with the upper limits of init (0xffff) and time (4294967295) among them.
  // Leading blanks, a trailing comment and the '\r' of a Windows line ending must not change the
  // result.
  const Case cases[] = {
      {"init 10", StatementKind::kInit, 10},
      {"init 0xffff", StatementKind::kInit, 65535},
      {"  start   # the device", StatementKind::kStart, 0},
      {"close\r", StatementKind::kClose, 0},
      {"input", StatementKind::kInput, 0},
      {"time 4294967295", StatementKind::kTime, 4294967295u},
      {"\tadvance 5", StatementKind::kAdvance, 5},
      {"auto-advance 0x10", StatementKind::kAutoAdvance, 16},
      {"expect empty", StatementKind::kExpectEmpty, 0},
      {"expect count 2048", StatementKind::kExpectCount, 2048},
  };
  for (const Case& c : cases) {
    const Statement s = ParseGood(c.line);
    EXPECT_EQ(s.kind, c.kind) << c.line;
    EXPECT_EQ(s.value, c.value) << c.line;
    EXPECT_EQ(s.line, 7u);
  }
}

TEST(ScenarioParser, BlankAndCommentLinesAreNoStatement) {
  // What follows '#' is not parsed: "read fc" by itself would be refused. Success therefore
  // doesn't imply a statement, and callers must test the optional as well.
  for (const char* line : {"", "   ", "# a comment", "\t# x read fc", "\r"}) {
    std::optional<Statement> statement;
    std::string error;
    EXPECT_TRUE(ParseLine(line, 1, &statement, &error)) << line;
    EXPECT_FALSE(statement.has_value()) << line;
  }
}

TEST(ScenarioParser, RequestsTakeTheirOptionsInAnyOrder) {
  // W*N stands for N copies of W, so 3*2 adds 3, 3 and the four words give count 4. The options
  // may come in any order, but 'words' goes last, since it takes what follows as words: the error
  // table has 'at' refused after it.
  const Statement write =
      ParseGood("write unit 2 address 0x100 fc 16 at 77 words 1 0xABCD 3*2");
  EXPECT_EQ(write.kind, StatementKind::kRequest);
  // The verb picks the command: read 0, write 1, erase 2. Only 'request' takes the number from the
  // line.
  EXPECT_EQ(write.request.command, 1);
  EXPECT_EQ(write.request.functionCode, 16);
  EXPECT_EQ(write.request.unit, 2);
  EXPECT_EQ(write.request.address, 0x100u);
  EXPECT_EQ(write.request.count, 4);  // the number of words
  EXPECT_EQ(write.request.at, 77u);
  EXPECT_EQ(write.request.words, (std::vector<uint16_t>{1, 0xABCD, 3, 3}));

  // An omitted unit or address becomes 0, while an omitted 'at' stays an empty optional, which
  // keeps it distinct from "at 0".
  const Statement read = ParseGood("read fc 3 count 65535");
  EXPECT_EQ(read.request.command, 0);
  EXPECT_EQ(read.request.unit, 0);
  EXPECT_EQ(read.request.address, 0u);
  EXPECT_EQ(read.request.count, 65535);
  EXPECT_FALSE(read.request.at.has_value());

  const Statement erase = ParseGood("erase fc 1 unit 255");
  EXPECT_EQ(erase.request.command, 2);
  EXPECT_EQ(erase.request.unit, 255);

  const Statement raw = ParseGood("request command 3 fc 7 address 4294967295");
  EXPECT_EQ(raw.request.command, 3);
  EXPECT_EQ(raw.request.address, 4294967295u);

  // An explicit count beats the number of words.
  EXPECT_EQ(ParseGood("write fc 16 count 65535 words 7").request.count, 65535);
  // One short token can reach the limit of 2048 words, so the limit applies to the expanded words,
  // not to the tokens on the line.
  EXPECT_EQ(ParseGood("write fc 16 words 0*2048").request.words.size(), 2048u);
  // The words of an expectation land in Statement::words, not in request.words.
  EXPECT_EQ(ParseGood("expect words 1 2*3").words,
            (std::vector<uint16_t>{1, 2, 2, 2}));
}

TEST(ScenarioParser, ErrorsSayWhatWasExpected) {
  struct Case {
    const char* line;
    const char* message;  // part of the error
  };
  // Several cases sit one step past a limit: 65536 for init, 256 for fc, and 1*0x801, which asks
  // for 2049 copies. "0*2048 1" has two valid tokens that exceed the limit only together. The last
  // case wants a control byte printed as the escape \x01, so that messages stay readable.
  const Case cases[] = {
      {"jump 3", "expected a statement (init, start"},
      {"init", "expected the update-time word (a number from 0 to 65535"},
      {"init 65536", "got '65536'"},
      {"init 10 20", "expected the end of the line after init N, got '20'"},
      {"init -1", "got '-1'"},
      {"init 0x", "got '0x'"},
      {"time 4294967296", "from 0 to 4294967295"},
      {"start now", "expected the end of the line after start"},
      {"read count 3", "expected 'fc N' (the function code) on read"},
      {"read fc 3", "expected 'count N' on read"},
      {"read fc 256 count 1", "expected fc (a number from 0 to 255"},
      {"read fc 3 fc 4 count 1", "fc is given twice"},
      {"read fc 3 count 1 words 5", "'words' belongs to write"},
      {"read fc 3 count 1 bogus 2", "expected one of fc, unit, address"},
      {"read fc 3 unit", "got end of line"},
      {"write fc 16", "expected 'words W...' or 'count N' on write"},
      {"write fc 16 words 65536", "expected a word (0 to 65535"},
      {"write fc 16 words 1 at 5", "got 'at'"},
      {"write fc 16 words 1*0x801", "got '1*0x801'"},
      {"write fc 16 words 1*0", "N from 1 to 2048), got '1*0'"},
      {"write fc 16 words 0*2048 1", "expected at most 2048 words"},
      {"write fc 16 command 1 words 1", "'command' belongs to 'request'"},
      {"request fc 3", "expected 'command N' on request"},
      {"expect", "expected 'empty', 'words W...' or 'count N' after expect"},
      {"expect nothing", "got 'nothing'"},
      {"expect empty please", "after expect empty"},
      {"expect count", "expected the count"},
      {"read fc 3 count 1\x01", "got '1\\x01'"},
  };
  // The second ParseBad call runs only when the match fails, as gtest evaluates the streamed text
  // just then.
  for (const Case& c : cases) {
    EXPECT_NE(ParseBad(c.line).find(c.message), std::string::npos)
        << c.line << " gave: " << ParseBad(c.line);
  }
}

// Line numbers go past 2^32 unchanged, into statements and messages.
TEST(ScenarioParser, LineNumbersAre64Bits) {
  // Cut to 32 bits, this number would become 705032711, so a narrower type anywhere on the way
  // shows up in both checks below.
  constexpr uint64_t kFar = 5'000'000'007;
  std::optional<Statement> statement;
  std::string error;
  // ASSERT rather than EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(ParseLine("start", kFar, &statement, &error));
  EXPECT_EQ(statement->line, kFar);
  EXPECT_EQ(Located("a.scn", kFar, "oops"), "a.scn:5000000007: oops");
}

// Random lines built from the language's own words, numbers at the edges
// and stray bytes: every line parses or gets an error, never anything else.
TEST(ScenarioParser, RandomLinesParseOrGetAnError) {
  // Numbers come in pairs around a limit, such as 255 and 256 or 1*2048 and 1*2049, next to broken
  // forms like "0x" and "5*". The empty entry adds only a blank.
  const std::vector<std::string> vocabulary = {"init",
                                               "start",
                                               "close",
                                               "time",
                                               "advance",
                                               "auto-advance",
                                               "read",
                                               "write",
                                               "erase",
                                               "request",
                                               "input",
                                               "expect",
                                               "empty",
                                               "words",
                                               "count",
                                               "fc",
                                               "unit",
                                               "address",
                                               "at",
                                               "command",
                                               "0",
                                               "1",
                                               "255",
                                               "256",
                                               "65535",
                                               "65536",
                                               "4294967295",
                                               "4294967296",
                                               "99999999999999999999999",
                                               "0x",
                                               "0xffffffffff",
                                               "1*2048",
                                               "1*2049",
                                               "*",
                                               "**",
                                               "5*",
                                               "*5",
                                               "-1",
                                               "#",
                                               "\t",
                                               "\r",
                                               "\x80\xff",
                                               ""};
  // A fixed seed gives the same lines on every run, so a failure can be repeated. The plain
  // remainders keep that true across standard libraries, whose distributions may differ.
  std::mt19937 random(1234);
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    const int tokens = static_cast<int>(random() % 9);
    for (int t = 0; t < tokens; ++t) {
      // About one token in eight is a single arbitrary byte, which may be a NUL or a newline
      // inside the line.
      if (random() % 8 == 0) {
        line += static_cast<char>(random() % 256);
      } else {
        line += vocabulary[random() % vocabulary.size()];
      }
      line += ' ';
    }
    std::optional<Statement> statement;
    std::string error;
    const bool ok = ParseLine(line, i, &statement, &error);
    EXPECT_TRUE(ok || !error.empty()) << line;
    // A blank or commented-out line is ok without a statement, hence both tests. The bounds catch
    // repeats that add up, such as two 1*2048 tokens on one line.
    if (ok && statement) {
      EXPECT_LE(statement->request.words.size(), 2048u);
      EXPECT_LE(statement->words.size(), 2048u);
    }
  }
}

}  // namespace
}  // namespace modbus_server::scenario
