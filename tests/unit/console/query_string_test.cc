// Queries as fields, and the numbers in them.

#include "host/console/query_string.h"

#include <gtest/gtest.h>

namespace modbus_server::console {
namespace {

// One bad part refuses the whole query: a repeated name or a broken escape gives nullopt, not the
// fields read so far. In the third case %41 becomes A, %2b a plus and the bare + a space, the gap
// in && adds no field, and c gets an empty value.
TEST(QueryString, ParsesFieldsOrRefusesWholly) {
  const struct {
    std::string_view query;
    std::optional<QueryFields> fields;
  } cases[] = {
      {"", QueryFields{}},
      {"unit=1&table=coils", QueryFields{{"unit", "1"}, {"table", "coils"}}},
      {"a=%41%2b+b&&c", QueryFields{{"a", "A+ b"}, {"c", ""}}},
      {"a=1&a=2", std::nullopt},
      {"a=%4", std::nullopt},
      {"a=%", std::nullopt},
      {"a=%zz", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseQuery(c.query), c.fields) << c.query;
  }
}

TEST(QueryString, DecimalNumbersOnly) {
  const struct {
    std::string_view text;
    std::optional<uint64_t> number;
  } cases[] = {
      {"0", 0}, {"65535", 65535}, {"9999999999", 9999999999},
      {"", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt},
      {"1x", std::nullopt}, {" 1", std::nullopt}, {"0x10", std::nullopt},
      {"99999999999", std::nullopt},
  };
  // The largest case accepted has ten digits, 9999999999, already past 32 bits; eleven digits are
  // refused.
  for (const auto& c : cases) {
    EXPECT_EQ(DecimalNumber(c.text), c.number) << c.text;
  }
}

}  // namespace
}  // namespace modbus_server::console
