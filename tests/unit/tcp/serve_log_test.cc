// The log's bound on a line: text up to it is written whole, longer text
// is cut with the cut marked, never inside a UTF-8 sequence.

#include "host/tcp/serve_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace modbus_server::tcp {
namespace {

constexpr size_t kBound = kMostLogTextBytes;

std::string Logged(const std::string& text) {
  std::ostringstream out;
  ServeLog log(&out);
  log.Line(text);
  return out.str();
}

TEST(ServeLog, LineIsCutPastTheBoundWithTheCutMarked) {
  const std::string a(kBound, 'a');
  const std::string twoByte = "\xC3\xA4";
  const std::string fourByte = "\xF0\x9F\x98\x80";
  const struct {
    const char* name;
    std::string text;
    std::string line;
  } cases[] = {
      {"empty", "", "mbhost serve: \n"},
      {"short", "listening", "mbhost serve: listening\n"},
      {"at the bound", a, "mbhost serve: " + a + "\n"},
      {"one byte past it", a + "b",
       "mbhost serve: " + a + " [cut: first 1024 of 1025 bytes]\n"},
      {"64 KB", std::string(65536, 'x'),
       "mbhost serve: " + std::string(kBound, 'x') +
           " [cut: first 1024 of 65536 bytes]\n"},
      {"a UTF-8 sequence across the bound",
       std::string(kBound - 1, 'a') + twoByte,
       "mbhost serve: " + std::string(kBound - 1, 'a') +
           " [cut: first 1023 of 1025 bytes]\n"},
      {"a UTF-8 sequence ending at the bound",
       std::string(kBound - 2, 'a') + twoByte + "b",
       "mbhost serve: " + std::string(kBound - 2, 'a') + twoByte +
           " [cut: first 1024 of 1025 bytes]\n"},
      {"a 4-byte sequence with 1 byte past the bound",
       std::string(kBound - 3, 'a') + fourByte,
       "mbhost serve: " + std::string(kBound - 3, 'a') +
           " [cut: first 1021 of 1025 bytes]\n"},
      // Bytes that are no UTF-8: the cut moves back no further than a
      // sequence can be long.
      {"continuation bytes only", std::string(kBound + 1, '\x80'),
       "mbhost serve: " + std::string(kBound - 3, '\x80') +
           " [cut: first 1021 of 1025 bytes]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Logged(c.text), c.line);
  }
}

}  // namespace
}  // namespace modbus_server::tcp
