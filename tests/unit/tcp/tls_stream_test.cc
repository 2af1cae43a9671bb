// The server's TLS end against an OpenSSL client on memory, under TLS 1.2
// and 1.3: who gets through the handshake, with which role; frames that
// come in records of any size; clients that stop early; and what each
// role may do once it is in.

#include "host/tcp/tls_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/tcp/frame_buffer.h"
#include "host/tcp/mbap_framing.h"
#include "host/tcp/stream_serving.h"
#include "tcp_test_support.h"
#include "test_certificates.h"
#include "tls_loopback.h"

namespace modbus_server::tcp::testing {
namespace {

// The certificates of every test here, made once.
struct Pki {
  // The CAs come before the certificates they sign, as members are initialized in the order of
  // their declaration.
  Identity ca = MakeCa("Modbus test CA");
  Identity otherCa = MakeCa("Another CA");
  Identity server = MakeCertificate(ca, "localhost");
  Identity operatorClient =
      MakeCertificate(ca, "operator", {Utf8StringDer("operator")});
  Identity viewer = MakeCertificate(ca, "viewer", {Utf8StringDer("viewer")});
  Identity logger = MakeCertificate(ca, "logger", {Utf8StringDer("logger")});
  Identity guest = MakeCertificate(ca, "guest", {Utf8StringDer("guest")});
  Identity noRole = MakeCertificate(ca, "no role");
  // Tag 0x13 is a PrintableString where the other certificates carry a UTF8String. The text spells
  // a role that exists, so a reader that skipped the tag would grant the operator's rights.
  Identity malformed = MakeCertificate(
      ca, "malformed", {{0x13, 8, 'o', 'p', 'e', 'r', 'a', 't', 'o', 'r'}});
  // Claims the same role as operatorClient, so that the issuer is what sets the two apart when the
  // server refuses this one.
  Identity stranger =
      MakeCertificate(otherCa, "stranger", {Utf8StringDer("operator")});
  std::unique_ptr<TlsContext> context = ServerContext(server, &ca);

  static const Pki& Get() {
    // Built on the first call and shared from then on, so the keys and certificates are generated
    // once for the whole run.
    static const Pki pki;
    return pki;
  }
};

// The client, on its own context, and the server's end over it.
struct Connection {
  Connection(const Identity* client, ClientScript script)
      : context(MakeClientContext(Pki::Get().ca, client)),
        loopback(context.get(), std::move(script)),
        server(*Pki::Get().context, loopback) {}

  bool Handshake(std::string* error) {
    return server.Handshake(error) == TlsStream::HandshakeStatus::kDone;
  }

