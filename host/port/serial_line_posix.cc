#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>

#include "host/port/serial_line.h"
#include "util/contract.h"

namespace modbus_server::port {
namespace {

using Clock = std::chrono::steady_clock;

// How long Write waits for a device that takes no byte. Without flow
// control a UART always drains, so only a stuck device, or a
// pseudo-terminal that nobody reads, waits this long.
constexpr std::chrono::seconds kWriteStallLimit{2};

// The majors of Unix 98 pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

struct Speed {
  uint32_t baud;
  speed_t constant;
};

constexpr Speed kSpeeds[] = {
    {300, B300},         {600, B600},         {1200, B1200},
    {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},
    {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedConstant(uint32_t baud, speed_t* constant) {
  for (const Speed& speed : kSpeeds) {
    if (speed.baud == baud) {
      *constant = speed.constant;
      return true;
    }
  }
  return false;
}

std::string SystemReason(int code) { return std::strerror(code); }

// Sets *error to what(), or to a shorter text when even that cannot be
// allocated.
template <typename Text>
void SetError(std::string* error, Text what) {
  try {
    *error = what();
  } catch (const std::bad_alloc&) {
    *error = "out of memory";  // short enough to need no allocation
  }
}

bool IsPseudoTerminal(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned deviceMajor = major(status.st_rdev);
  return deviceMajor >= kFirstPtySlaveMajor &&
         deviceMajor <= kLastPtySlaveMajor;
}

tcflag_t SizeFlag(int dataBits) { return dataBits == 7 ? CS7 : CS8; }

tcflag_t ParityFlags(Parity parity) {
  switch (parity) {
    case Parity::kNone: return 0;
    case Parity::kEven: return PARENB;
    case Parity::kOdd: return PARENB | PARODD;
  }
  return 0;
}

int DataBitsOf(const termios& mode) {
  return (mode.c_cflag & CSIZE) == CS7 ? 7 : 8;
}

Parity ParityOf(const termios& mode) {
  if ((mode.c_cflag & PARENB) == 0) return Parity::kNone;
  return (mode.c_cflag & PARODD) != 0 ? Parity::kOdd : Parity::kEven;
}

// What cfmakeraw does, by hand: no line editing, no translation of bytes,
// no signals, no flow control; the receiver on, the modem lines ignored.
// Reads return at once with what has come (VMIN = VTIME = 0).
void MakeRaw(termios* mode) {
  mode->c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                             ICRNL | IXON | IXOFF | IXANY | INPCK);
  mode->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode->c_lflag &=
      ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode->c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
  mode->c_cflag |= CLOCAL | CREAD;
  mode->c_cc[VMIN] = 0;
  mode->c_cc[VTIME] = 0;
}

void SetFrame(termios* mode, int dataBits, Parity parity, int stopBits) {
  mode->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  mode->c_cflag |= SizeFlag(dataBits) | ParityFlags(parity);
  if (stopBits == 2) mode->c_cflag |= CSTOPB;
}

timespec AsTimespec(Clock::duration wait) {
  if (wait < Clock::duration::zero()) wait = Clock::duration::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>(nanoseconds.count())};
}

}  // namespace

struct SerialLine::State {
  std::string device;
  int fd = -1;
  int wake = -1;  // an eventfd: readable once Interrupt has been called

  ~State() {
    if (fd >= 0) close(fd);
    if (wake >= 0) close(wake);
  }

