/*
 * Keeps one serial line open and answers the requests that come over it. Run opens the line and
 * hands it to ServeLine, which alternates between letting ServeDue empty the framing and waiting
 * in Read until the framing's next deadline. A failure comes back as text, which Run logs before
 * it pauses and reopens. Stop reaches the serving thread through line_, stopping_ and stopped_,
 * under mutex_.
 */
#include "host/serial/serial_line_server.h"

#include <chrono>
#include <vector>

namespace modbus_server::serial {
namespace {

// How long a Read waits when no frame is in progress: any length would do,
// as Stop interrupts it.
constexpr std::chrono::microseconds kIdleWait = std::chrono::seconds(1);
constexpr std::chrono::seconds kReopenPause{1};

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int BitsPerCharacter(const port::SerialSettings& line) {
  return 1 + line.dataBits + (line.parity == port::Parity::kNone ? 0 : 1) +
         line.stopBits;
}

}  // namespace

// times_ is computed from options_, as the parameter has been moved from by then, so options_ must
// stay declared before times_.
SerialLineServer::SerialLineServer(tcp::ModuleGateway& gateway,
                                   const tcp::ServeRules& rules,
                                   SerialLineOptions options,
                                   tcp::ServeLog& log,
                                   tcp::ListenerCounters& counters)
    : gateway_(gateway),
      rules_(rules),
      options_(std::move(options)),
      log_(log),
      counters_(counters),
      times_(CharacterTimes::For(options_.line.baud,
                                 BitsPerCharacter(options_.line))) {}

std::string SerialLineServer::Describe() const {
  const port::SerialSettings& line = options_.line;
  return std::string(options_.mode == LineMode::kRtu ? "rtu" : "ascii") + ", " +
         std::to_string(line.baud) + " baud, " +
         port::FrameText(line.dataBits, line.parity, line.stopBits) +
         (line.rs485 ? ", RS-485" : "") + ", units " + options_.units.Text();
}

void SerialLineServer::Log(const std::string& text) {
  log_.Line("serial " + options_.line.device + ": " + text);
}

void SerialLineServer::Run() {
  std::string lastFailure;
  for (;;) {
    std::vector<std::string> notes;
    std::string error;
    const std::unique_ptr<port::SerialLine> line =
        port::SerialLine::Open(options_.line, &notes, &error);
    if (line == nullptr) {
      // Once for each new reason, not every second.
      if (error != lastFailure) Log(error + "; trying again every second");
      lastFailure = error;
      if (!PauseBeforeReopening()) return;
      continue;
    }
    for (const std::string& note : notes) Log(note);
    Log(lastFailure.empty() ? "open" : "open again");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stop may have come while the line was opening, when line_ was still null and there was
      // nothing to interrupt. Testing stopping_ and setting line_ under one lock means that either
      // this sees the stop or Stop sees the line.
      if (stopping_) return;
      line_ = line.get();
    }
    const std::string why = ServeLine(*line);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared before line is destroyed, so that Stop cannot interrupt a line that is gone.
      line_ = nullptr;
      if (stopping_) return;
    }
    Log(why + "; opening it again");
    lastFailure = why;
    // The failed line is closed at the end of this pass, after the pause but before the next Open.
    if (!PauseBeforeReopening()) return;
  }
}

void SerialLineServer::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  if (line_ != nullptr) line_->Interrupt();
  stopped_.notify_all();
}

bool SerialLineServer::PauseBeforeReopening() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate lets a Stop that came before the wait end it at once, and keeps a spurious
  // wakeup from cutting it short.
  stopped_.wait_for(lock, kReopenPause, [this] { return stopping_; });
  return !stopping_;
}

std::string SerialLineServer::ServeLine(port::SerialLine& line) {
  const std::unique_ptr<LineFraming> framing =
      MakeLineFraming(options_.mode, times_);
  if (framing == nullptr) return "out of memory";
  tcp::ClientSession session(gateway_, rules_, log_,
                             "serial " + options_.line.device,
                             rules_.PermissionsOf(std::nullopt));
  uint8_t room[kMaxLineChunkBytes];
  std::string why;
  for (;;) {
    int64_t now = NowMicros();
    if (!ServeDue(*framing, now, session, line, &why)) return why;
    const std::optional<int64_t> deadline = framing->NextDeadline();
    // A deadline 1250 us after now gives a wait of 1250 us; one already past gives 0 rather than a
    // negative wait.
    const std::chrono::microseconds wait =
        deadline
            ? std::chrono::microseconds(std::max<int64_t>(0, *deadline - now))
            : kIdleWait;
    size_t received = 0;
    switch (line.Read(room, wait, &received, &why)) {
      // Goes back for a new time, at which a frame whose silence has run out comes due.
      case port::SerialLine::Status::kTimeout: continue;
      case port::SerialLine::Status::kInterrupted: return "";
      case port::SerialLine::Status::kFailed: return why;
      case port::SerialLine::Status::kBytes: break;
    }
    // The read may have lasted past the deadline. What is due is served first, as Received
    // requires; otherwise the new bytes would run on from a frame that has already ended.
    now = NowMicros();
    if (!ServeDue(*framing, now, session, line, &why)) return why;
    framing->Received(std::span<const uint8_t>(room, received), now);
  }
}

bool SerialLineServer::ServeDue(LineFraming& framing, int64_t nowMicros,
                                tcp::ClientSession& session,
                                port::SerialLine& line, std::string* why) {
  for (;;) {
    LineFrame frame;
    switch (framing.Next(nowMicros, &frame)) {
      case LineEvent::kNone: return true;
      case LineEvent::kChecksumError: ++counters_.checksumErrors; continue;
      case LineEvent::kBrokenFrame: ++counters_.brokenFrames; continue;
      case LineEvent::kOverrun: ++counters_.overruns; continue;
      case LineEvent::kFrame: break;
    }
    // A PDU starts with its function code, so an empty one holds no request.
    if (frame.pdu.empty()) {
      ++counters_.brokenFrames;
      continue;
    }
    uint8_t pdu[tcp::kMaxReplyPduBytes];
    const int pduBytes = tcp::ServeForStation(
        options_.units, frame.address, frame.pdu, session, counters_, pdu);
    if (pduBytes == 0) continue;
    uint8_t reply[kMaxLineReplyBytes];
    const int size = framing.FrameReply(
        frame.address,
        std::span<const uint8_t>(pdu, static_cast<size_t>(pduBytes)), reply);
    if (!line.Write(std::span<const uint8_t>(reply, static_cast<size_t>(size)),
                    why)) {
      return false;
    }
  }
}

}  // namespace modbus_server::serial
