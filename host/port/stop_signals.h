// Turns the user's request to stop a program into a call of a stop
// function, on a thread of its own, so that a server stops cleanly however
// early the request comes. The requests are SIGINT and SIGTERM on POSIX;
// on Windows, Ctrl-C, Ctrl-Break, the console window closing, the user
// logging off and the system shutting down.
//
// Implemented by stop_signals_posix.cc and stop_signals_windows.cc.

#ifndef MODBUS_SERVER_HOST_PORT_STOP_SIGNALS_H_
#define MODBUS_SERVER_HOST_PORT_STOP_SIGNALS_H_

#include <functional>
#include <memory>

namespace modbus_server::port {

class StopSignals {
 public:
  // From now on a stop request waits until OnSignal takes it. On POSIX the
  // two signals are blocked in the calling thread, and so in every thread
  // that it starts from now on, and SIGPIPE is ignored, so that a vanished
  // client cannot end the process. Construct it before the process starts
  // any thread, as mbhost serve does first thing: on POSIX a thread started
  // earlier still takes the signals, and a signal delivered to it ends the
  // process instead of reaching OnSignal. At most one lives at a time.
  StopSignals();
  // Stops waiting. A request still pending is taken as handled: whatever
  // it asked for has ended.
  ~StopSignals();

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Calls stop, once, when a stop request comes, on a thread other than the
  // caller's; on Windows, if a request came before, this call itself calls
  // stop. Returns false when that cannot be arranged.
  // REQUIRES: called at most once.
  bool OnSignal(std::function<void()> stop);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace modbus_server::port

#endif  // MODBUS_SERVER_HOST_PORT_STOP_SIGNALS_H_
