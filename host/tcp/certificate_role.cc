/*
 * Reads the role name from a certificate's role extension and describes it for people. RoleOf
 * finds the extension, and Utf8StringOf decodes its contents and accepts nothing but the exact DER
 * form. Anything ambiguous or undecodable becomes a malformed role, which stays distinct from
 * having none.
 */
#include "host/tcp/certificate_role.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "host/tcp/permissions.h"

namespace modbus_server::tcp {
namespace {

CertificateRole Malformed() {
  return {.kind = CertificateRole::Kind::kMalformed, .name = {}};
}

struct ObjectDeleter {
  void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
};
struct StringDeleter {
  void operator()(ASN1_UTF8STRING* text) const { ASN1_UTF8STRING_free(text); }
};

// Whether der is the DER encoding of text. OpenSSL's decoder takes BER,
// whose other encodings of the same text (a length in long form, a
// constructed string) would let one role be spelled many ways.
bool IsDerOf(const ASN1_UTF8STRING* text, const unsigned char* der, long size) {
  // With a null output this only measures. The text "ab" takes 4 bytes in DER, so a 5-byte form
  // with a long length is refused here.
  if (i2d_ASN1_UTF8STRING(text, nullptr) != size) return false;
  std::vector<unsigned char> encoded(static_cast<size_t>(size));
  // The encoder moves the pointer it is given, so it gets a copy and encoded keeps its start.
  unsigned char* out = encoded.data();
  return i2d_ASN1_UTF8STRING(text, &out) == size &&
         std::equal(encoded.begin(), encoded.end(), der);
}

// The UTF8String whose DER encoding is all of der; nullopt when der is
// anything else.
std::optional<std::string> Utf8StringOf(const ASN1_OCTET_STRING* der) {
  const unsigned char* start = ASN1_STRING_get0_data(der);
  const unsigned char* p = start;
  const long size = ASN1_STRING_length(der);
  std::unique_ptr<ASN1_UTF8STRING, StringDeleter> text(
      d2i_ASN1_UTF8STRING(nullptr, &p, size));
  // The decoder moves p past what it read; stopping short of the end means that other bytes follow
  // the string.
  if (text == nullptr || p != start + size ||
      !IsDerOf(text.get(), start, size)) {
    return std::nullopt;
  }
  return std::string(
      reinterpret_cast<const char*>(ASN1_STRING_get0_data(text.get())),
      static_cast<size_t>(ASN1_STRING_length(text.get())));
}

}  // namespace

std::string CertificateRole::Describe() const {
  switch (kind) {
    case Kind::kNone: return "no role";
    case Kind::kMalformed: return "a malformed role";
    case Kind::kRole: break;
  }
  // Limits how much of the name is shown, as the certificate decides its length.
  const size_t quoted = std::min(name.size(), kMostRoleNameBytes);
  std::string text = "role \"";
  for (char c : std::string_view(name).substr(0, quoted)) {
    const auto byte = static_cast<unsigned char>(c);
    // Keeps the quoted name on one line of plain ASCII: a newline becomes \x0A, and a quote in the
    // name cannot pass for the closing one.
    if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    } else {
      text += c;
    }
  }
  text += '"';
  if (quoted < name.size()) {
    text += " (first " + std::to_string(quoted) + " of " +
            std::to_string(name.size()) + " bytes)";
  }
  return text;
}

CertificateRole RoleOf(const x509_st* certificate) {
  if (certificate == nullptr) return {};
  const std::unique_ptr<ASN1_OBJECT, ObjectDeleter> oid(
      OBJ_txt2obj(kRoleExtensionOid, 1));
  // A failure here must not look like a certificate without a role.
  if (oid == nullptr) return Malformed();
  const int at = X509_get_ext_by_OBJ(certificate, oid.get(), -1);
  if (at < 0) return {};
  // The search resumes after the first match. With two role extensions neither can be preferred,
  // so both are refused.
  if (X509_get_ext_by_OBJ(certificate, oid.get(), at) >= 0) {
    return Malformed();
  }
  const std::optional<std::string> name =
      Utf8StringOf(X509_EXTENSION_get_data(X509_get_ext(certificate, at)));
  if (!name) return Malformed();
  return {.kind = CertificateRole::Kind::kRole, .name = *name};
}

}  // namespace modbus_server::tcp
