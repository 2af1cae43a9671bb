// The --allow blocks: what parses, what each block admits, and the
// refusals that catch a mistyped block.

#include "host/tcp/address_range.h"

#include <gtest/gtest.h>

#include <string>

namespace modbus_server::tcp {
namespace {

// Returns a value, so it uses EXPECT_TRUE: the ASSERT macros return without a value and compile
// only in void functions. A text that does not parse fails the test, yet the caller still gets an
// address and goes on.
port::IpAddress Address(const std::string& text) {
  port::IpAddress address;
  EXPECT_TRUE(port::ParseIpAddress(text, &address)) << text;
  return address;
}

struct RangeCase {
  const char* range;
  const char* address;
  bool contains;
};

TEST(AddressRange, AdmitsExactlyItsBlock) {
  const RangeCase cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"192.168.1.128/25", "192.168.1.255", true},
      {"192.168.1.128/25", "192.168.1.127", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "::1", false},  // a family of its own
      {"::1", "::1", true},
      {"::1", "::2", false},
      {"fd00::/8", "fdab:1::7", true},
      {"fd00::/8", "fe80::1", false},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"::/0", "127.0.0.1", false},
      // An IPv4 client seen through IPv6 is its IPv4 address.
      {"127.0.0.0/8", "::ffff:127.0.0.9", true},
  };
  for (const RangeCase& c : cases) {
    AddressRange range;
    std::string error;
    // Stops the test here, since Contains would say nothing useful about a block that was not
    // parsed.
    ASSERT_TRUE(ParseAddressRange(c.range, &range, &error)) << error;
    EXPECT_EQ(range.Contains(Address(c.address)), c.contains)
        << c.range << " and " << c.address;
  }
}

TEST(AddressRange, RefusesWhatIsNoBlock) {
  const struct {
    const char* text;
    // A part of the message, looked up with find, so the wording around it may change freely.
    const char* error;
  } cases[] = {
      {"localhost", "not an IPv4 or IPv6 address"},
      {"10.0.0", "not an IPv4 or IPv6 address"},
      {"10.0.0.0/", "prefix length must be a number from 0 to 32"},
      {"10.0.0.0/33", "from 0 to 32"},
      {"10.0.0.0/-1", "from 0 to 32"},
      {"10.0.0.0/8x", "from 0 to 32"},
      {"::/129", "from 0 to 128"},
      {"10.1.0.0/8", "did you mean 10.0.0.0/8?"},
      {"fd00::1/8", "did you mean fd00::/8?"},
  };
  for (const auto& c : cases) {
    AddressRange range;
    std::string error;
    EXPECT_FALSE(ParseAddressRange(c.text, &range, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos)
        << c.text << ": " << error;
  }
}

}  // namespace
}  // namespace modbus_server::tcp
