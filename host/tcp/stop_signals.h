// Turns SIGINT and SIGTERM into a call of a stop function, on a thread of
// its own, so that a server stops cleanly however early the signal comes.
// POSIX.

#ifndef MODBUS_SERVER_HOST_TCP_STOP_SIGNALS_H_
#define MODBUS_SERVER_HOST_TCP_STOP_SIGNALS_H_

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace modbus_server::tcp {

class StopSignals {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread, and so in every thread
  // it starts from now on, and ignores SIGPIPE, so that a vanished client
  // cannot end the process. A signal that comes from now on waits until
  // OnSignal takes it.
  // Construct it before the process starts any thread, as mbhost serve
  // does first thing: a thread started earlier still takes SIGINT and
  // SIGTERM, and a signal delivered to it ends the process instead of
  // reaching OnSignal.
  StopSignals();
  // Stops waiting and restores the signal mask. A signal still pending is
  // taken as handled: whatever it asked for has ended.
  ~StopSignals();

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Calls stop, once, on a thread of its own, when SIGINT or SIGTERM comes,
  // at once if one came before. Returns false when the thread cannot be
  // started. REQUIRES: called at most once.
  bool OnSignal(std::function<void()> stop);

 private:
  void Wait(const std::function<void()>& stop);

  sigset_t signals_;
  sigset_t previousMask_;
  bool onSignalCalled_ = false;
  std::atomic<bool> done_{false};
  std::thread waiter_;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_STOP_SIGNALS_H_
