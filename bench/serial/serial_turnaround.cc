// The serial line's turnaround: from the end of a request's bytes to the
// start of its reply, less the 3.5 characters of silence that end the
// request, for a read of one holding register served by the real module
// over a pseudo-terminal. A pty carries bytes at once, whatever the speed
// set, so what is left is the server's own delay: the wait that the
// framing asks for overshooting, serving the request, and writing the
// reply.
//
// Reported per run: the mean (the benchmark's time), and the median, 99th
// percentile and worst turnaround as counters, in microseconds.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/loader/module_loader.h"
#include "host/serial/serial_line_server.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/rtu_frame.h"

namespace modbus_server::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<LoadedModule> LoadModuleOrExit() {
  std::string error;
  std::unique_ptr<LoadedModule> module =
      LoadedModule::Load(MODBUS_SERVER_MODULE_PATH, &error);
  if (module == nullptr) {
    std::fprintf(stderr, "serial_turnaround: %s\n", error.c_str());
    std::exit(1);
  }
  return module;
}

// The module, loaded and started once for the process, with a register
// to read.
tcp::ModuleGateway& Gateway() {
  static const std::unique_ptr<LoadedModule> module = LoadModuleOrExit();
  static tcp::ModuleGateway gateway(module->exports());
  static const bool started = [] {
    gateway.Start(1000);
    const uint16_t word = 42;
    gateway.Write(1, 3, 0, 1, &word);
    return true;
  }();
  (void)started;
  return gateway;
}

// A served line on the far end of a pty, for as long as it lives.
class ServedPty {
 public:
  explicit ServedPty(uint32_t baud) {
    char name[128];
    // Raw from the start: a request written before the server has set the
    // line up must not come back as an echo.
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&leader_, &follower_, name, &raw, nullptr) != 0) {
      std::perror("serial_turnaround: openpty");
      std::exit(1);
    }
    serial::SerialLineOptions options;
    options.line.device = name;
    options.line.baud = baud;
    options.units = tcp::StationSet::Of({1});
    server_ = std::make_unique<serial::SerialLineServer>(
        Gateway(), rules_, options, log_, counters_);
    thread_ = std::thread([this] { server_->Run(); });
    interFrameMicros_ = serial::CharacterTimes::For(baud, 11).interFrameMicros;
  }
  ~ServedPty() {
    server_->Stop();
    thread_.join();
    close(follower_);
    close(leader_);
  }

  // Sends the request and waits for the reply's first byte; the
  // turnaround in microseconds, none when no reply came within a second.
  std::optional<double> Turnaround(const std::vector<uint8_t>& request) {
    if (write(leader_, request.data(), request.size()) !=
        static_cast<ssize_t>(request.size())) {
      return std::nullopt;
    }
    const Clock::time_point sent = Clock::now();
    pollfd readable{leader_, POLLIN, 0};
    if (poll(&readable, 1, 1000) != 1) return std::nullopt;
    const Clock::time_point replied = Clock::now();
    uint8_t reply[64];
    // The rest of the reply, so that the next request starts clean.
    for (size_t got = 0; got < 7;) {
      const ssize_t n = read(leader_, reply + got, sizeof(reply) - got);
      if (n <= 0) return std::nullopt;
      got += static_cast<size_t>(n);
    }
    const double micros =
        std::chrono::duration<double, std::micro>(replied - sent).count();
    return micros - static_cast<double>(interFrameMicros_);
  }

 private:
  tcp::ServeRules rules_;
  tcp::ServeLog log_{nullptr};
  tcp::ListenerCounters counters_;
  std::unique_ptr<serial::SerialLineServer> server_;
  std::thread thread_;
  int leader_ = -1;
  // Kept open beside the server's own open of it by name, so that the
  // leader never sees the line hang up.
  int follower_ = -1;
  int64_t interFrameMicros_ = 0;
};

std::vector<uint8_t> ReadOneRegister() {
  const uint8_t pdu[] = {0x03, 0x00, 0x00, 0x00, 0x01};
  std::vector<uint8_t> frame(tcp::kMaxRtuFrameBytes);
  frame.resize(static_cast<size_t>(tcp::WriteRtuFrame(1, pdu, frame.data())));
  return frame;
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * (values.size() - 1))];
}

void BM_RtuTurnaround(benchmark::State& state) {
  ServedPty pty(static_cast<uint32_t>(state.range(0)));
  const std::vector<uint8_t> request = ReadOneRegister();
  // The line opens on the server's thread: the first reply tells it is up.
  bool up = false;
  for (int i = 0; i < 5 && !up; ++i) up = pty.Turnaround(request).has_value();
  if (!up) {
    state.SkipWithError("the line never answered");
    return;
  }
  std::vector<double> turnarounds;
  for (auto _ : state) {
    const std::optional<double> micros = pty.Turnaround(request);
    if (!micros) {
      state.SkipWithError("no reply");
      break;
    }
    state.SetIterationTime(*micros / 1e6);
    turnarounds.push_back(*micros);
  }
  if (turnarounds.empty()) return;
  state.counters["median_us"] = Percentile(turnarounds, 0.5);
  state.counters["p99_us"] = Percentile(turnarounds, 0.99);
  state.counters["max_us"] = Percentile(turnarounds, 1.0);
}
BENCHMARK(BM_RtuTurnaround)
    ->Arg(19200)
    ->Arg(115200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace modbus_server::bench

BENCHMARK_MAIN();
