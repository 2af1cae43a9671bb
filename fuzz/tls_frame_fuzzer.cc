// libFuzzer target for the server's path over TLS: per input, an OpenSSL
// client on memory, whose certificate names a role or none, goes through
// the real handshake with the server's TlsStream in this thread, then
// sends its plaintext in TLS records of the input's sizes; the server
// serves it as `mbhost serve` does, through ServeStream and a
// ClientSession with the permissions that the rules give the certificate's
// role, over the stand-in module. Every reply that the client decrypts is
// held against the reply model, which works the permissions out on its own:
// a request beyond them must get "illegal function" and never reach the
// module. Any crash, sanitizer report or failed check aborts.
//
// Input:
//   byte 0    byte % 8 % 5 picks the client's certificate: role "operator"
//             (granted read,write), "viewer" (read), none, "guest" (not
//             granted) or a malformed role. Bit 3: TLS 1.2 rather than
//             1.3; bit 4: the client ends with TLS's closing alert; bit 6:
//             the server grants no roles, so every client may read and
//             write; bit 7: the server is read-only.
//   byte 1    k = 1 + byte % 4 record sizes follow
//   k bytes   the sizes of the client's TLS records, 1 + byte each, in turn
//   1 byte    the most bytes that the server gets per read; 0: no limit
//   the rest  the client's plaintext
// Missing header bytes read as zero.

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fake_module.h"
#include "fuzz_support.h"
#include "host/tcp/client_session.h"
#include "host/tcp/frame_buffer.h"
#include "host/tcp/mbap_framing.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/serve_log.h"
#include "host/tcp/stream_serving.h"
#include "host/tcp/tls_stream.h"
#include "reference_framing.h"
#include "reply_model.h"
#include "tests/unit/tcp/test_certificates.h"
#include "tests/unit/tcp/tls_loopback.h"

namespace {

namespace fuzz = modbus_server::fuzz;
namespace tcp = modbus_server::tcp;
namespace testing = modbus_server::tcp::testing;
using fuzz::Check;

// A client's certificate, and the role that the server must find in it.
struct ClientKind {
  testing::Der roleValue;  // empty: no role extension
  tcp::CertificateRole::Kind kind;
  std::string role;
  tcp::Permissions granted;  // when the server grants roles
};

const std::vector<ClientKind>& ClientKinds() {
  using Kind = tcp::CertificateRole::Kind;
  static const std::vector<ClientKind> kinds = {
      {testing::Utf8StringDer("operator"), Kind::kRole, "operator",
       tcp::kReadWrite},
      {testing::Utf8StringDer("viewer"), Kind::kRole, "viewer", tcp::kReadOnly},
      {{}, Kind::kNone, "", tcp::kNoPermissions},
      {testing::Utf8StringDer("guest"), Kind::kRole, "guest",
       tcp::kNoPermissions},
      {{0x13, 8, 'o', 'p', 'e', 'r', 'a', 't', 'o', 'r'},
       Kind::kMalformed,
       "",
       tcp::kNoPermissions},
  };
  return kinds;
}

// The certificates and contexts, made once: a handshake per input is cost
// enough.
struct Pki {
  testing::Identity ca = testing::MakeCa("fuzz CA");
  testing::Identity server = testing::MakeCertificate(ca, "localhost");
  std::unique_ptr<tcp::TlsContext> context =
      testing::ServerContext(server, &ca);
  std::vector<testing::ClientContext> clients;

  Pki() {
    for (const ClientKind& kind : ClientKinds()) {
      std::vector<testing::Der> values;
      if (!kind.roleValue.empty()) values.push_back(kind.roleValue);
      const testing::Identity client =
          testing::MakeCertificate(ca, "client", values);
      clients.push_back(testing::MakeClientContext(ca, &client));
    }
  }
  static const Pki& Get() {
    static const Pki pki;
    return pki;
  }
};

struct Choice {
  size_t client;
  bool rolesGranted;
  bool readOnly;
  testing::ClientScript script;
};

Choice ChoiceOf(fuzz::Input& in) {
  const uint8_t byte = in.Byte();
  Choice choice{
      size_t(byte % 8 % 5), (byte & 0x40) == 0, (byte & 0x80) != 0, {}};
  choice.script.version = byte & 0x08 ? TLS1_2_VERSION : TLS1_3_VERSION;
  choice.script.closeNotify = (byte & 0x10) != 0;
  choice.script.recordSizes.resize(1 + in.Byte() % 4);
  for (size_t& size : choice.script.recordSizes) size = 1 + size_t{in.Byte()};
  choice.script.mostBytesPerReceive = in.Byte();
  const std::span<const uint8_t> plaintext = in.Rest();
  choice.script.plaintext.assign(plaintext.begin(), plaintext.end());
  return choice;
}

// What the connection may do, by the model: the role's grant when the
// server grants roles, without writing when it is read-only.
tcp::Permissions ModelPermissions(const Choice& choice) {
  tcp::Permissions granted = choice.rolesGranted
                                 ? ClientKinds()[choice.client].granted
                                 : tcp::kReadWrite;
  if (choice.readOnly) granted.write = false;
  return granted;
}

// Pairs the requests that the server serves, in the order that the
// plaintext holds them, with the replies that the client decrypts.
class ReplyChecker {
 public:
  ReplyChecker(const std::vector<uint8_t>& plaintext,
               const testing::TlsLoopback& client, fuzz::ReplyModel& model)
      : plaintext_(plaintext),
        framing_(fuzz::ReferenceFraming(plaintext)),
        client_(client),
        model_(model) {}