  // Applies settings in one tcsetattr. A pseudo-terminal keeps no parity
  // and no 7-bit size, and refuses (EINVAL) a change of nothing else: the
  // frame is then left as it is, and *notes says what the line serves.
  bool Configure(const SerialSettings& settings, speed_t speed,
                 std::vector<std::string>* notes, std::string* error) {
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) {
      const int code = errno;
      *error = device + " is not a serial line: " + SystemReason(code);
      return false;
    }
    const termios before = mode;
    MakeRaw(&mode);
    cfsetispeed(&mode, speed);
    cfsetospeed(&mode, speed);
    SetFrame(&mode, settings.dataBits, settings.parity, settings.stopBits);
    const bool pty = IsPseudoTerminal(fd);
    if (tcsetattr(fd, TCSANOW, &mode) != 0) {
      const int code = errno;
      mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD);
      mode.c_cflag |= before.c_cflag & (CSIZE | PARENB | PARODD);
      if (!pty || code != EINVAL || tcsetattr(fd, TCSANOW, &mode) != 0) {
        *error =
            "cannot configure " + device + " as " +
            FrameText(settings.dataBits, settings.parity, settings.stopBits) +
            " at " + std::to_string(settings.baud) +
            " baud: " + SystemReason(code);
        return false;
      }
    }
    return CheckFrame(settings, pty, notes, error);
  }

  // Reads the frame back: a pseudo-terminal's losses become a note, any
  // other device's an error.
  bool CheckFrame(const SerialSettings& settings, bool pty,
                  std::vector<std::string>* notes, std::string* error) const {
    termios kept{};
    if (tcgetattr(fd, &kept) != 0) {
      *error = "cannot read back the settings of " + device + ": " +
               SystemReason(errno);
      return false;
    }
    const int dataBits = DataBitsOf(kept);
    const Parity parity = ParityOf(kept);
    if (dataBits == settings.dataBits && parity == settings.parity) {
      return true;
    }
    const std::string served =
        FrameText(dataBits, parity, (kept.c_cflag & CSTOPB) != 0 ? 2 : 1);
    if (!pty) {
      *error =
          device + " did not take " +
          FrameText(settings.dataBits, settings.parity, settings.stopBits) +
          " (it reads back " + served + ")";
      return false;
    }
    std::string lost;
    if (parity != settings.parity) lost = "no parity";
    if (dataBits != settings.dataBits) {
      lost += std::string(lost.empty() ? "" : " and ") + "no " +
              std::to_string(settings.dataBits) + " data bits";
    }
    notes->push_back(device + " is a pseudo-terminal: it keeps " + lost +
                     "; serving as " + served);
    return true;
  }

  void EnableRs485(std::vector<std::string>* notes) const {
    serial_rs485 rs485{};
    rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    if (ioctl(fd, TIOCSRS485, &rs485) != 0) {
      notes->push_back(device + " does not support RS-485 mode (" +
                       SystemReason(errno) + "); serving without it");
    }
  }

  // Sets *error to "<doing> <device>: <the system's reason for code>".
  void Fail(const char* doing, int code, std::string* error) const {
    SetError(error, [&] {
      return std::string(doing) + " " + device + ": " + SystemReason(code);
    });
  }

  // Reads what has come after ppoll reported events on fd; nullopt when
  // nothing has, and the wait goes on.
  std::optional<Status> ReadReady(short events, std::span<uint8_t> room,
                                  size_t* received, std::string* error) const {
    const ssize_t count = read(fd, room.data(), room.size());
    if (count > 0) {
      *received = static_cast<size_t>(count);
      return Status::kBytes;
    }
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return std::nullopt;
    if (count < 0) {
      Fail("cannot read", errno, error);
      return Status::kFailed;
    }
    // A tty with VMIN = 0 reads 0 bytes when it has none; with a hang-up
    // beside it, it never will have any again.
    if ((events & (POLLHUP | POLLERR | POLLNVAL)) == 0) return std::nullopt;
    SetError(error, [&] { return device + " hung up: the device is gone"; });
    return Status::kFailed;
  }

  // Waits, at most kWriteStallLimit, until fd takes bytes again. False with
  // *error when it does not, or Interrupt is called meanwhile; the
  // interrupt stays pending for the next Read.
  bool WaitForRoom(std::string* error) const {
    pollfd waits[] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    const timespec wait = AsTimespec(kWriteStallLimit);
    int ready = 0;
    do {
      ready = ppoll(waits, 2, &wait, nullptr);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
      Fail("cannot wait on", errno, error);
      return false;
    }
    if (ready == 0) {
      SetError(error, [&] {
        return "cannot write to " + device + ": it has taken nothing for " +
               std::to_string(kWriteStallLimit.count()) + " s";
      });
      return false;
    }
    if (waits[1].revents != 0) {
      SetError(error, [&] { return "writing to " + device + " interrupted"; });
      return false;
    }
    return true;
  }

  // Takes a pending interrupt; true when there was one.
  bool TakeInterrupt() const {
    uint64_t count = 0;
    return read(wake, &count, sizeof count) == sizeof count;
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
    speed_t speed = 0;
    if (!SpeedConstant(settings.baud, &speed)) {
      *error = "cannot open " + settings.device + ": " +
               std::to_string(settings.baud) +
               " baud is not a rate the system offers";
      return nullptr;
    }
    auto state = std::make_unique<State>();
    state->device = settings.device;
    state->fd = open(settings.device.c_str(),
                     O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (state->fd < 0) {
      *error = "cannot open " + settings.device + ": " + SystemReason(errno);
      return nullptr;
    }
    state->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->wake < 0) {
      *error = "cannot open " + settings.device +
               ": no event descriptor: " + SystemReason(errno);
      return nullptr;
    }
    if (!state->Configure(settings, speed, notes, error)) return nullptr;
    if (settings.rs485) state->EnableRs485(notes);
    // What came before the line was configured is noise.
    tcflush(state->fd, TCIFLUSH);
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
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    pollfd waits[] = {{state_->fd, POLLIN, 0}, {state_->wake, POLLIN, 0}};
    const timespec wait = AsTimespec(deadline - Clock::now());
    const int ready = ppoll(waits, 2, &wait, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      state_->Fail("cannot wait on", errno, error);
      return Status::kFailed;
    }
    if (ready == 0) return Status::kTimeout;
    if (waits[1].revents != 0 && state_->TakeInterrupt()) {
      return Status::kInterrupted;
    }
    if (waits[0].revents == 0) continue;
    const std::optional<Status> status =
        state_->ReadReady(waits[0].revents, room, received, error);
    if (status) return *status;
  }
}

bool SerialLine::Write(std::span<const uint8_t> bytes, std::string* error) {
  while (!bytes.empty()) {
    const ssize_t count = write(state_->fd, bytes.data(), bytes.size());
    if (count > 0) {
      bytes = bytes.subspan(static_cast<size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN) {
      state_->Fail("cannot write to", errno, error);
      return false;
    }
    if (!state_->WaitForRoom(error)) return false;
  }
  return true;
}

void SerialLine::Interrupt() {
  const uint64_t one = 1;
  // Fails only when the count would overflow: an interrupt is pending then.
  static_cast<void>(write(state_->wake, &one, sizeof one));
}

}  // namespace modbus_server::port
