// Loading the server's TLS files: what loads, and for what does not, an
// error that names the option and the file, and nothing of a key; and the
// key-exchange groups that a context so loaded agrees to.

#include "host/tcp/tls_context.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_certificates.h"
#include "tls_loopback.h"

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

using SslPointer = std::unique_ptr<SSL, Freer<SSL, SSL_free>>;

// What a client offers: only groups, at version, and for TLS 1.2 only
// tls12Ciphers when given.
struct Offer {
  const char* groups;
  int version;
  const char* tls12Ciphers = nullptr;
};

// Whether a client of clientContext that makes offer completes a handshake
// with server, the two joined on memory.
bool HandshakeWith(const TlsContext& server, SSL_CTX* clientContext,
                   const Offer& offer) {
  const SslPointer client(SSL_new(clientContext));
  const SslPointer serverEnd(SSL_new(server.context()));
  BIO* clientBio = nullptr;
  BIO* serverBio = nullptr;
  if (client == nullptr || serverEnd == nullptr ||
      BIO_new_bio_pair(&clientBio, 0, &serverBio, 0) != 1) {
    throw std::bad_alloc();
  }
  SSL_set_bio(client.get(), clientBio, clientBio);
  SSL_set_bio(serverEnd.get(), serverBio, serverBio);
  if (SSL_set1_groups_list(client.get(), offer.groups) != 1 ||
      SSL_set_min_proto_version(client.get(), offer.version) != 1 ||
      SSL_set_max_proto_version(client.get(), offer.version) != 1 ||
      (offer.tls12Ciphers != nullptr &&
       SSL_set_cipher_list(client.get(), offer.tls12Ciphers) != 1)) {
    throw std::invalid_argument(std::string("no such offer: ") +
                                offer.groups);
  }
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(serverEnd.get());
  // Each turn moves the handshake on by a flight; none takes more than a
  // few.
  for (int turn = 0; turn < 8; ++turn) {
    const int clientResult = SSL_do_handshake(client.get());
    const int serverResult = SSL_do_handshake(serverEnd.get());
    if (clientResult == 1 && serverResult == 1) break;
    if ((clientResult != 1 && SSL_get_error(client.get(), clientResult) !=
                                  SSL_ERROR_WANT_READ) ||
        (serverResult != 1 && SSL_get_error(serverEnd.get(), serverResult) !=
                                  SSL_ERROR_WANT_READ)) {
      break;
    }
  }
  ERR_clear_error();
  return SSL_is_init_finished(client.get()) &&
         SSL_is_init_finished(serverEnd.get());
}

TEST_F(TlsContextTest, AgreesOnlyToCheapKeyExchange) {
  // An RSA certificate: under TLS 1.2 an EC one would also need the
  // client to offer its curve, and it would rule out finite-field DHE
  // before the server's own choice does.
  const Identity rsaServer =
      MakeCertificateOfKey(KeyPointer(EVP_RSA_gen(2048)), ca_, "localhost");
  const TlsFiles files{
      directory_.Write("rsa.pem", CertificatePem(rsaServer.certificate.get())),
      directory_.Write("rsa.key", KeyPem(rsaServer.key.get())), ""};
  std::string error;
  const auto server = TlsContext::Load(files, &error);
  ASSERT_NE(server, nullptr) << error;
  const ClientContext client = MakeClientContext(ca_, nullptr);
  const struct {
    Offer offer;
    bool agreed;
  } cases[] = {
      {{"X25519", TLS1_3_VERSION}, true},
      {{"P-256", TLS1_3_VERSION}, true},
      {{"P-384", TLS1_3_VERSION}, true},
      {{"X25519", TLS1_2_VERSION}, true},
      {{"P-256", TLS1_2_VERSION}, true},
      {{"P-384", TLS1_2_VERSION}, true},
      // A client that offers a costly group besides gets a cheap one.
      {{"ffdhe8192:P-256", TLS1_3_VERSION}, true},
      {{"ffdhe8192", TLS1_3_VERSION}, false},
      {{"ffdhe2048", TLS1_3_VERSION}, false},
      {{"ffdhe2048:ffdhe3072:ffdhe4096:ffdhe6144:ffdhe8192", TLS1_3_VERSION},
       false},
      {{"P-521", TLS1_3_VERSION}, false},
      {{"X448", TLS1_3_VERSION}, false},
      {{"P-521", TLS1_2_VERSION}, false},
      {{"X448", TLS1_2_VERSION}, false},
      // TLS 1.2 with only a finite-field DHE suite.
      {{"P-256", TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        std::string(c.offer.groups) +
        (c.offer.version == TLS1_2_VERSION ? " TLS 1.2 " : " TLS 1.3 ") +
        (c.offer.tls12Ciphers ? c.offer.tls12Ciphers : ""));
    EXPECT_EQ(HandshakeWith(*server, client.get(), c.offer), c.agreed);
  }
}

}  // namespace
}  // namespace modbus_server::tcp::testing