  // Each request as it arrives: the one before has had its reply.
  void OnRequest() {
    CheckLastReply();
    Check(served_ < framing_.frames.size(), "a request the stream lacks");
    frameAt_ += lastFrame_.size();
    lastFrame_ =
        std::span(plaintext_).subspan(frameAt_, framing_.frames[served_++]);
    model_.Before(tcp::ParseMbapHeader(lastFrame_), lastFrame_);
  }

  // After the connection: the last reply, and why the connection ended.
  void CheckEnd(const std::string& reason) {
    CheckLastReply();
    Check(replyAt_ == client_.Decrypted().size(), "bytes after the replies");
    const bool closedByServer =
        served_ > 0 && (lastFrame_[tcp::kMbapHeaderBytes] & 0x80) != 0;
    if (closedByServer) {
      Check(reason == "connection closed by the server", "closed at a code");
      return;
    }
    Check(served_ == framing_.frames.size(), "a request left unserved");
    Check(framing_.notModbus ? reason.ends_with("is not Modbus; closing")
                             : reason == "connection closed",
          "the connection ended for the wrong reason");
  }

 private:
  void CheckLastReply() {
    if (lastFrame_.empty()) return;
    const std::vector<uint8_t>& replies = client_.Decrypted();
    int size = 0;
    if (replies.size() - replyAt_ >= size_t{tcp::kMbapHeaderBytes}) {
      const uint8_t* reply = replies.data() + replyAt_;
      size = 6 + (reply[4] << 8 | reply[5]);
      Check(replies.size() - replyAt_ >= size_t(size), "a reply cut short");
    }
    model_.CheckReply(tcp::ParseMbapHeader(lastFrame_), lastFrame_,
                      replies.data() + replyAt_, size);
    replyAt_ += size_t(size);
  }

  const std::vector<uint8_t>& plaintext_;
  const fuzz::Framing framing_;
  const testing::TlsLoopback& client_;
  fuzz::ReplyModel& model_;
  size_t served_ = 0;
  size_t frameAt_ = 0;
  std::span<const uint8_t> lastFrame_;
  size_t replyAt_ = 0;
};

tcp::ServeRules RulesOf(const Choice& choice) {
  tcp::ServeRules rules{fuzz::FuzzIdentity(), choice.readOnly, {}};
  if (choice.rolesGranted) {
    rules.roles = {{"operator", tcp::kReadWrite}, {"viewer", tcp::kReadOnly}};
  }
  return rules;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Choice choice = ChoiceOf(in);
  const Pki& pki = Pki::Get();
  testing::TlsLoopback client(pki.clients[choice.client].get(), choice.script);
  tcp::TlsStream server(*pki.context, client);
  std::string error;
  Check(server.Handshake(&error) == tcp::TlsStream::HandshakeStatus::kDone,
        "the handshake failed");
  const tcp::CertificateRole role = server.PeerRole();
  const ClientKind& kind = ClientKinds()[choice.client];
  Check(role.kind == kind.kind && role.name == kind.role,
        "the certificate's role read wrong");

  fuzz::FakeModule module({0});
  uint32_t now = 0;
  tcp::ModuleGateway gateway(module.exports(), [&now] { return now++; });
  tcp::ServeLog log(nullptr);
  const tcp::ServeRules rules = RulesOf(choice);
  tcp::ClientSession session(gateway, rules, log, "fuzz",
                             rules.PermissionsOf(role.Name()));
  const tcp::Permissions allowed = ModelPermissions(choice);
  fuzz::ReplyModel model(module, allowed);
  ReplyChecker checker(choice.script.plaintext, client, model);
  tcp::MbapFraming framing(nullptr);
  const std::string reason =
      tcp::ServeStream(server, framing, session, [&checker] {
        checker.OnRequest();
      }).reason;
  checker.CheckEnd(reason);
  Check(allowed.write || module.Writes() == 0,
        "a write landed for a connection that may not write");
  return 0;
}
