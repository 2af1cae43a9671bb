// Loading the server's TLS files: what loads, and for what does not, an
// error that names the option and the file, and nothing of a key.

#include "host/tcp/tls_context.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_certificates.h"

namespace modbus_server::tcp::testing {
namespace {

// The base64 lines of a PEM text: what of a key must never show.
std::vector<std::string> Base64Lines(const std::string& pem) {
  std::vector<std::string> lines;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.find("-----") == std::string::npos &&
        line.find(':') == std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

class TlsContextTest : public ::testing::Test {
 protected:
  TlsContextTest()
      : ca_(MakeCa("Modbus test CA")),
        server_(MakeCertificate(ca_, "localhost")),
        other_(MakeCertificate(ca_, "another server")),
        keyPem_(KeyPem(server_.key.get())),
        otherKeyPem_(KeyPem(other_.key.get())),
        edwardsKey_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")),
        edwardsKeyPem_(KeyPem(edwardsKey_.get())),
        encryptedKeyPem_(KeyPem(server_.key.get(), "secret password")),
        certificate_(directory_.Write(
            "server.pem", CertificatePem(server_.certificate.get()))),
        key_(directory_.Write("server.key", keyPem_)),
        otherKey_(directory_.Write("other.key", otherKeyPem_)),
        edwardsKeyFile_(directory_.Write("ed25519.key", edwardsKeyPem_)),
        encryptedKey_(directory_.Write("encrypted.key", encryptedKeyPem_)),
        clientCa_(
            directory_.Write("ca.pem", CertificatePem(ca_.certificate.get()))),
        empty_(directory_.Write("empty.pem", "")),
        missing_(directory_.PathOf("missing.pem")) {}

  // Every line of every key here: none may show in an error.
  void ExpectNoKeyIn(const std::string& error) const {
    for (const std::string* pem :
         {&keyPem_, &otherKeyPem_, &encryptedKeyPem_}) {
      for (const std::string& line : Base64Lines(*pem)) {
        EXPECT_EQ(error.find(line), std::string::npos) << error;
      }
    }
    EXPECT_EQ(error.find("PRIVATE KEY"), std::string::npos) << error;
  }

  const TemporaryDirectory directory_;
  const Identity ca_, server_, other_;
  const std::string keyPem_, otherKeyPem_;
  const KeyPointer edwardsKey_;
  const std::string edwardsKeyPem_, encryptedKeyPem_;
  const std::string certificate_, key_, otherKey_, edwardsKeyFile_,
      encryptedKey_, clientCa_, empty_, missing_;
};

TEST_F(TlsContextTest, LoadsCertificateKeyAndClientCa) {
  std::string error;
  const auto plain = TlsContext::Load({certificate_, key_, ""}, &error);
  ASSERT_NE(plain, nullptr) << error;
  EXPECT_FALSE(plain->AuthenticatesClients());
  const auto mutual = TlsContext::Load({certificate_, key_, clientCa_}, &error);
  ASSERT_NE(mutual, nullptr) << error;
  EXPECT_TRUE(mutual->AuthenticatesClients());
}

TEST_F(TlsContextTest, ErrorNamesTheOptionAndTheFileAndNoKey) {
  const struct {
    const char* name;
    TlsFiles files;
    std::string blamed;     // the option and the file that the error names
    std::string says = "";  // what it says after them
  } cases[] = {
      {"no certificate file", {missing_, key_, ""}, "--tls-cert " + missing_},
      {"a key as the certificate", {key_, key_, ""}, "--tls-cert " + key_},
      {"an empty certificate file", {empty_, key_, ""}, "--tls-cert " + empty_},
      {"no key file", {certificate_, missing_, ""}, "--tls-key " + missing_},
      {"a certificate as the key",
       {certificate_, certificate_, ""},
       "--tls-key " + certificate_},
      {"another certificate's key",
       {certificate_, otherKey_, ""},
       "--tls-key " + otherKey_},
      {"a key of another kind",
       {certificate_, edwardsKeyFile_, ""},
       "--tls-key " + edwardsKeyFile_,
       "not the key of --tls-cert " + certificate_},
      {"an encrypted key",
       {certificate_, encryptedKey_, ""},
       "--tls-key " + encryptedKey_},
      {"no client CA file",
       {certificate_, key_, missing_},
       "--tls-client-ca " + missing_},
      {"an empty client CA file",
       {certificate_, key_, empty_},
       "--tls-client-ca " + empty_},
      {"a key as the client CA",
       {certificate_, key_, key_},
       "--tls-client-ca " + key_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(TlsContext::Load(c.files, &error), nullptr);
    EXPECT_EQ(error.rfind(c.blamed + ": ", 0), 0u) << error;
    EXPECT_GT(error.size(), c.blamed.size() + 2) << "no reason given";
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    ExpectNoKeyIn(error);
  }
}

}  // namespace
}  // namespace modbus_server::tcp::testing
