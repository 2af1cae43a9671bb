// libFuzzer target for the Modbus TCP front end's request path: turns
// arbitrary bytes into a client's byte stream, delivered in pieces as a
// socket would deliver them, frames it with the FrameBuffer that the
// server's request loop uses, and serves every frame through ClientSession and a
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
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "fake_module.h"
#include "fuzz_support.h"
#include "host/tcp/client_session.h"
#include "host/tcp/frame_buffer.h"
#include "host/tcp/modbus_frame.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/serve_log.h"
#include "reference_framing.h"
#include "reply_model.h"

namespace {

namespace fuzz = modbus_server::fuzz;
namespace tcp = modbus_server::tcp;
using fuzz::Check;
using fuzz::Framing;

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
  fuzz::Input in(data, size);
  const uint8_t layout = in.Byte();
  const bool readOnly = (layout & 0x80) != 0;
  std::vector<size_t> pieces(1 + layout % 8);
  for (size_t& piece : pieces) piece = 1 + size_t{in.Byte()};
  std::vector<uint8_t> script(1 + in.Byte() % 8);
  for (uint8_t& step : script) step = in.Byte();
  const std::span<const uint8_t> stream = in.Rest();

  fuzz::FakeModule module(std::move(script));
  uint32_t now = 0;
  tcp::ModuleGateway gateway(module.exports(), [&now] { return now++; });
  tcp::ServeLog log(nullptr);
  const tcp::ServeRules rules{fuzz::FuzzIdentity(), readOnly, {}};
  auto session = std::make_unique<tcp::ClientSession>(
      gateway, rules, log, "fuzz", rules.PermissionsOf(std::nullopt));
  fuzz::ReplyModel model(module, readOnly ? tcp::kReadOnly : tcp::kReadWrite);
  // Exactly the room a reply may take, on the heap for the sanitizer.
  auto reply = std::make_unique<uint8_t[]>(tcp::kMaxReplyBytes);
  bool closed = false;

  const Framing pieced = FrameInPieces(
      stream, [&pieces](size_t read) { return pieces[read % pieces.size()]; },
      [&](const tcp::MbapHeader& header, std::span<const uint8_t> frame) {
        // The server closes the connection after a reply of 0 bytes.
        if (closed) return;
        model.Before(header, frame);
        const int replySize = session->Serve(header, frame, reply.get());
        model.CheckReply(header, frame, reply.get(), replySize);
        closed = replySize == 0;
      });
  const Framing whole = FrameInPieces(
      stream, [](size_t) { return tcp::FrameBuffer::kCapacity; },
      [](const tcp::MbapHeader&, std::span<const uint8_t>) {});
  const Framing reference = fuzz::ReferenceFraming(stream);
  Check(pieced == reference, "framing depends on how the stream is split");
  Check(whole == reference, "framing of whole reads differs from the header's");
  return 0;
}
