// Drives the built module through the scenario runner, as mbhost does.

#include "host/scenario/scenario_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/loader/module_loader.h"
#include "host/scenario/event_printer.h"
#include "host/scenario/scenario_files.h"
#include "host/scenario/scenario_parser.h"

namespace modbus_server::scenario {
namespace {

// The statements of text, one a line; lines that do not parse are left out.
std::vector<Statement> ParseText(const std::string& text) {
  std::vector<Statement> statements;
  size_t begin = 0;
  for (uint64_t number = 1; begin < text.size(); ++number) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::optional<Statement> statement;
    std::string error;
    if (ParseLine(text.substr(begin, end - begin), number, &statement,
                  &error) &&
        statement) {
      statements.push_back(std::move(*statement));
    }
    begin = end + 1;
  }
  return statements;
}

class ScenarioRunnerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    module_ = LoadedModule::Load(MBHOST_TEST_MODULE, &error).release();
    ASSERT_NE(module_, nullptr) << error;
  }
  static void TearDownTestSuite() { delete module_; }

  // Runs the text and keeps the time and JSON line of every event.
  void Run(const std::string& text) {
    const std::vector<Statement> statements = ParseText(text);
    ScenarioRunner runner(module_->exports(), [this](const Event& e) {
      times_.push_back(e.time);
      json_.push_back(FormatEventJson(e));
    });
    for (const Statement& statement : statements) runner.Run("t", statement);
    failed_ = runner.failedExpectations();
  }

  static LoadedModule* module_;
  std::vector<uint32_t> times_;
  std::vector<std::string> json_;
  uint64_t failed_ = 0;
};

LoadedModule* ScenarioRunnerTest::module_ = nullptr;

TEST_F(ScenarioRunnerTest, TheClockGivesEachRequestItsTimeStamp) {
  Run("time 4294967290\n"
      "auto-advance 4\n"
      "read fc 3 unit 200 count 1\n"        // 4294967290
      "read fc 3 unit 200 count 1\n"        // 4294967294
      "advance 3\n"                         // 2 after the wrap, then 5
      "read fc 3 unit 200 count 1 at 50\n"  // 50, then 54
      "read fc 3 unit 200 count 1\n");
  EXPECT_EQ(times_,
            (std::vector<uint32_t>{4294967290u, 4294967290u, 4294967290u,
                                   4294967294u, 5, 50, 54}));
  EXPECT_NE(json_[3].find("\"timeStamp\":4294967294"), std::string::npos)
      << json_[3];
}

TEST_F(ScenarioRunnerTest, ExpectationsCountTheirFailures) {
  Run("init 10\nstart\nwrite fc 16 unit 201 words 4 5\n"
      "read fc 3 unit 201 count 2 at 1\nexpect words 4 5\n"
      "read fc 3 unit 201 count 2 at 2\nexpect words 4 5\nexpect empty\n"
      "write fc 16 unit 201 count 65535 words 1\nexpect count 2048\n");
  EXPECT_EQ(failed_, 2u);
  EXPECT_NE(json_[4].find("\"passed\":false"), std::string::npos);
  EXPECT_NE(json_[6].find("\"passed\":true"), std::string::npos);
  EXPECT_NE(json_[8].find("\"before\":65535,\"after\":2048"),
            std::string::npos);
}

