// libFuzzer target for the Modbus TCP front end's request path: turns
// arbitrary bytes into a client's byte stream, delivered in pieces as a
// socket would deliver them, frames it with the FrameBuffer that
// FrameReader uses, and serves every frame through ClientSession and a
// ModuleGateway over a scripted stand-in module, as `mbhost serve` does.
// Any crash, sanitizer report, broken reply or framing that depends on how
// the stream was split aborts.
//
// Input:
//   byte 0         k = 1 + byte % 8 piece sizes follow; with bit 7 set the
//                  session is read-only
//   k bytes        the sizes of the reads, 1 + byte each, taken in turn
//   1 byte         m = 1 + byte % 8 script entries follow
//   m bytes        how the module answers its read calls, taken in turn:
//                  byte % 8 of 0 to 4 answers, 5 and 6 give the empty
//                  reply, 7 a reply of the wrong size
//   the rest       the stream
// Missing header bytes read as zero.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "host/records/record_access.h"
#include "host/tcp/client_session.h"
#include "host/tcp/compound_requests.h"
#include "host/tcp/frame_buffer.h"
#include "host/tcp/modbus_frame.h"
#include "host/tcp/modbus_request.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/serve_log.h"

namespace {

using modbus_server::ModuleExports;
namespace records = modbus_server::records;
namespace tcp = modbus_server::tcp;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "frame_fuzzer: check failed: %s\n", what);
  std::abort();
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::span<const uint8_t> Rest() const {
    return {data_ + pos_, size_ - (pos_ < size_ ? pos_ : size_)};
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The tables that function codes select, as the module maps them.
int TableOf(uint8_t functionCode) {
  switch (functionCode) {
    case 1:
    case 5:
    case 15: return 0;  // coils
    case 2: return 1;   // discrete inputs
    case 3:
    case 6:
    case 16: return 2;  // holding registers
    case 4: return 3;   // input registers
    default: return -1;
  }
}

// The stand-in module: a store of words per unit and table, a word nobody
// wrote being a function of where it is, and read replies as its script
// says. It checks that the gateway calls it as the module expects.
class FakeModule {
 public:
  explicit FakeModule(std::vector<uint8_t> script)
      : script_(std::move(script)) {}

  uint16_t WordAt(uint8_t unit, int table, uint32_t address) const {
    const auto found = written_.find(Key(unit, table, address));
    if (found != written_.end()) return found->second;
    const uint32_t mixed = address * 40503u + unit * 257u + uint32_t(table);
    // Bit tables hold 0 or 1, as the module stores coils.
    return table <= 1 ? uint16_t(mixed >> 7 & 1) : uint16_t(mixed >> 3);
  }

  ReplyRecord Filter(const RequestRecord& request) {
    ReplyRecord reply = records::FilterReply(false);
    const int table = TableOf(request.functionCode);
    Check(table >= 0, "the gateway passed a function code it does not serve");
    if (request.command == CommandWrite) {
      Check(request.count >= 1 && request.count <= MaxRequestWords &&
                uint64_t{request.address} + request.count <= 65536,
            "a write outside the address space");
      for (uint32_t i = 0; i < request.count; ++i) {
        written_[Key(request.unit, table, request.address + i)] =
            records::WordAt(request.words, i);
      }
      return reply;
    }
    Check(request.command == CommandRead, "neither read nor write");
    Check(request.count == tcp::kReadBlockWords &&
              request.address % tcp::kReadBlockWords == 0 &&
              request.address < 65536,
          "a read that is not one whole block");
    const uint8_t step = script_[next_++ % script_.size()] % 8;
    if (step == 5 || step == 6) return reply;
    const uint32_t words = step == 7 ? request.count - 1 : request.count;
    for (uint32_t i = 0; i < words; ++i) {
      records::SetWordAt(reply.data, i,
                         WordAt(request.unit, table, request.address + i));
    }
    reply.byteCount = uint16_t(2 * words);
    return reply;
  }

 private:
  static uint32_t Key(uint8_t unit, int table, uint32_t address) {
    return uint32_t(unit) << 18 | uint32_t(table) << 16 | address;
  }

  const std::vector<uint8_t> script_;
  size_t next_ = 0;
  std::map<uint32_t, uint16_t> written_;
};

FakeModule* fake = nullptr;
bool readOnly = false;

// Longer than a reply may carry, to check that the texts are cut.
const tcp::ServeRules& RulesFor(bool refuseWrites) {
  static const std::string kLong(300, 'x');
  static const tcp::ServeRules kRules[2] = {
      {{"MODBUS SERVER", "MODBUS_SERVER", kLong, "1.0.0"}, false, {}},
      {{"MODBUS SERVER", "MODBUS_SERVER", kLong, "1.0.0"}, true, {}}};
  return kRules[refuseWrites ? 1 : 0];
}

constexpr int kHoldingRegisterTable = 2;

ReplyRecord FakeOutputFilter(RequestRecord* request) {
  return fake->Filter(*request);
}

uint16_t WordOf(const uint8_t* bytes) {
  return uint16_t(bytes[0] << 8 | bytes[1]);
}

// FC 23: what a refused or answered request must look like, recomputed
// from the PDU; the write happens before the read, also when the read gets
// no words.
void CheckReadWrite(const tcp::MbapHeader& request, const uint8_t* pdu,
                    int pduBytes, const uint8_t* out, int size) {
  const int readAddress = pduBytes >= 10 ? WordOf(pdu + 1) : 0;
  const int readQuantity = pduBytes >= 10 ? WordOf(pdu + 3) : 0;
  const int writeAddress = pduBytes >= 10 ? WordOf(pdu + 5) : 0;
  const int writeQuantity = pduBytes >= 10 ? WordOf(pdu + 7) : 0;
  const bool shapeOk = pduBytes >= 10 && readQuantity >= 1 &&
                       readQuantity <= 125 && writeQuantity >= 1 &&
                       writeQuantity <= 121 && pdu[9] == 2 * writeQuantity &&
                       pduBytes == 10 + 2 * writeQuantity;
  const bool inSpace = readAddress + readQuantity <= 65536 &&
                       writeAddress + writeQuantity <= 65536;
  const bool exception = out[0] == (0x17 | 0x80);
  if (readOnly || !shapeOk || !inSpace) {
    const int expected = readOnly ? 1 : !shapeOk ? 3 : 2;
    Check(exception && out[1] == expected, "FC 23 not refused as it should");
    return;
  }
  for (int i = 0; i < writeQuantity; ++i) {
    Check(fake->WordAt(request.unit, kHoldingRegisterTable, writeAddress + i) ==
              WordOf(pdu + 10 + 2 * i),
          "FC 23 write");
  }
  if (exception) {
    Check(out[1] == 4 || out[1] == 0x0B, "FC 23 read refused as no read");
    return;
  }
  Check(out[1] == 2 * readQuantity &&
            size == tcp::kMbapHeaderBytes + 2 + 2 * readQuantity,
        "FC 23 reply byte count");
  for (int i = 0; i < readQuantity; ++i) {
    Check(
        WordOf(out + 2 + 2 * i) ==
            fake->WordAt(request.unit, kHoldingRegisterTable, readAddress + i),
        "FC 23 read after the write");
  }
}

// FC 22: before is the register's value before the request.
void CheckMaskWrite(const tcp::MbapHeader& request, const uint8_t* pdu,
                    int pduBytes, const uint8_t* out, int size,
                    uint16_t before) {
  const bool exception = out[0] == (0x16 | 0x80);
  if (readOnly || pduBytes != 7) {
    Check(exception && out[1] == (readOnly ? 1 : 3),
          "FC 22 not refused as it should");
    return;
  }
  const uint16_t now =
      fake->WordAt(request.unit, kHoldingRegisterTable, WordOf(pdu + 1));
  if (exception) {
    Check((out[1] == 4 || out[1] == 0x0B) && now == before,
          "FC 22 refused, yet written, or for no read");
    return;
  }
  const uint16_t andMask = WordOf(pdu + 3);
  const uint16_t orMask = WordOf(pdu + 5);
  Check(now == uint16_t((before & andMask) | (orMask & ~andMask)),
        "FC 22 value");
  Check(size == tcp::kMbapHeaderBytes + 7 && std::memcmp(out, pdu, 7) == 0,
        "FC 22 reply is not the request");
}

// FC 17 and 43: the device's own texts, as RulesFor gives them.
void CheckIdentification(const uint8_t* pdu, int pduBytes, const uint8_t* out,
                         int size) {
  const tcp::DeviceIdentity& identity = RulesFor(readOnly).identity;
  if (pdu[0] == 0x11) {
    if (pduBytes != 1) {
      Check(out[0] == 0x91 && out[1] == 3, "FC 17 with data not refused");
      return;
    }
    Check(out[1] == 14 && size == tcp::kMbapHeaderBytes + 16 &&
              std::memcmp(out + 2, identity.serverId.data(), 13) == 0 &&
              out[15] == 0xFF,
          "FC 17 reply");
    return;
  }
  const int code = pduBytes == 4 ? pdu[2] : 0;
  const bool exception = out[0] == 0xAB;
  if (pduBytes < 2 || pdu[1] != 0x0E) {
    Check(exception && out[1] == 1, "FC 43 of another MEI type served");
    return;
  }
  if (code < 1 || code > 4 || (code == 4 && pdu[3] > 2)) {
    Check(exception && out[1] == (code == 4 ? 2 : 3),
          "FC 43/14 not refused as it should");
    return;
  }
  const int first = pdu[3] > 2 ? 0 : pdu[3];
  const int count = code == 4 ? 1 : 3 - first;
  Check(!exception && out[1] == 0x0E && out[2] == code && out[3] == 0x81 &&
            out[4] == 0 && out[5] == 0 && out[6] == count,
        "FC 43/14 reply header");
  int at = 7;
  for (int id = first; id < first + count; ++id) {
    const std::string& text = id == 0   ? identity.vendorName
                              : id == 1 ? identity.productCode
                                        : identity.revision;
    const size_t length = std::min<size_t>(text.size(), 64);
    Check(out[at] == id && out[at + 1] == length &&
              std::memcmp(out + at + 2, text.data(), length) == 0,
          "FC 43/14 object");
    at += 2 + int(length);
  }
  Check(size == tcp::kMbapHeaderBytes + at, "FC 43/14 reply size");
}

// The register that an FC 22 frame changes, as it is now; 0 for a frame of
// another kind.
uint16_t MaskTarget(const tcp::MbapHeader& header,
                    std::span<const uint8_t> frame) {
  const uint8_t* pdu = frame.data() + tcp::kMbapHeaderBytes;
  if (pdu[0] != 0x16 || header.length - 1 != 7) return 0;
  return fake->WordAt(header.unit, kHoldingRegisterTable, WordOf(pdu + 1));
}

bool IsCompound(uint8_t functionCode) {
  return functionCode == 0x11 || functionCode == 0x16 || functionCode == 0x17 ||
         functionCode == 0x2B;
}

// Checks the reply of size bytes to the request frame, and that the module
// now holds what a write that was answered wrote.
void CheckReply(const tcp::MbapHeader& request, std::span<const uint8_t> frame,
                const uint8_t* reply, int size, uint16_t maskTargetBefore) {
  const uint8_t* pdu = frame.data() + tcp::kMbapHeaderBytes;
  const int pduBytes = request.length - 1;
  const uint8_t fc = pdu[0];
  if (size == 0) {
    Check(fc & 0x80, "a connection closed on a request");
    return;
  }
  Check(size >= tcp::kMbapHeaderBytes + 2 && size <= tcp::kMaxReplyBytes,
        "reply size out of bounds");
  Check(WordOf(reply) == request.transaction, "transaction id not echoed");
  Check(WordOf(reply + 2) == 0, "protocol id not 0");
  Check(WordOf(reply + 4) == size - 6, "length field disagrees with size");
  Check(reply[6] == request.unit, "unit not echoed");
  const uint8_t* out = reply + tcp::kMbapHeaderBytes;
  Check(out[0] == fc || out[0] == (fc | 0x80),
        "reply function code neither echo nor exception");
  if (IsCompound(fc)) {
    Check(out[0] == fc || size == tcp::kMbapHeaderBytes + 2,
          "exception reply size");
    if (fc == 0x17) CheckReadWrite(request, pdu, pduBytes, out, size);
    if (fc == 0x16) {
      CheckMaskWrite(request, pdu, pduBytes, out, size, maskTargetBefore);
    }
    if (fc == 0x11 || fc == 0x2B) CheckIdentification(pdu, pduBytes, out, size);
    return;
  }
  if (out[0] == (fc | 0x80)) {
    const uint8_t exception = out[1];
    Check(size == tcp::kMbapHeaderBytes + 2, "exception reply size");
    Check(exception == 1 || exception == 2 || exception == 3 ||
              exception == 4 || exception == 0x0B,
          "exception code outside 1, 2, 3, 4, 0x0B");
    const bool refused =
        !tcp::IsServedFunction(fc) || (readOnly && !tcp::IsReadFunction(fc));
    Check((exception == 1) == refused,
          "illegal function for a served code, or another for one not");
    Check((exception != 4 && exception != 0x0B) || tcp::IsReadFunction(fc),
          "a module failure on a request that does not read");
    return;
  }
  Check(out[0] == fc && tcp::IsServedFunction(fc),
        "reply function code neither echo nor exception");
  Check(pduBytes >= 5, "a short PDU answered");
  const uint16_t address = WordOf(pdu + 1);
  const int table = TableOf(fc);
  if (tcp::IsReadFunction(fc)) {
    const int quantity = WordOf(pdu + 3);
    const bool bits = tcp::IsBitFunction(fc);
    const int dataBytes = bits ? (quantity + 7) / 8 : 2 * quantity;
    Check(pduBytes == 5 && quantity >= 1 && quantity <= (bits ? 2000 : 125) &&
              address + quantity <= 65536,
          "a read answered that should be refused");
    Check(out[1] == dataBytes && size == tcp::kMbapHeaderBytes + 2 + dataBytes,
          "read reply byte count");
    for (int i = 0; i < quantity; ++i) {
      const uint16_t word = fake->WordAt(request.unit, table, address + i);
      if (bits) {
        Check((out[2 + i / 8] >> (i % 8) & 1) == (word != 0), "bit read");
      } else {
        Check(WordOf(out + 2 + 2 * i) == word, "register read");
      }
    }
    if (bits && quantity % 8 != 0) {
      Check(out[1 + dataBytes] >> (quantity % 8) == 0, "padding bits not 0");
    }
    return;
  }
  Check(size == tcp::kMbapHeaderBytes + 5 && std::memcmp(out, pdu, 5) == 0,
        "write reply is not the request's first five PDU bytes");
  Check(fc == 15 || fc == 16 || pduBytes == 5, "a long single write answered");
  switch (fc) {
    case 5:
      Check(fake->WordAt(request.unit, table, address) ==
                (WordOf(pdu + 3) == 0xFF00 ? 1 : 0),
            "single coil written");
      break;
    case 6:
      Check(fake->WordAt(request.unit, table, address) == WordOf(pdu + 3),
            "single register written");
      break;
    default: {
      const int quantity = WordOf(pdu + 3);
      const bool bits = fc == 15;
      Check(pduBytes == 6 + pdu[5] &&
                pdu[5] == (bits ? (quantity + 7) / 8 : 2 * quantity) &&
                address + quantity <= 65536,
            "a multiple write answered that should be refused");
      for (int i = 0; i < quantity; ++i) {
        const uint16_t expected = bits ? uint16_t(pdu[6 + i / 8] >> (i % 8) & 1)
                                       : WordOf(pdu + 6 + 2 * i);
        Check(fake->WordAt(request.unit, table, address + i) == expected,
              "multiple write");
      }
    }
  }
}

// How a stream was framed: the sizes of its frames in order, then either
// a header that is not Modbus or the end of the stream with bytes left.
struct Framing {
  std::vector<int> frames;
  bool notModbus = false;
  tcp::MbapHeader badHeader;
  bool operator==(const Framing& other) const {
    return frames == other.frames && notModbus == other.notModbus &&
           (!notModbus ||
            (badHeader.transaction == other.badHeader.transaction &&
             badHeader.protocol == other.badHeader.protocol &&
             badHeader.length == other.badHeader.length &&
             badHeader.unit == other.badHeader.unit));
  }
};

// The framing of the whole stream at once, as the MBAP header defines it.
Framing ReferenceFraming(std::span<const uint8_t> stream) {
  Framing framing;
  size_t at = 0;
  while (stream.size() - at >= size_t{tcp::kMbapHeaderBytes}) {
    const tcp::MbapHeader header = tcp::ParseMbapHeader(stream.subspan(at));
    if (!header.IsModbus()) {
      framing.notModbus = true;
      framing.badHeader = header;
      break;
    }
    if (stream.size() - at < size_t(header.FrameBytes())) break;
    framing.frames.push_back(header.FrameBytes());
    at += header.FrameBytes();
  }
  return framing;
}

// Frames the stream through a FrameBuffer, receiving pieceSize(i) bytes
// (or as many as there is room for) in read i, and hands every frame to
// serve while the buffer holds it.
template <typename PieceSize, typename Serve>
Framing FrameInPieces(std::span<const uint8_t> stream, PieceSize pieceSize,
                      Serve serve) {
  // On the heap, so that the sanitizer sees any access beyond it.
  auto buffer = std::make_unique<tcp::FrameBuffer>();
  Framing framing;
  size_t received = 0;
  size_t framed = 0;
  for (size_t read = 0;;) {
    tcp::MbapHeader header;
    std::span<const uint8_t> frame;
    const tcp::FrameBuffer::Result result = buffer->Take(&header, &frame);
    Check(buffer->Held() <= tcp::FrameBuffer::kCapacity, "buffer over bound");
    if (result == tcp::FrameBuffer::Result::kNotModbus) {
      Check(!header.IsModbus(), "a Modbus header refused");
      framing.notModbus = true;
      framing.badHeader = header;
      break;
    }
    if (result == tcp::FrameBuffer::Result::kFrame) {
      Check(header.IsModbus() && frame.size() == size_t(header.FrameBytes()) &&
                framed + frame.size() <= received &&
                std::memcmp(frame.data(), stream.data() + framed,
                            frame.size()) == 0,
            "a frame that is not the stream's next bytes");
      framing.frames.push_back(int(frame.size()));
      framed += frame.size();
      serve(header, frame);
      continue;
    }
    if (received == stream.size()) {
      Check(size_t(buffer->Held()) == received - framed,
            "bytes lost or made up at the end of the stream");
      break;
    }
    const std::span<uint8_t> room = buffer->Room();
    Check(!room.empty(), "no room while a frame is incomplete");
    size_t piece = pieceSize(read++);
    if (piece > room.size()) piece = room.size();
    if (piece > stream.size() - received) piece = stream.size() - received;
    std::memcpy(room.data(), stream.data() + received, piece);
    buffer->Received(int(piece));
    received += piece;
    Check(buffer->Held() <= tcp::FrameBuffer::kCapacity, "buffer over bound");
  }
  return framing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t layout = in.Byte();
  readOnly = (layout & 0x80) != 0;
  std::vector<size_t> pieces(1 + layout % 8);
  for (size_t& piece : pieces) piece = 1 + size_t{in.Byte()};
  std::vector<uint8_t> script(1 + in.Byte() % 8);
  for (uint8_t& step : script) step = in.Byte();
  const std::span<const uint8_t> stream = in.Rest();

  FakeModule module(std::move(script));
  fake = &module;
  ModuleExports exports{};
  exports.OutputFilter = FakeOutputFilter;
  uint32_t now = 0;
  tcp::ModuleGateway gateway(exports, [&now] { return now++; });
  tcp::ServeLog log(nullptr);
  const tcp::ServeRules& rules = RulesFor(readOnly);
  auto session = std::make_unique<tcp::ClientSession>(
      gateway, rules, log, "fuzz", rules.PermissionsOf(std::nullopt));
  // Exactly the room a reply may take, on the heap for the sanitizer.
  auto reply = std::make_unique<uint8_t[]>(tcp::kMaxReplyBytes);
  bool closed = false;

  const Framing pieced = FrameInPieces(
      stream, [&pieces](size_t read) { return pieces[read % pieces.size()]; },
      [&](const tcp::MbapHeader& header, std::span<const uint8_t> frame) {
        // The server closes the connection after a reply of 0 bytes.
        if (closed) return;
        const uint16_t before = MaskTarget(header, frame);
        const int replySize = session->Serve(header, frame, reply.get());
        CheckReply(header, frame, reply.get(), replySize, before);
        closed = replySize == 0;
      });
  const Framing whole = FrameInPieces(
      stream, [](size_t) { return tcp::FrameBuffer::kCapacity; },
      [](const tcp::MbapHeader&, std::span<const uint8_t>) {});
  const Framing reference = ReferenceFraming(stream);
  Check(pieced == reference, "framing depends on how the stream is split");
  Check(whole == reference, "framing of whole reads differs from the header's");
  fake = nullptr;
  return 0;
}
