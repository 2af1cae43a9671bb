#include "driver/parameter_panel.h"

#include <charconv>
#include <cstring>

namespace modbus_server {
namespace {

constexpr const char* kHalfSecondChoices[] = {"1.5", "2.0", "2.5", "3.0",
                                              "3.5", "4.0", "4.5"};
constexpr uint32_t kFirstHalfSecond = 11;
constexpr uint32_t kFirstWholeSecond = 18;
constexpr uint32_t kWholeSecondOffset = 13;

// std::to_chars never consults the locale, so the separator is always '.'.
size_t Format(float value, std::chars_format format, int precision,
              char* text) {
  char* end =
      std::to_chars(text, text + kChoiceTextBytes - 1, value, format, precision)
          .ptr;
  *end = '\0';
  return static_cast<size_t>(end - text);
}

}  // namespace

size_t UpdateTimeChoiceText(uint32_t index, char* text) {
  if (index < kFirstHalfSecond) {
    const auto tenths = static_cast<float>(static_cast<float>(index) / 10.0);
    if (tenths == 0.0f)
      return Format(tenths, std::chars_format::general, 6, text);
    return Format(tenths, std::chars_format::fixed, 1, text);
  }
  if (index < kFirstWholeSecond) {
    const char* choice = kHalfSecondChoices[index - kFirstHalfSecond];
    std::memcpy(text, choice, std::strlen(choice) + 1);
    return std::strlen(choice);
  }
  const auto seconds = static_cast<float>(index - kWholeSecondOffset);
  return Format(seconds, std::chars_format::general, 6, text);
}

}  // namespace modbus_server
