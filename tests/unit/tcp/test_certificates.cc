/*
 * Builds X.509 certificates and keys with OpenSSL and turns them into PEM text or into a loaded
 * server TLS context. Each certificate goes through the same steps: a key, an unsigned certificate
 * with its fields, the extensions, and the signature last. OpenSSL objects are held by owning
 * pointers, and failures of the building steps are thrown as std::runtime_error by one helper, so
 * nothing leaks when a step fails midway. Loading a context goes through real files, written to a
 * temporary directory that lasts only for the call.
 */
#include "test_certificates.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "host/tcp/certificate_role.h"

namespace modbus_server::tcp::testing {
namespace {

constexpr long kOneDaySeconds = 24 * 60 * 60;

// Throws rather than using a gtest assertion, so the helpers can return values and also work
// outside a test body.
void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

using ObjectPointer =
    std::unique_ptr<ASN1_OBJECT, Freer<ASN1_OBJECT, ASN1_OBJECT_free>>;
using OctetsPointer =
    std::unique_ptr<ASN1_OCTET_STRING,
                    Freer<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using ExtensionPointer =
    std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
using BioPointer = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

KeyPointer NewKey() {
  // OpenSSL starts as mbhost starts it, without the system's configuration,
  // whether a certificate or the server's context comes first.
  static const bool started =
      OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  // The static result is computed once per process but checked on each call, so a failed start is
  // reported for every key asked for.
  Require(started, "OpenSSL did not start");
  KeyPointer key(EVP_EC_gen("P-256"));
  Require(key != nullptr, "no EC key");
  return key;
}

// X509_add_ext stores a copy, so the extension passed in is still freed here. Position -1 appends,
// which keeps extensions in the order they were added.
void AddExtension(X509* certificate, ExtensionPointer extension) {
  Require(extension != nullptr &&
              X509_add_ext(certificate, extension.get(), -1) == 1,
          "extension not added");
}

// The value becomes the content of the extension's OCTET STRING byte for byte, with no check that
// it is valid DER; that is what lets a test make a malformed role. The extension is not critical
// (the 0 below).
void AddRoleExtension(X509* certificate, const Der& value) {
  // The 1 accepts only the dotted numeric form of an OID, not a registered name.
  const ObjectPointer oid(OBJ_txt2obj(kRoleExtensionOid, 1));
  const OctetsPointer octets(ASN1_OCTET_STRING_new());
  Require(oid != nullptr && octets != nullptr &&
              ASN1_OCTET_STRING_set(octets.get(), value.data(),
                                    static_cast<int>(value.size())) == 1,
          "role extension not built");
  AddExtension(certificate, ExtensionPointer(X509_EXTENSION_create_by_OBJ(
                                nullptr, oid.get(), 0, octets.get())));
}

// An unsigned certificate of subjectKey for commonName, valid from a day
// ago for a year.
CertificatePointer NewCertificate(EVP_PKEY* subjectKey,
                                  const std::string& commonName) {
  // Counts up across all certificates of the process, so two from the same CA do not share an
  // issuer and serial number.
  static long serial = 1;
  CertificatePointer certificate(X509_new());
  Require(certificate != nullptr, "no certificate");
  X509* x = certificate.get();
  X509_NAME* name = X509_get_subject_name(x);
  // Version fields count from zero, so 2 means X.509 v3, the version that allows extensions.
  // X509_set_pubkey takes its own reference to the key, so the caller keeps its ownership.
  Require(X509_set_version(x, 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(x), serial++) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x), -kOneDaySeconds) &&
              X509_gmtime_adj(X509_getm_notAfter(x), 365 * kOneDaySeconds) &&
              X509_NAME_add_entry_by_txt(
                  name, "CN", MBSTRING_UTF8,
                  reinterpret_cast<const unsigned char*>(commonName.c_str()),
                  -1, -1, 0) == 1 &&
              X509_set_pubkey(x, subjectKey) == 1,
          "certificate fields not set");
  return certificate;
}

// Must be the last change to a certificate: the signature covers the issuer name and the
// extensions, so anything altered later would make it invalid. The issuer is copied from the
// signer's subject, which is how a verifier finds the CA in the chain.
void Sign(X509* certificate, const X509* signer, EVP_PKEY* signerKey) {
  Require(
      X509_set_issuer_name(certificate, X509_get_subject_name(signer)) == 1 &&
          X509_sign(certificate, signerKey, EVP_sha256()) > 0,
      "certificate not signed");
}

std::string TextOf(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // Copies the bytes, because data points into memory that the BIO owns and frees.
  return std::string(data, static_cast<size_t>(size));
}