  // The order matters: loopback is built on context, and server on loopback. Destruction runs the
  // other way round, so neither loses what it refers to while it still exists.
  ClientContext context;
  TlsLoopback loopback;
  TlsStream server;
};

// The next whole frame on stream, taken as the request loop takes it:
// kBytes with *frame, or how the stream ended.
StreamStatus NextFrame(ByteStream& stream, FrameBuffer& buffer,
                       std::span<const uint8_t>* frame) {
  for (;;) {
    MbapHeader header;
    // The buffer is asked before the stream, because one Receive can bring several frames. Reading
    // first could meet the end of the stream and return kClosed with whole frames still in the
    // buffer.
    if (buffer.Take(&header, frame) == FrameBuffer::Result::kFrame) {
      return StreamStatus::kBytes;
    }
    size_t received = 0;
    const StreamStatus status = stream.Receive(buffer.Room(), &received);
    // Part of a frame may still be in the buffer here; it is dropped, and the caller just sees how
    // the stream ended.
    if (status != StreamStatus::kBytes) return status;
    buffer.Received(static_cast<int>(received));
  }
}

// The parameter is the TLS version. Script pins the client to it as both lowest and highest, so a
// handshake that completes has used that version.
class TlsStreamTest : public ::testing::TestWithParam<int> {
 protected:
  ClientScript Script(Bytes plaintext = {}) const {
    ClientScript script;
    script.plaintext = std::move(plaintext);
    script.version = GetParam();
    return script;
  }
};

TEST_P(TlsStreamTest, HandshakeGivesTheRoleOfTheClientsCertificate) {
  const Pki& pki = Pki::Get();
  const struct {
    const Identity* client;
    CertificateRole::Kind kind;
    std::string name;
  } cases[] = {
      {&pki.operatorClient, CertificateRole::Kind::kRole, "operator"},
      {&pki.viewer, CertificateRole::Kind::kRole, "viewer"},
      {&pki.noRole, CertificateRole::Kind::kNone, ""},
      {&pki.malformed, CertificateRole::Kind::kMalformed, ""},
  };
  const std::string version =
      GetParam() == TLS1_2_VERSION ? "TLSv1.2 " : "TLSv1.3 ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(c.client, Script());
    std::string error;
    ASSERT_TRUE(connection.Handshake(&error)) << error;
    EXPECT_EQ(connection.loopback.ClientFailure(), "");
    const CertificateRole role = connection.server.PeerRole();
    EXPECT_EQ(role.kind, c.kind);
    EXPECT_EQ(role.name, c.name);
    // rfind from position 0 can match at the very start alone, so this checks that the summary
    // begins with the version.
    EXPECT_EQ(connection.server.Summary().rfind(version, 0), 0u)
        << connection.server.Summary();
  }
}

TEST_P(TlsStreamTest, HandshakeRefusesClientsWithoutACertificateOfTheCa) {
  const struct {
    const char* name;
    const Identity* client;
    std::string reason;
  } cases[] = {
      {"another CA's", &Pki::Get().stranger,
       "certificate verify failed (unable to get local issuer certificate)"},
      {"none", nullptr, "peer did not return a certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Under TLS 1.3 the client is done before the server has judged its certificate, so the
    // loopback queues the bytes 1, 2, 3 right behind its last handshake message. The refusal has
    // to hold, with its reason, while that data waits. Under TLS 1.2 the client still waits for
    // the server's last message and sends none of it.
    Connection connection(c.client, Script({1, 2, 3}));
    std::string error;
    EXPECT_FALSE(connection.Handshake(&error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST_P(TlsStreamTest, ClientStoppingMidHandshakeFailsIt) {
  // Every cut until the client's last handshake byte fails the handshake;
  // the first cut after it lets it through.
  for (size_t cut = 0;; cut += 29) {
    SCOPED_TRACE(cut);
    ClientScript script = Script();
    script.cutAfterBytes = cut;
    Connection connection(&Pki::Get().operatorClient, std::move(script));
    std::string error;
    if (connection.Handshake(&error)) {
      // Shows that the cuts really bite. In steps of 29 the first value that passes is 522, so a
      // handshake that completed at 493 or less would fail the test.
      EXPECT_GT(cut, 500u);
      return;
    }
    // The message is the same wherever the cut falls, from cut 0, where not even the client's
    // first message arrives, to one just short of its last byte.
    EXPECT_EQ(error, "TLS handshake connection closed");
    // Ends the loop if no cut ever lets the handshake through: 10005 is the first step past the
    // limit.
    ASSERT_LT(cut, 10000u) << "a handshake that never ends";
  }
}

// Drops the borders between the frames, so the receiving side must find them again from the length
// fields.
Bytes Concatenated(const std::vector<Bytes>& frames) {
  Bytes stream;
  for (const Bytes& frame : frames) {
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

const std::vector<Bytes>& SomeFrames() {
  static const std::vector<Bytes> frames = [] {
    // A write of 120 registers with 240 data bytes: 246 bytes here and 253 with the 7 of the
    // header. The other frames have 12, 12 and 8, so the stream is 285 bytes long.
    Bytes writeMany = {16, 0, 0, 0, 120, 240};
    for (int i = 0; i < 240; ++i) writeMany.push_back(uint8_t(i));
    return std::vector<Bytes>{Frame(1, {3, 0, 0, 0, 1}), Frame(2, writeMany),
                              Frame(3, {6, 0, 1, 0, 2}), Frame(4, {17})};
  }();
  return frames;
}

TEST_P(TlsStreamTest, FramesArriveWholeInRecordsOfAnySize) {
  // Sizes of 1 spread the 7-byte header over seven records, and 6 splits it before its last byte.
  // 300 and 16384 exceed the stream's 285 bytes, so all four frames share one record. The limit
  // per read counts encrypted bytes, so with 1, 3 or 17 the server gets a record in pieces.
  const struct {
    std::vector<size_t> recordSizes;
    size_t mostBytesPerReceive;
  } cases[] = {
      {{1}, 0},     {{2, 3, 5}, 0}, {{6, 7}, 0}, {{300, 1}, 0},
      {{16384}, 0}, {{16384}, 1},   {{1}, 3},    {{11}, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "records of " << c.recordSizes[0] << ".., at most "
                 << c.mostBytesPerReceive << " a read");
    ClientScript script = Script(Concatenated(SomeFrames()));
    script.recordSizes = c.recordSizes;
    script.mostBytesPerReceive = c.mostBytesPerReceive;
    Connection connection(&Pki::Get().operatorClient, std::move(script));
    std::string error;
    ASSERT_TRUE(connection.Handshake(&error)) << error;
    FrameBuffer buffer;
    std::span<const uint8_t> frame;
    for (const Bytes& sent : SomeFrames()) {
      ASSERT_EQ(NextFrame(connection.server, buffer, &frame),
                StreamStatus::kBytes);
      EXPECT_EQ(Bytes(frame.begin(), frame.end()), sent);
    }
    // Nothing may be left over after the last frame, neither an extra frame nor an error.
    EXPECT_EQ(NextFrame(connection.server, buffer, &frame),
              StreamStatus::kClosed);
  }
}

TEST_P(TlsStreamTest, StreamEndsAsTheClientEndsIt) {
  // How many bytes a handshake takes from the client, give or take the
  // size of its signature.
  Connection probe(&Pki::Get().operatorClient, Script());
  std::string error;
  ASSERT_TRUE(probe.Handshake(&error)) << error;
  uint8_t room[64];
  size_t received = 0;
  // With an empty script the client has nothing to send after its handshake, so this gives kClosed
  // and Delivered() stands at the size of the handshake.
  ASSERT_EQ(probe.server.Receive(room, &received), StreamStatus::kClosed);

  const struct {
    const char* name;
    bool closeNotify;
    size_t cutInsideTheRecord;  // 0: no cut
  } cases[] = {
      {"closing alert", true, 0},
      {"no alert", false, 0},
      // The record holds 12 bytes of plaintext and at least 21 of framing.
      {"cut inside a record", false, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientScript script = Script(Frame(1, {3, 0, 0, 0, 1}));
    script.closeNotify = c.closeNotify;
    if (c.cutInsideTheRecord != 0) {
      // The record is at least 33 bytes long, and the cut aims 20 bytes into it. It still falls
      // inside if this handshake comes out up to 12 bytes shorter than the probe's, or up to 19
      // longer.
      script.cutAfterBytes = probe.loopback.Delivered() + c.cutInsideTheRecord;
    }
    Connection connection(&Pki::Get().operatorClient, std::move(script));
    ASSERT_TRUE(connection.Handshake(&error)) << error;
    FrameBuffer buffer;
    std::span<const uint8_t> frame;
    // A record that is cut short can't be authenticated, so none of its plaintext comes out and
    // the first NextFrame already finds the stream closed.
    if (c.cutInsideTheRecord == 0) {
      ASSERT_EQ(NextFrame(connection.server, buffer, &frame),
                StreamStatus::kBytes);
    }
    EXPECT_EQ(NextFrame(connection.server, buffer, &frame),
              StreamStatus::kClosed);
  }
}

// The reply frames in a decrypted stream, as their length fields cut it.
std::vector<Bytes> ReplyFrames(const std::vector<uint8_t>& stream) {
  std::vector<Bytes> frames;
  size_t at = 0;
  while (stream.size() - at >= 7) {
    // Bytes 4 and 5 hold the length, high byte first, counted from byte 6 on: a length of 6 makes
    // a frame of 12 bytes.
    const size_t size = 6 + (stream[at + 4] << 8 | stream[at + 5]);
    // Keeps at from passing the end, which the unsigned subtraction in the loop's condition relies
    // on.
    if (stream.size() - at < size) break;
    frames.emplace_back(stream.begin() + at, stream.begin() + at + size);
    at += size;
  }
  EXPECT_EQ(at, stream.size()) << "a reply cut short";
  return frames;
}

// Writing without reading, as the logger is granted. It covers functions 5, 6, 15 and 16, but not
// 22 and 23, which need both rights.
constexpr Permissions kWrite{.read = false, .write = true};

// A request, what it needs, and where a write shows when it lands: the
// read function and address of one word and the word it writes.
struct Request {
  Bytes pdu;
  Permissions needs;
  // Function 1 reads the word back as a coil, 3 as a holding register.
  uint8_t readBack = 0;  // 0: a request that writes nothing
  uint16_t address = 0;
  uint16_t written = 0;
};

const std::vector<Request>& EveryKindOfRequest() {
  // Each write has an address of its own, from 10 to 60, so a word found there can't come from
  // another request. Function 22 keeps the bits of its AND mask and takes the rest from its OR
  // mask: with masks 0 and 0x2222 the word becomes 0x2222 whatever it was.
  static const std::vector<Request> requests = {
      {{3, 0, 10, 0, 2}, kReadOnly},
      {{1, 0, 10, 0, 9}, kReadOnly},
      {{17}, kReadOnly},
      {{0x2B, 0x0E, 1, 0}, kReadOnly},
      {{6, 0, 10, 0x06, 0x06}, kWrite, 3, 10, 0x0606},
      {{16, 0, 20, 0, 1, 2, 0x16, 0x16}, kWrite, 3, 20, 0x1616},
      {{5, 0, 50, 0xFF, 0}, kWrite, 1, 50, 1},
      {{15, 0, 60, 0, 1, 1, 1}, kWrite, 1, 60, 1},
      {{22, 0, 30, 0, 0, 0x22, 0x22}, kReadWrite, 3, 30, 0x2222},
      {{23, 0, 40, 0, 1, 0, 40, 0, 1, 2, 0x23, 0x23},
       kReadWrite,
       3,
       40,
       0x2323},
  };
  return requests;
}

TEST_P(TlsStreamTest, EachRoleDoesWhatItIsGrantedAndNoMore) {
  const Pki& pki = Pki::Get();
  const struct {
    const char* name;
    const Identity* client;
    bool readOnly;
    bool roles;  // operator=read,write viewer=read logger=write
    Permissions granted;
  } cases[] = {
      {"operator", &pki.operatorClient, false, true, kReadWrite},
      {"operator, read-only server", &pki.operatorClient, true, true,
       kReadOnly},
      {"viewer", &pki.viewer, false, true, kReadOnly},
      {"logger", &pki.logger, false, true, kWrite},
      {"unlisted role", &pki.guest, false, true, kNoPermissions},
      {"no role", &pki.noRole, false, true, kNoPermissions},
      {"malformed role", &pki.malformed, false, true, kNoPermissions},
      {"no role, no roles", &pki.noRole, false, false, kReadWrite},
      {"malformed role, no roles", &pki.malformed, false, false, kReadWrite},
      {"malformed role, no roles, read-only server", &pki.malformed, true,
       false, kReadOnly},
  };
  // Units of this test's own, fresh for every case and version.
  uint8_t unit = GetParam() == TLS1_2_VERSION ? 100 : 120;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ten cases take units 101 to 110 under TLS 1.2 and 121 to 130 under TLS 1.3. The gateway
    // is shared, so a reused unit would still hold the words of an earlier case.
    ++unit;
    ServeRules rules;
    rules.readOnly = c.readOnly;
    // Otherwise rules.roles stays empty, and the cases expect the certificate's role not to
    // matter: even a malformed one gets read and write, or read alone on a read-only server.
    if (c.roles) {
      rules.roles = {
          {"operator", kReadWrite}, {"viewer", kReadOnly}, {"logger", kWrite}};
    }
    std::vector<Bytes> frames;
    for (const Request& request : EveryKindOfRequest()) {
      frames.push_back(Frame(unit, request.pdu));
    }
    Connection connection(c.client, Script(Concatenated(frames)));
    std::string error;
    ASSERT_TRUE(connection.Handshake(&error)) << error;
    // Worked out from the certificate and the rules, as opposed to c.granted, which is what the
    // replies are held against below.
    const Permissions allowed =
        rules.PermissionsOf(connection.server.PeerRole().Name());
    ModuleGateway& gateway = SharedServer::Get().gateway();
    // Words that the module holds, all 0, where the requests go.
    const uint16_t zeros[64] = {};
    // 64 words from address 0 take in the highest address used, 60. Starting from 0 lets a refused
    // write show as a word that is still 0.
    gateway.Write(unit, 1, 0, 64, zeros);
    gateway.Write(unit, 3, 0, 64, zeros);
    ServeLog log(nullptr);
    ClientSession session(gateway, rules, log, "test", allowed);
    MbapFraming framing(nullptr);
    // Returns when the client's script has run out. The loopback decrypts the replies within Send,
    // so Decrypted() is complete by then.
    EXPECT_EQ(ServeStream(connection.server, framing, session, [] {}).reason,
              "connection closed");

    // Every request answered, those beyond the grant with "illegal
    // function", on the same connection.
    const std::vector<Bytes> replies =
        ReplyFrames(connection.loopback.Decrypted());
    ASSERT_EQ(replies.size(), EveryKindOfRequest().size());
    for (size_t i = 0; i < replies.size(); ++i) {
      const Request& request = EveryKindOfRequest()[i];
      SCOPED_TRACE(::testing::Message() << "function " << int(request.pdu[0]));
      const bool refused = !c.granted.Cover(request.needs);
      // The function code follows the 7-byte header, and a refusal sets its top bit: for the
      // logger, function 22 comes back as 0x96, with exception code 1 in the next byte.
      EXPECT_EQ(replies[i][7], request.pdu[0] | (refused ? 0x80 : 0));
      if (refused) {
        EXPECT_EQ(replies[i][8], 1);
      }
      if (request.readBack == 0) continue;
      uint16_t word = 0;
      // Asks the gateway directly, past the session and its permissions, so the word can be
      // checked for roles that may not read.
      ASSERT_EQ(
          gateway.Read(unit, request.readBack, request.address, 1, {&word, 1}),
          ReadResult::kWords);
      EXPECT_EQ(word, refused ? 0 : request.written) << "the module's word";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsStreamTest,
                         ::testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == TLS1_2_VERSION ? "Tls12"
                                                               : "Tls13";
                         });

}  // namespace
}  // namespace modbus_server::tcp::testing