// Random statements, parsed or not, through the real module: nothing
// crashes and every parsed statement gives one event.
TEST_F(ScenarioRunnerTest, RandomStatementsRunThroughTheModule) {
  const std::vector<std::string> verbs = {
      "init",  "start", "close",   "time",  "advance", "auto-advance", "read",
      "write", "erase", "request", "input", "expect",  "words",        "count"};
  const std::vector<std::string> options = {"fc",    "unit", "address",
                                            "count", "at",   "command"};
  const std::vector<std::string> numbers = {
      "0",     "1",     "3",   "16",         "255",        "2048",
      "65535", "0x100", "7*3", "4294967295", "4294967040", "0*2048"};
  std::mt19937 random(99);
  auto pick = [&random](const std::vector<std::string>& from) {
    return from[random() % from.size()];
  };
  // Half the lines are well-formed requests with values at the edges, so
  // that most reach the module; the rest are random words.
  const std::vector<std::string> codes = {"0", "1", "2",  "3",
                                          "4", "7", "16", "255"};
  const std::vector<std::string> units = {"0", "1", "255"};
  const std::vector<std::string> addresses = {
      "0", "255", "256", "0x10000", "4294967040", "4294967295"};
  const std::vector<std::string> counts = {"0", "1", "300", "2048", "65535"};
  const std::vector<std::string> words = {"1", "0xffff", "9*300", "0*2048"};
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    const std::string request = " fc " + pick(codes) + " unit " + pick(units) +
                                " address " + pick(addresses) + " count " +
                                pick(counts) + " at " + pick(numbers);
    text += random() % 2 ? "read" + request + "\n"
                         : "write" + request + " words " + pick(words) + "\n";
    text += "erase fc " + pick(codes) + " unit " + pick(units) + "\n";
    std::string line = pick(verbs);
    const int parts = static_cast<int>(random() % 6);
    for (int p = 0; p < parts; ++p) {
      line += " " + (random() % 2 ? pick(options) : pick(numbers));
    }
    text += line + "\n";
  }
  const std::vector<Statement> statements = ParseText(text);
  ASSERT_GT(statements.size(), 1000u);
  int events = 0;
  ScenarioRunner runner(module_->exports(), [&events](const Event& e) {
    ++events;
    EXPECT_FALSE(FormatEventText(e).empty());
  });
  for (const Statement& statement : statements) runner.Run("fuzz", statement);
  EXPECT_EQ(events, static_cast<int>(statements.size()));
}

// A file that changes between the check and the run (or one that only
// claims it can be read twice) ends the run instead of running short or
// running lines that were never checked.
TEST_F(ScenarioRunnerTest, AFileChangedAfterItsCheckEndsTheRun) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "scenario_files_test.scn")
          .string();
  const auto write = [&path](const char* text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  struct Case {
    const char* now;
    int events;
  };
  const Case cases[] = {{"input\n", 1},
                        {"input\noops\ninput\n", 1},
                        {"input\ninput\ninput\ninput\n", 4}};
  for (const Case& c : cases) {
    write("input\ninput\ninput\n");
    ScenarioFiles files;
    std::string error;
    ASSERT_TRUE(files.Open({path}, &error)) << error;
    ASSERT_TRUE(files.Check());
    write(c.now);
    int events = 0;
    ScenarioRunner runner(module_->exports(),
                          [&events](const Event&) { ++events; });
    EXPECT_FALSE(files.Run(runner)) << c.now;
    EXPECT_EQ(events, c.events) << c.now;
  }
  std::filesystem::remove(path);
}

// The check names every bad line, through the report's printer, and runs
// nothing; after kMaxReportedErrors messages the report says it stops and
// takes no more.
TEST_F(ScenarioRunnerTest, TheCheckNamesEachBadLineAndStopsWhenFull) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "scenario_errors_test.scn")
          .string();
  std::string text = "start\noops\ninput\n";
  for (int i = 0; i < kMaxReportedErrors + 5; ++i) text += "read fc 3\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  std::vector<std::string> lines;
  {
    // Closed before the file is removed, which Windows refuses while the
    // file is open.
    ScenarioFiles files(
        [&lines](const std::string& line) { lines.push_back(line); });
    std::string error;
    ASSERT_TRUE(files.Open({path}, &error)) << error;
    EXPECT_FALSE(files.Check());
  }
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kMaxReportedErrors) + 1);
  EXPECT_EQ(lines[0].rfind(path + ":2: expected a statement", 0), 0u)
      << lines[0];
  for (int i = 1; i < kMaxReportedErrors; ++i) {
    EXPECT_EQ(lines[i].rfind(path + ":" + std::to_string(i + 3) +
                                 ": expected 'count N' on read",
                             0),
              0u)
        << lines[i];
  }
  EXPECT_EQ(lines.back(), "mbhost: stopped after 20 errors");
}

}  // namespace
}  // namespace modbus_server::scenario
