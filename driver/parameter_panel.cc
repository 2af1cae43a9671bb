#include "driver/parameter_panel.h"

#include <cstring>

namespace modbus_server {
namespace {

constexpr const char* kHalfSecondChoices[] = {"1.5", "2.0", "2.5", "3.0",
                                              "3.5", "4.0", "4.5"};
constexpr uint32_t kFirstHalfSecond = 11;
constexpr uint32_t kFirstWholeSecond = 18;
constexpr uint32_t kWholeSecondOffset = 13;

// The default notation keeps six significant digits.
constexpr uint64_t kSignificantLimit = 1000000;

// Writes the decimal digits of value at text; returns the end.
char* PutDigits(uint64_t value, char* text) {
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count != 0) *text++ = digits[--count];
  return text;
}

// A whole number above six digits in the default notation: six significant
// digits, rounded half to even, trailing zeros and a bare point dropped,
// then "e+" and the exponent in at least two digits ("1.23457e+06").
char* PutExponentForm(uint64_t value, char* text) {
  int exponent = 5;
  uint64_t divisor = 1;
  while (value / divisor >= kSignificantLimit) {
    divisor *= 10;
    ++exponent;
  }
  uint64_t mantissa = value / divisor;
  const uint64_t remainder = value % divisor;
  const uint64_t half = divisor / 2;
  if (remainder > half || (remainder == half && mantissa % 2 == 1)) {
    ++mantissa;
  }
  if (mantissa == kSignificantLimit) {
    mantissa /= 10;
    ++exponent;
  }
  while (mantissa % 10 == 0) {
    mantissa /= 10;
  }
  char digits[8];
  const size_t count = static_cast<size_t>(PutDigits(mantissa, digits) - digits);
  *text++ = digits[0];
  if (count > 1) {
    *text++ = '.';
    std::memcpy(text, digits + 1, count - 1);
    text += count - 1;
  }
  *text++ = 'e';
  *text++ = '+';
  if (exponent < 10) *text++ = '0';
  return PutDigits(static_cast<uint64_t>(exponent), text);
}

// Whole seconds as a single-precision number (the nearest float above
// 2^24) in the default notation, as "%g" writes it; digits only, so no
// locale can change the text.
char* PutWholeSeconds(uint32_t seconds, char* text) {
  const auto value = static_cast<uint64_t>(static_cast<float>(seconds));
  if (value < kSignificantLimit) return PutDigits(value, text);
  return PutExponentForm(value, text);
}

// Tenths 1 to 10 in fixed notation with one decimal: "0.1" to "1.0".
char* PutTenths(uint32_t tenths, char* text) {
  *text++ = tenths == 10 ? '1' : '0';
  *text++ = '.';
  *text++ = static_cast<char>('0' + tenths % 10);
  return text;
}

}  // namespace

size_t UpdateTimeChoiceText(uint32_t index, char* text) {
  char* end = text;
  if (index == 0) {
    *end++ = '0';
  } else if (index < kFirstHalfSecond) {
    end = PutTenths(index, text);
  } else if (index < kFirstWholeSecond) {
    const char* choice = kHalfSecondChoices[index - kFirstHalfSecond];
    std::memcpy(text, choice, std::strlen(choice));
    end = text + std::strlen(choice);
  } else {
    end = PutWholeSeconds(index - kWholeSecondOffset, text);
  }
  *end = '\0';
  return static_cast<size_t>(end - text);
}

}  // namespace modbus_server
