/*
 * Builds the listeners that the settings ask for and runs them side by side over one gateway. The
 * constructor fills an optional per listener, and the other methods skip the empty ones. Listen
 * binds the sockets and must succeed before StartUpLines, Infos or Run. Run then blocks until
 * Stop, called from another thread or by Run itself, has ended every listener.
 */
#include "host/mbhost/serve_listeners.h"

#include <functional>
#include <system_error>
#include <thread>

#include "host/tcp/rtu_stream_framing.h"

namespace modbus_server::mbhost {

tcp::ServerOptions RtuOverTcpOptions(const tcp::ServerOptions& tcpOptions,
                                     const ListenAddress& listen) {
  tcp::ServerOptions options = tcpOptions;
  options.bindAddress = listen.address;
  options.port = listen.port;
  // The copy may carry Modbus TCP's TLS setup; clearing it keeps this listener plain, while
  // limits, allowed ranges and rules stay shared.
  options.tls = nullptr;
  return options;
}

port::SerialSettings SerialSettingsOf(const SerialChoice& serial) {
  port::SerialSettings line;
  line.device = serial.device;
  line.baud = serial.baud;
  line.parity = serial.parity;
  // Without parity a second stop bit takes the parity bit's place, so a character of 8 data bits
  // keeps 11 bits: 1+8+1+1 or 1+8+2.
  line.stopBits =
      serial.stopBits.value_or(line.parity == port::Parity::kNone ? 2 : 1);
  line.dataBits = serial.dataBits.value_or(serial.ascii ? 7 : 8);
  line.rs485 = serial.rs485;
  return line;
}

ServeListeners::ServeListeners(tcp::ModuleGateway& gateway,
                               const ServeSettings& settings,
                               tcp::ServerOptions tcpOptions,
                               tcp::ServeLog& log)
    : settings_(settings), tcpOptions_(std::move(tcpOptions)) {
  if (settings.ServesTcp()) {
    // A copy, because the framing set next belongs to this listener, while the ones below start
    // from the unchanged tcpOptions_.
    tcp::ServerOptions options = tcpOptions_;
    options.framing = tcp::MbapFramings(&tcpCounters_);
    tcp_.emplace(gateway, std::move(options), log);
  }
  if (settings.rtuOverTcp) {
    tcp::ServerOptions options =
        RtuOverTcpOptions(tcpOptions_, *settings.rtuOverTcp);
    options.framing = tcp::RtuStreamFramings(settings.units, rtuCounters_);
    rtuOverTcp_.emplace(gateway, std::move(options), log);
  }
  if (settings.udp) {
    udp_.emplace(gateway, tcpOptions_.rules,
                 tcp::UdpOptions{.bindAddress = settings.udp->address,
                                 .port = settings.udp->port,
                                 .allowed = tcpOptions_.allowed},
                 log, udpCounters_);
  }
  if (!settings.serial.device.empty()) {
    serial_.emplace(gateway, tcpOptions_.rules,
                    serial::SerialLineOptions{
                        .line = SerialSettingsOf(settings.serial),
                        .mode = settings.serial.ascii ? serial::LineMode::kAscii
                                                      : serial::LineMode::kRtu,
                        .units = settings.units},
                    log, serialCounters_);
  }
}

bool ServeListeners::Listen(std::string* error) {
  if (tcp_ && !tcp_->Listen(error)) return false;
  if (rtuOverTcp_ && !rtuOverTcp_->Listen(error)) {
    *error = "RTU over TCP: " + *error;
    return false;
  }
  // A UDP listener that was not asked for counts as success.
  return !udp_ || udp_->Listen(error);
}

std::vector<std::string> ServeListeners::StartUpLines(
    const std::string& modulePath) const {
  std::vector<std::string> lines;
  if (tcp_) {
    lines.push_back(modulePath + " listening on " + tcp_->ListeningOn() +
                    (tcpOptions_.tls != nullptr ? " with TLS" : ""));
  } else {
    lines.push_back(modulePath + " loaded; no Modbus TCP listener");
  }
  if (rtuOverTcp_) {
    lines.push_back("RTU over TCP listening on " + rtuOverTcp_->ListeningOn() +
                    ", units " + settings_.units.Text());
  }
  if (udp_) lines.push_back("UDP listening on " + udp_->ListeningOn());
  if (serial_) {
    lines.push_back("serial " + settings_.serial.device + ": " +
                    serial_->Describe());
  }
  return lines;
}

std::vector<tcp::ListenerInfo> ServeListeners::Infos() const {
  std::vector<tcp::ListenerInfo> infos;
  if (tcp_) {
    // The entry points at a counter member, so the list must not outlive this object.
    infos.push_back(
        {tcpOptions_.tls != nullptr ? "Modbus/TCP Security" : "Modbus TCP",
         tcp_->ListeningOn(), "", &tcpCounters_});
  }
  if (rtuOverTcp_) {
    infos.push_back({"RTU over TCP", rtuOverTcp_->ListeningOn(),
                     "units " + settings_.units.Text(), &rtuCounters_});
  }
  if (udp_) infos.push_back({"UDP", udp_->ListeningOn(), "", &udpCounters_});
  if (serial_) {
    infos.push_back({"serial", settings_.serial.device, serial_->Describe(),
                     &serialCounters_});
  }
  return infos;
}

void ServeListeners::Run() {
  std::vector<std::function<void()>> runs;
  if (tcp_) runs.emplace_back([this] { tcp_->Run(); });
  if (rtuOverTcp_) runs.emplace_back([this] { rtuOverTcp_->Run(); });
  if (udp_) runs.emplace_back([this] { udp_->Run(); });
  if (serial_) runs.emplace_back([this] { serial_->Run(); });
  // The last on this thread, the others on threads of their own; without
  // a thread, a listener stops them all.
  std::vector<std::thread> threads;
  // With three listeners this starts two threads, with one none. Writing i + 1 on the left keeps
  // an empty list from wrapping around, as size() - 1 would.
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    try {
      threads.emplace_back(runs[i]);
    } catch (const std::system_error&) {
      Stop();
      break;
    }
  }
  // After a failed thread start the count falls short, so the last listener is not run. An empty
  // list does not match either (0 + 1 against 0), which keeps back() off an empty vector.
  if (threads.size() + 1 == runs.size()) runs.back()();
  // Destroying a thread that is still joinable would end the process, so this also runs after a
  // failed start.
  for (std::thread& thread : threads) thread.join();
}

// The optionals do not change after construction, so another thread can test them while Run is
// busy.
void ServeListeners::Stop() {
  if (tcp_) tcp_->Stop();
  if (rtuOverTcp_) rtuOverTcp_->Stop();
  if (udp_) udp_->Stop();
  if (serial_) serial_->Stop();
}

}  // namespace modbus_server::mbhost
