// The update-time choice texts against the standard library's formatting of
// the same numbers: "%g"-style six significant digits for whole seconds,
// one fixed decimal for tenths. The module formats them with integer
// arithmetic; every index, those far past the list included, must give
// the same text.

#include "driver/parameter_panel.h"

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

namespace modbus_server {
namespace {

// The choice text by its definition: tenths held in single precision,
// "0" for zero and one fixed decimal otherwise; whole seconds (index - 13)
// in single precision in the default notation.
std::string ReferenceText(uint32_t index) {
  char text[kChoiceTextBytes];
  char* end = text;
  if (index < 11) {
    const auto tenths = static_cast<float>(static_cast<float>(index) / 10.0);
    end = tenths == 0.0f ? std::to_chars(text, text + sizeof text, tenths,
                                         std::chars_format::general, 6)
                               .ptr
                         : std::to_chars(text, text + sizeof text, tenths,
                                         std::chars_format::fixed, 1)
                               .ptr;
  } else if (index < 18) {
    return std::vector<std::string>{"1.5", "2.0", "2.5", "3.0",
                                    "3.5", "4.0", "4.5"}[index - 11];
  } else {
    end =
        std::to_chars(text, text + sizeof text, static_cast<float>(index - 13),
                      std::chars_format::general, 6)
            .ptr;
  }
  return std::string(text, end);
}

void ExpectSameText(uint32_t index) {
  char text[kChoiceTextBytes];
  const size_t length = UpdateTimeChoiceText(index, text);
  const std::string expected = ReferenceText(index);
  ASSERT_EQ(std::string(text), expected) << "index " << index;
  ASSERT_EQ(length, expected.size()) << "index " << index;
}

void ExpectSameTextAround(uint64_t centre, uint32_t radius) {
  const uint64_t top = 0xFFFFFFFFu;
  const uint64_t first = centre > radius ? centre - radius : 0;
  const uint64_t last = centre + radius < top ? centre + radius : top;
  for (uint64_t index = first; index <= last; ++index) {
    ExpectSameText(static_cast<uint32_t>(index));
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(UpdateTimeChoiceText, MatchesTheStandardFormattingUpToSevenDigits) {
  // The list, and every index up to past the switch to the exponent form
  // at a million seconds (ties such as 1000005 included).
  ExpectSameTextAround(550000, 550100);
}

TEST(UpdateTimeChoiceText, MatchesAtPowersAndTheTopOfTheIndexRange) {
  // Where the exponent grows, where single precision starts to round, and
  // the last indices.
  for (uint64_t power = 10000000; power <= 1000000000; power *= 10) {
    ExpectSameTextAround(power + 13, 4096);
  }
  for (int bit = 24; bit < 32; ++bit) {
    ExpectSameTextAround((uint64_t{1} << bit) + 13, 4096);
  }
  ExpectSameTextAround(0xFFFFFFFFu, 8192);
}

TEST(UpdateTimeChoiceText, MatchesOnSpreadIndices) {
  uint32_t index = 12345;
  for (int i = 0; i < 500000; ++i) {
    index = index * 1664525u + 1013904223u;  // a fixed LCG sequence
    ExpectSameText(index);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace modbus_server
