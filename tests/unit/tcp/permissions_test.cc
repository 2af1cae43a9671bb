// What a connection may do: the role grants of the command line, and the
// permissions that the rules give a client by its certificate's role.

#include "host/tcp/permissions.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/tcp/client_session.h"

namespace modbus_server::tcp {

// Checks how text becomes Permissions and which of them ServeRules gives a client. ParseRoleGrant
// takes a whole name=permissions grant, ParsePermissions only the list after the sign, and
// PermissionsOf combines the read-only switch, the role table and the client's optional role.
// PrintTo makes GoogleTest show a failed comparison as permission text. It stays outside the
// unnamed namespace so that argument-dependent lookup can find it.
void PrintTo(const Permissions& permissions, std::ostream* out) {
  *out << permissions.Text();
}

namespace {

constexpr Permissions kWriteOnly{.read = false, .write = true};

// The order of the permissions does not matter, and a comma splits only what follows the equals
// sign, so "a,b=write" names the one role "a,b". Names may hold spaces and UTF-8 bytes and be up
// to 64 bytes long.
TEST(RoleGrant, ParsesNameAndPermissions) {
  const struct {
    std::string text;
    std::string name;
    Permissions permissions;
  } cases[] = {
      {"operator=read,write", "operator", kReadWrite},
      {"operator=write,read", "operator", kReadWrite},
      {"viewer=read", "viewer", kReadOnly},
      {"logger=write", "logger", kWriteOnly},
      {"a=read", "a", kReadOnly},
      {std::string(64, 'n') + "=read", std::string(64, 'n'), kReadOnly},
      {"Ops Team \xC3\xA4=read", "Ops Team \xC3\xA4", kReadOnly},
      {"a,b=write", "a,b", kWriteOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string name, error;
    Permissions permissions;
    ASSERT_TRUE(ParseRoleGrant(c.text, &name, &permissions, &error)) << error;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(permissions, c.permissions);
  }
}

TEST(RoleGrant, RefusesWhatIsNoGrant) {
  // The case with the NUL byte passes its length, 8, because the string would otherwise end at the
  // NUL and be refused merely for having no equals sign.
  const std::string refused[] = {
      "",
      "operator",
      "=read",
      "operator=",
      std::string(65, 'n') + "=read",
      "operator=READ",
      "operator=read,",
      "operator=,read",
      "operator=read,read",
      "operator=read write",
      "operator= read",
      "operator=none",
      "a=b=read",
      "op\nerator=read",
      std::string("op\0=read", 8),
      "op\x7F=read",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    // The name starts with a marker so that the last check can tell that a refused grant leaves
    // the caller's string alone.
    std::string name = "unchanged", error;
    Permissions permissions;
    EXPECT_FALSE(ParseRoleGrant(text, &name, &permissions, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(name, "unchanged");
  }
}

TEST(Permissions, ParseAndTextAgree) {
  for (const Permissions p : {kReadWrite, kReadOnly, kWriteOnly}) {
    Permissions parsed;
    ASSERT_TRUE(ParsePermissions(p.Text(), &parsed)) << p.Text();
    EXPECT_EQ(parsed, p);
  }
  // "none" is only ever output: Text gives it for empty permissions, but the parser refuses it, so
  // the round trip above leaves that value out.
  Permissions parsed;
  EXPECT_EQ(kNoPermissions.Text(), "none");
  EXPECT_FALSE(ParsePermissions("none", &parsed));
  EXPECT_FALSE(ParsePermissions("", &parsed));
}

// An empty optional is a client without a role, which differs from a role that is the empty
// string. Both get nothing once roles are configured.
struct PermissionsCase {
  bool readOnly;
  bool rolesConfigured;
  std::optional<std::string> role;
  Permissions expected;
};

TEST(ServeRules, PermissionsOfRole) {
  const std::optional<std::string> none;
  const std::vector<PermissionsCase> cases = {
      // Without roles, every client may do what the server allows.
      {false, false, none, kReadWrite},
      {false, false, "operator", kReadWrite},
      {false, false, "anyone", kReadWrite},
      {true, false, none, kReadOnly},
      {true, false, "operator", kReadOnly},
      // With roles, a listed role's grant, and nothing for anyone else.
      {false, true, "operator", kReadWrite},
      {false, true, "viewer", kReadOnly},
      {false, true, "logger", kWriteOnly},
      {false, true, "unlisted", kNoPermissions},
      {false, true, "Operator", kNoPermissions},
      {false, true, "operator ", kNoPermissions},
      {false, true, "", kNoPermissions},
      {false, true, none, kNoPermissions},
      // The longest name that a grant can name matches in full, and so
      // does a role of any length beyond it: only all of it.
      {false, true, std::string(64, 'n'), kReadOnly},
      {false, true, std::string(65, 'n'), kNoPermissions},
      {false, true, std::string(65536, 'n'), kNoPermissions},
      // --read-only takes writing from every grant.
      {true, true, "operator", kReadOnly},
      {true, true, "viewer", kReadOnly},
      {true, true, "logger", kNoPermissions},
      {true, true, "unlisted", kNoPermissions},
      {true, true, none, kNoPermissions},
  };
  for (const PermissionsCase& c : cases) {
    // The trace gives the role's full size but only its first 64 bytes, which keeps the 65536-byte
    // case readable.
    SCOPED_TRACE(::testing::Message()
                 << "readOnly " << c.readOnly << ", roles " << c.rolesConfigured
                 << ", role of " << (c.role ? c.role->size() : 0)
                 << " bytes " << c.role.value_or("(none)").substr(0, 64));
    ServeRules rules;
    rules.readOnly = c.readOnly;
    if (c.rolesConfigured) {
      rules.roles = {{"operator", kReadWrite},
                     {"viewer", kReadOnly},
                     {"logger", kWriteOnly},
                     {std::string(64, 'n'), kReadOnly}};
    }
    // With readOnly set, the logger's grant of write alone loses its only permission and ends as
    // kNoPermissions, while the operator keeps read.
    EXPECT_EQ(rules.PermissionsOf(c.role), c.expected);
  }
}

}  // namespace
}  // namespace modbus_server::tcp
