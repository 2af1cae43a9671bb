// What a client may do: read, write, or both. A connection's permissions
// come from the server's rules (--read-only) and, over TLS, from the role
// that the client's certificate names; every request needs the
// permissions of its function code.

#ifndef MODBUS_SERVER_HOST_TCP_PERMISSIONS_H_
#define MODBUS_SERVER_HOST_TCP_PERMISSIONS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace modbus_server::tcp {

struct Permissions {
  bool read = false;
  bool write = false;

  // Whether these permissions include every one of needed.
  bool Cover(Permissions needed) const {
    return (read || !needed.read) && (write || !needed.write);
  }
  // "read", "write", "read,write" or "none".
  std::string Text() const;
  bool operator==(const Permissions&) const = default;
};

inline constexpr Permissions kReadWrite{.read = true, .write = true};
inline constexpr Permissions kReadOnly{.read = true, .write = false};
inline constexpr Permissions kNoPermissions{};

// What a request with functionCode needs: reading for the reads and the
// identification codes (1 to 4, 17, 43), writing for the writes (5, 6, 15,
// 16), both for 22 and 23, which read and write; nothing for codes that
// are not served, which are refused for that alone.
Permissions NeededFor(uint8_t functionCode);

// Parses "read", "write" or "read,write" (either order). False for any
// other text.
bool ParsePermissions(const std::string& text, Permissions* permissions);

// The longest role name that a grant can name.
inline constexpr size_t kMostRoleNameBytes = 64;

// Parses a role grant "NAME=PERMISSIONS": a role name of 1 to 64 bytes of
// text, without control characters or "=", and the permissions that it
// grants. False with *error when text is no such grant.
bool ParseRoleGrant(const std::string& text, std::string* name,
                    Permissions* permissions, std::string* error);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_PERMISSIONS_H_
