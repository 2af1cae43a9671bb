/*
 * Maps function codes to the permissions they need, and converts permissions to and from text.
 * ParseRoleGrant splits a grant at its first "=" and leaves the right side to ParsePermissions.
 * Both parsers write their results only on success.
 */
#include "host/tcp/permissions.h"

#include "host/tcp/modbus_codes.h"

namespace modbus_server::tcp {
namespace {

// Any byte of UTF-8 text but a control character, and "=", which ends the
// name.
bool IsRoleNameByte(char c) {
  // Where char is signed, UTF-8 bytes from 0x80 up are negative and would fail the 0x20 test; 0xC3
  // would compare as -61.
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte != 0x7F && c != '=';
}

}  // namespace

std::string Permissions::Text() const {
  // Must come before the single tests, or full permissions would print as "read".
  if (read && write) return "read,write";
  if (read) return "read";
  if (write) return "write";
  return "none";
}

Permissions NeededFor(uint8_t functionCode) {
  switch (functionCode) {
    case function_code::kReadCoils:
    case function_code::kReadDiscreteInputs:
    case function_code::kReadHoldingRegisters:
    case function_code::kReadInputRegisters:
    case function_code::kReportServerId:
    case function_code::kEncapsulatedInterface: return kReadOnly;
    case function_code::kWriteSingleCoil:
    case function_code::kWriteSingleRegister:
    case function_code::kWriteMultipleCoils:
    case function_code::kWriteMultipleRegisters:
      return {.read = false, .write = true};
    case function_code::kMaskWriteRegister:
    case function_code::kReadWriteMultipleRegisters: return kReadWrite;
    // Any permissions cover kNoPermissions, so Cover never fails for an unlisted code.
    default: return kNoPermissions;
  }
}

bool ParsePermissions(const std::string& text, Permissions* permissions) {
  // Matches whole strings only: "read, write" with a space is refused.
  if (text == "read") {
    *permissions = kReadOnly;
  } else if (text == "write") {
    *permissions = {.read = false, .write = true};
  } else if (text == "read,write" || text == "write,read") {
    *permissions = kReadWrite;
  } else {
    return false;
  }
  return true;
}

bool ParseRoleGrant(const std::string& text, std::string* name,
                    Permissions* permissions, std::string* error) {
  // With "ops=read=write" the name is "ops", and "read=write" then fails as permissions.
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    *error = text + ": not NAME=PERMISSIONS";
    return false;
  }
  const std::string roleName = text.substr(0, equals);
  if (roleName.empty() || roleName.size() > kMostRoleNameBytes) {
    *error = text + ": a role name has 1 to " +
             std::to_string(kMostRoleNameBytes) + " bytes";
    return false;
  }
  for (char c : roleName) {
    // roleName ends before the first "=", so only a control character can fail here. The message
    // leaves text out and so does not echo it.
    if (!IsRoleNameByte(c)) {
      *error = "a role name has no control characters";
      return false;
    }
  }
  if (!ParsePermissions(text.substr(equals + 1), permissions)) {
    *error = text + ": permissions are read, write or read,write";
    return false;
  }
  *name = roleName;
  return true;
}

}  // namespace modbus_server::tcp
