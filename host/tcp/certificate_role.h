// The role that a client certificate names for Modbus/TCP Security: the
// extension 1.3.6.1.4.1.50316.802.1, whose value is one UTF8String.

#ifndef MODBUS_SERVER_HOST_TCP_CERTIFICATE_ROLE_H_
#define MODBUS_SERVER_HOST_TCP_CERTIFICATE_ROLE_H_

#include <optional>
#include <string>

struct x509_st;

namespace modbus_server::tcp {

inline constexpr const char kRoleExtensionOid[] = "1.3.6.1.4.1.50316.802.1";

struct CertificateRole {
  enum class Kind {
    kNone,       // no role extension (or no certificate)
    kRole,       // one extension with one UTF8String: name
    kMalformed,  // more than one, or a value that is no UTF8String
  };
  Kind kind = Kind::kNone;
  std::string name;

  // The name when there is one; a malformed role is no role.
  std::optional<std::string> Name() const {
    if (kind != Kind::kRole) return std::nullopt;
    return name;
  }
  // For the log: the name quoted, every byte but printable ASCII escaped
  // (\xHH), so that no certificate can write into the log, and cut after
  // the longest name that a grant can name, with the cut marked
  // (`role "..." (first 64 of 65536 bytes)`), so that no certificate can
  // flood it; or why there is none.
  std::string Describe() const;
};

// The role of certificate; nullptr has none.
CertificateRole RoleOf(const x509_st* certificate);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_CERTIFICATE_ROLE_H_
