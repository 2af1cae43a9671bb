// The report server ID reply byte for byte: the layout that clients which
// read the run indicator after a one-byte server ID, and clients which read
// it from the last byte, both take as running.

#include "host/tcp/compound_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/tcp/modbus_frame.h"

namespace modbus_server::tcp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(Bytes head, const std::string& text, Bytes tail) {
  head.insert(head.end(), text.begin(), text.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(ServerIdReply, UnitThenRunIndicatorThenNameThenRunIndicator) {
  const std::string name = "MODBUS SERVER";
  const std::string longName(300, 'x');
  struct Case {
    const char* what;
    uint8_t unit;
    std::string deviceName;
    Bytes pdu;
  };
  const Case cases[] = {
      {"unit 1", 1, name, Concat({0x11, 16, 1, 0xFF}, name, {0xFF})},
      {"unit 0", 0, name, Concat({0x11, 16, 0, 0xFF}, name, {0xFF})},
      {"unit 255", 255, name, Concat({0x11, 16, 255, 0xFF}, name, {0xFF})},
      {"no name", 7, "", {0x11, 3, 7, 0xFF, 0xFF}},
      {"name cut to 240 bytes", 1, longName,
       Concat({0x11, 243, 1, 0xFF}, longName.substr(0, 240), {0xFF})},
  };
  for (const Case& c : cases) {
    DeviceIdentity identity;
    identity.serverId = c.deviceName;
    uint8_t out[kMaxReplyPduBytes];
    const int size = ServerIdReply(c.unit, identity, out);
    EXPECT_EQ(Bytes(out, out + size), c.pdu) << c.what;
  }
}

}  // namespace
}  // namespace modbus_server::tcp