BioPointer NewMemoryBio() {
  BioPointer bio(BIO_new(BIO_s_mem()));
  Require(bio != nullptr, "no BIO");
  return bio;
}

}  // namespace

Der Utf8StringDer(const std::string& text) {
  std::unique_ptr<ASN1_UTF8STRING, Freer<ASN1_UTF8STRING, ASN1_UTF8STRING_free>>
      string(ASN1_UTF8STRING_new());
  Require(
      string != nullptr && ASN1_STRING_set(string.get(), text.data(),
                                           static_cast<int>(text.size())) == 1,
      "no UTF8String");
  // The first call, without a buffer, only measures. For "abc" it returns 5: tag 0C, length 03 and
  // the three letters.
  const int size = i2d_ASN1_UTF8STRING(string.get(), nullptr);
  Der der(static_cast<size_t>(size));
  // The encoder moves this pointer past what it wrote, so it has to be a separate variable from
  // the vector's own data.
  unsigned char* out = der.data();
  Require(i2d_ASN1_UTF8STRING(string.get(), &out) == size,
          "UTF8String not encoded");
  return der;
}

Identity MakeCa(const std::string& commonName) {
  Identity ca{NewKey(), nullptr};
  ca.certificate = NewCertificate(ca.key.get(), commonName);
  X509* x = ca.certificate.get();
  AddExtension(
      x, ExtensionPointer(X509V3_EXT_conf_nid(
             nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE")));
  AddExtension(
      x, ExtensionPointer(X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage,
                                              "critical,keyCertSign,cRLSign")));
  // The CA is its own signer, so its subject and issuer are the same name.
  Sign(x, x, ca.key.get());
  return ca;
}

Identity MakeCertificate(const Identity& signer, const std::string& commonName,
                         const std::vector<Der>& roleValues) {
  return MakeCertificateOfKey(NewKey(), signer, commonName, roleValues);
}

Identity MakeCertificateOfKey(KeyPointer key, const Identity& signer,
                              const std::string& commonName,
                              const std::vector<Der>& roleValues) {
  // Catches a key generation that failed in the caller's argument, before the null key reaches
  // OpenSSL.
  Require(key != nullptr, "no key");
  Identity identity{std::move(key), nullptr};
  identity.certificate = NewCertificate(identity.key.get(), commonName);
  // One extension per value, so two values give two extensions with the same OID.
  for (const Der& value : roleValues) {
    AddRoleExtension(identity.certificate.get(), value);
  }
  Sign(identity.certificate.get(), signer.certificate.get(), signer.key.get());
  return identity;
}

std::string CertificatePem(const X509* certificate) {
  const BioPointer bio = NewMemoryBio();
  Require(PEM_write_bio_X509(bio.get(), certificate) == 1,
          "certificate not written");
  return TextOf(bio.get());
}

std::string KeyPem(EVP_PKEY* key, const char* password) {
  const BioPointer bio = NewMemoryBio();
  const auto* secret = reinterpret_cast<const unsigned char*>(password);
  // Without a password the cipher is null and the key is written in clear. With one, passing it
  // here with its length keeps OpenSSL from prompting on the terminal.
  Require(PEM_write_bio_PrivateKey(
              bio.get(), key, password ? EVP_aes_256_cbc() : nullptr, secret,
              password ? static_cast<int>(std::strlen(password)) : 0, nullptr,
              nullptr) == 1,
          "key not written");
  return TextOf(bio.get());
}

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tls_test_XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real path only after this
  // call.
  Require(mkdtemp(pattern.data()) != nullptr, "no temporary directory");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // The overload with an error code does not throw on a file system error, which a destructor must
  // not let escape.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TemporaryDirectory::Write(const std::string& name,
                                      const std::string& text) const {
  const std::string path = PathOf(name);
  std::ofstream file(path, std::ios::binary);
  file << text;
  Require(file.good(), "file not written");
  return path;
}

std::unique_ptr<TlsContext> ServerContext(const Identity& server,
                                          const Identity* clientCa) {
  // Deleted with its files when this function returns, so the paths in files must not be used
  // after that.
  const TemporaryDirectory directory;
  const TlsFiles files{
      directory.Write("server.pem", CertificatePem(server.certificate.get())),
      directory.Write("server.key", KeyPem(server.key.get())),
      clientCa ? directory.Write("client_ca.pem",
                                 CertificatePem(clientCa->certificate.get()))
               : ""};
  std::string error;
  std::unique_ptr<TlsContext> context = TlsContext::Load(files, &error);
  // Passes on the loader's own error text as the exception's message.
  Require(context != nullptr, error.c_str());
  return context;
}

}  // namespace modbus_server::tcp::testing
