// Certificates for the TLS tests and the fuzzer, made in memory: EC P-256
// keys, a CA, and certificates that it signs, with the role extension in
// any shape a test needs.

#ifndef MODBUS_SERVER_TESTS_UNIT_TCP_TEST_CERTIFICATES_H_
#define MODBUS_SERVER_TESTS_UNIT_TCP_TEST_CERTIFICATES_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/tcp/tls_context.h"

namespace modbus_server::tcp::testing {

// Owns an OpenSSL object, which Free frees.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* object) const { Free(object); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Freer<X509, X509_free>>;

// A key and its certificate.
struct Identity {
  KeyPointer key;
  CertificatePointer certificate;
};

using Der = std::vector<uint8_t>;

// The DER encoding of a UTF8String holding text.
Der Utf8StringDer(const std::string& text);

// A self-signed CA named commonName.
Identity MakeCa(const std::string& commonName);

// A certificate for commonName that signer signs, with one role extension
// for each of roleValues, each value as given: {} for none,
// {Utf8StringDer(name)} for the role name, anything else for the
// malformed.
Identity MakeCertificate(const Identity& signer, const std::string& commonName,
                         const std::vector<Der>& roleValues = {});
// The same for key instead of a new P-256 key.
Identity MakeCertificateOfKey(KeyPointer key, const Identity& signer,
                              const std::string& commonName,
                              const std::vector<Der>& roleValues = {});

std::string CertificatePem(const X509* certificate);
// Encrypted with AES-256 under password when one is given.
std::string KeyPem(EVP_PKEY* key, const char* password = nullptr);

// A fresh temporary directory, removed with all its files at the end.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // The path of the file name in the directory.
  std::string PathOf(const std::string& name) const {
    return path_ + "/" + name;
  }
  // Writes text to the file name in the directory and returns its path.
  std::string Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

// The server's TLS context for server, asking for client certificates
// that chain to clientCa unless it is nullptr.
std::unique_ptr<TlsContext> ServerContext(const Identity& server,
                                          const Identity* clientCa);

}  // namespace modbus_server::tcp::testing

#endif  // MODBUS_SERVER_TESTS_UNIT_TCP_TEST_CERTIFICATES_H_
