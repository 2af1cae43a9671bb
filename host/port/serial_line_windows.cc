#include <windows.h>

#include <algorithm>
#include <new>

#include "host/port/serial_line.h"
#include "host/port/windows_error.h"
#include "util/contract.h"

namespace modbus_server::port {
namespace {

// How long Write waits for the port to take its bytes beyond the time
// they take on the line. Without flow control a UART always drains, so
// only a stuck port waits this long.
constexpr DWORD kWriteStallMs = 2000;

// How long the line must stay quiet after a byte for a read to return with
// what has come: the shortest interval timeout there is. A read waits for
// its first byte without a limit of the port's; Read bounds that wait.
constexpr DWORD kQuietMs = 1;

std::string ErrorText(DWORD code) {
  return SystemErrorText(code, "system error");
}

template <typename Text>
void SetError(std::string* error, Text what) {
  try {
    *error = what();
  } catch (const std::bad_alloc&) {
    *error = "out of memory";  // short enough to need no allocation
  }
}

// "COM12" as CreateFile opens it: "\\.\COM12". A name that starts with
// two backslashes is a device path already.
std::wstring DevicePath(const std::string& device) {
  const std::string path =
      device.rfind("\\\\", 0) == 0 ? device : "\\\\.\\" + device;
  const int length = MultiByteToWideChar(
      CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                      wide.data(), length);
  return wide;
}

BYTE ParityCode(Parity parity) {
  switch (parity) {
    case Parity::kNone: return NOPARITY;
    case Parity::kEven: return EVENPARITY;
    case Parity::kOdd: return ODDPARITY;
  }
  return NOPARITY;
}

Parity ParityOf(const DCB& state) {
  if (state.Parity == EVENPARITY) return Parity::kEven;
  if (state.Parity == ODDPARITY) return Parity::kOdd;
  return Parity::kNone;
}

std::string FrameOf(const DCB& state) {
  return FrameText(state.ByteSize, ParityOf(state),
                   state.StopBits == TWOSTOPBITS ? 2 : 1);
}

void SetFrame(DCB* state, int dataBits, Parity parity, int stopBits) {
  state->ByteSize = static_cast<BYTE>(dataBits);
  state->Parity = ParityCode(parity);
  state->fParity = parity != Parity::kNone;
  state->StopBits = stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
}

// Binary, no flow control of either kind, no byte replaced or dropped;
// DTR and RTS raised, as a line with nothing of them wired expects.
void MakeRaw(DCB* state) {
  state->fBinary = TRUE;
  state->fOutxCtsFlow = FALSE;
  state->fOutxDsrFlow = FALSE;
  state->fDtrControl = DTR_CONTROL_ENABLE;
  state->fDsrSensitivity = FALSE;
  state->fTXContinueOnXoff = TRUE;
  state->fOutX = FALSE;
  state->fInX = FALSE;
  state->fErrorChar = FALSE;
  state->fNull = FALSE;
  state->fRtsControl = RTS_CONTROL_ENABLE;
  state->fAbortOnError = FALSE;
}

DWORD WholeMilliseconds(std::chrono::microseconds wait) {
  if (wait <= std::chrono::microseconds::zero()) return 0;
  const auto ms = (wait.count() + 999) / 1000;
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

struct SerialLine::State {
  std::string device;
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE readDone = nullptr;   // the event of the overlapped reads
  HANDLE writeDone = nullptr;  // the event of the overlapped writes
  HANDLE wake = nullptr;  // set by Interrupt, reset by the Read that sees it
  uint32_t baud = 0;

  ~State() {
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    for (HANDLE event : {readDone, writeDone, wake}) {
      if (event != nullptr) CloseHandle(event);
    }
  }

  bool MakeEvents() {
    for (HANDLE* event : {&readDone, &writeDone, &wake}) {
      *event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (*event == nullptr) return false;
    }
    return true;
  }

  // Applies settings in one SetCommState. A port that refuses the frame
  // (Wine's COM port on a pseudo-terminal refuses a change of parity or
  // data bits alone) is set once more to 8 data bits and no parity, and
  // *notes says so. Not to the port's own frame: Wine reports that as a
  // parity that no port takes once a pseudo-terminal has kept half of an
  // odd parity.
  bool Configure(const SerialSettings& settings,
                 std::vector<std::string>* notes, std::string* error) {
    DCB state{};
    state.DCBlength = sizeof state;
    if (!GetCommState(port, &state)) {
      *error = device + " is not a serial port: " + ErrorText(GetLastError());
      return false;
    }
    MakeRaw(&state);
    state.BaudRate = settings.baud;
    SetFrame(&state, settings.dataBits, settings.parity, settings.stopBits);
    const std::string wanted =
        FrameText(settings.dataBits, settings.parity, settings.stopBits);
    if (SetCommState(port, &state)) return CheckFrame(wanted, notes);
    const DWORD code = GetLastError();
    SetFrame(&state, 8, Parity::kNone, settings.stopBits);
    if (!SetCommState(port, &state)) {
      *error = "cannot configure " + device + " as " + wanted + " at " +
               std::to_string(settings.baud) + " baud: " + ErrorText(code);
      return false;
    }
    notes->push_back(device + " did not take " + wanted + " (" +
                     ErrorText(code) + "); serving as " + FrameOf(state));
    return true;
  }

  // Reads the frame back: one that the port did not keep becomes a note.
  bool CheckFrame(const std::string& wanted,
                  std::vector<std::string>* notes) const {
    DCB kept{};
    kept.DCBlength = sizeof kept;
    if (GetCommState(port, &kept) && FrameOf(kept) != wanted) {
      notes->push_back(device + " did not keep " + wanted + "; serving as " +
                       FrameOf(kept));
    }
    return true;
  }

  // A read returns once bytes have come and the line has been quiet for
  // kQuietMs, or its room is full. Windows documents a mode that returns
  // with the first byte (intervals and multiplier MAXDWORD), but Wine
  // reads on in it until the room is full or the time is up. Writes have
  // no time limit of the port's either: Write bounds its wait itself.
  bool SetTimeouts(std::string* error) const {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = kQuietMs;
    if (!SetCommTimeouts(port, &timeouts)) {
      *error = "cannot set the timeouts of " + device + ": " +
               ErrorText(GetLastError());
      return false;
    }
    return true;
  }

  // Sets *error to "<doing> <device>: <the system's text for code>".
  void Fail(const char* doing, DWORD code, std::string* error) const {
    SetError(error, [&] {
      return std::string(doing) + " " + device + ": " + ErrorText(code);
    });
  }

  // Waits at most ms for the overlapped operation of done, or an interrupt.
  DWORD WaitFor(HANDLE done, DWORD ms) const {
    const HANDLE events[] = {done, wake};
    return WaitForMultipleObjects(2, events, FALSE, ms);
  }

  // Ends the overlapped operation io after WaitFor returned woken: takes its
  // result, or cancels it when it has not completed. *moved is how many
  // bytes it moved, which a cancelled one may have done too. False with
  // *error when it or the wait failed.
  bool Finish(OVERLAPPED* io, DWORD woken, DWORD* moved, const char* doing,
              std::string* error) const {
    *moved = 0;
    if (woken == WAIT_OBJECT_0) {
      if (GetOverlappedResult(port, io, moved, FALSE)) return true;
      Fail(doing, GetLastError(), error);
      return false;
    }
    const DWORD code = GetLastError();
    CancelIoEx(port, io);
    GetOverlappedResult(port, io, moved, TRUE);
    if (woken != WAIT_FAILED) return true;
    Fail("cannot wait on", code, error);
    return false;
  }

  // Takes a pending interrupt; true when there was one.
  bool TakeInterrupt() const {
    if (WaitForSingleObject(wake, 0) != WAIT_OBJECT_0) return false;
    ResetEvent(wake);
    return true;
  }

  // The error of a write that ended with count of its size bytes written:
  // interrupted, or the port took no more for too long. The interrupt stays
  // pending for the next Read.
  void Stalled(bool interrupted, DWORD count, DWORD size,
               std::string* error) const {
    SetError(error, [&] {
      return interrupted ? "writing to " + device + " interrupted"
                         : "cannot write to " + device + ": it took " +
                               std::to_string(count) + " of " +
                               std::to_string(size) + " bytes and no more";
    });
  }

  // How long Write waits for the port to take bytes: what they take on the
  // line at 12 bits a byte (a start bit, 8 data bits, parity and 2 stop
  // bits), and kWriteStallMs more.
  DWORD WriteWaitMs(DWORD bytes) const {
    const uint64_t lineMs = uint64_t{bytes} * 12 * 1000 / baud + 1;
    return static_cast<DWORD>(
        std::min<uint64_t>(lineMs + kWriteStallMs, INFINITE - 1));
  }
};

std::unique_ptr<SerialLine> SerialLine::Open(const SerialSettings& settings,
                                             std::vector<std::string>* notes,
                                             std::string* error) {
  try {
    const std::string problem = SettingsProblem(settings);
    if (!problem.empty()) {
      *error = "cannot open serial line " + settings.device + ": " + problem;
      return nullptr;
    }
    auto state = std::make_unique<State>();
    state->device = settings.device;
    state->baud = settings.baud;
    state->port = CreateFileW(DevicePath(settings.device).c_str(),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (state->port == INVALID_HANDLE_VALUE) {
      *error =
          "cannot open " + settings.device + ": " + ErrorText(GetLastError());
      return nullptr;
    }
    if (!state->MakeEvents()) {
      *error = "cannot open " + settings.device +
               ": no event: " + ErrorText(GetLastError());
      return nullptr;
    }
    if (!state->Configure(settings, notes, error) ||
        !state->SetTimeouts(error)) {
      return nullptr;
    }
    if (settings.rs485) {
      notes->push_back(settings.device +
                       ": RS-485 mode is not available on Windows; serving "
                       "without it");
    }
    // What came before the port was configured is noise.
    PurgeComm(state->port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return std::unique_ptr<SerialLine>(new SerialLine(std::move(state)));
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return nullptr;
  }
}

SerialLine::SerialLine(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

SerialLine::~SerialLine() = default;

SerialLine::Status SerialLine::Read(std::span<uint8_t> room,
                                    std::chrono::microseconds timeout,
                                    size_t* received, std::string* error) {
  MODBUS_SERVER_REQUIRE(!room.empty());
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  const DWORD size =
      room.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(room.size());
  // An interrupt that came before the call, or while the last one returned
  // bytes, goes first.
  if (state_->TakeInterrupt()) return Status::kInterrupted;
  for (;;) {
    OVERLAPPED io{};
    io.hEvent = state_->readDone;
    ResetEvent(io.hEvent);
    if (!ReadFile(state_->port, room.data(), size, nullptr, &io) &&
        GetLastError() != ERROR_IO_PENDING) {
      state_->Fail("cannot read", GetLastError(), error);
      return Status::kFailed;
    }
    const DWORD woken = state_->WaitFor(
        io.hEvent,
        WholeMilliseconds(std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - Clock::now())));
    DWORD count = 0;
    if (!state_->Finish(&io, woken, &count, "cannot read", error)) {
      return Status::kFailed;
    }
    if (count > 0) {
      *received = count;
      return Status::kBytes;
    }
    if (woken == WAIT_OBJECT_0 + 1 && state_->TakeInterrupt()) {
      return Status::kInterrupted;
    }
    if (woken == WAIT_TIMEOUT) return Status::kTimeout;
  }
}

bool SerialLine::Write(std::span<const uint8_t> bytes, std::string* error) {
  while (!bytes.empty()) {
    const DWORD size =
        bytes.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes.size());
    OVERLAPPED io{};
    io.hEvent = state_->writeDone;
    ResetEvent(io.hEvent);
    if (!WriteFile(state_->port, bytes.data(), size, nullptr, &io) &&
        GetLastError() != ERROR_IO_PENDING) {
      state_->Fail("cannot write to", GetLastError(), error);
      return false;
    }
    const DWORD woken = state_->WaitFor(io.hEvent, state_->WriteWaitMs(size));
    DWORD count = 0;
    if (!state_->Finish(&io, woken, &count, "cannot write to", error)) {
      return false;
    }
    if (count == 0 || (woken != WAIT_OBJECT_0 && count < size)) {
      state_->Stalled(woken == WAIT_OBJECT_0 + 1, count, size, error);
      return false;
    }
    bytes = bytes.subspan(count);
  }
  return true;
}

void SerialLine::Interrupt() { SetEvent(state_->wake); }

}  // namespace modbus_server::port
