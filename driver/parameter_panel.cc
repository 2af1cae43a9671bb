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
  const size_t count =
      static_cast<size_t>(PutDigits(mantissa, digits) - digits);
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

// seconds held in single precision: rounded to 24 significant bits, ties
// to even. Integer arithmetic, because a 32-bit x86 build may keep a float
// cast in extended precision and skip the rounding.
uint64_t AsSinglePrecision(uint32_t seconds) {
  constexpr uint64_t kSignificandLimit = uint64_t{1} << 24;
  int dropped = 0;
  while ((uint64_t{seconds} >> dropped) >= kSignificandLimit) ++dropped;
  if (dropped == 0) return seconds;
  const uint64_t kept = uint64_t{seconds} >> dropped;
  const uint64_t remainder = seconds & ((uint64_t{1} << dropped) - 1);
  const uint64_t half = uint64_t{1} << (dropped - 1);
  const bool up = remainder > half || (remainder == half && kept % 2 == 1);
  return (kept + (up ? 1 : 0)) << dropped;
}

// Whole seconds as a single-precision number in the default notation, as
// "%g" writes it; digits only, so no locale can change the text.
char* PutWholeSeconds(uint32_t seconds, char* text) {
  const uint64_t value = AsSinglePrecision(seconds);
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

size_t UpdateTimeChoiceText(uint32_t index, char (&text)[kChoiceTextBytes]) {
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
