/*
 * Keeps the stop signals blocked and collects them with sigtimedwait on a waiter thread, so stop
 * runs as ordinary code and not in a signal handler. The destructor ends that thread through
 * done_.
 */
#include "host/tcp/stop_signals.h"

#include <pthread.h>

#include <ctime>
#include <system_error>
#include <utility>

#include "util/contract.h"

namespace modbus_server::tcp {
namespace {

// How often the waiter looks whether it is still wanted.
constexpr long kPollNanoseconds = 100'000'000;

}  // namespace

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_);
  signal(SIGPIPE, SIG_IGN);
}

StopSignals::~StopSignals() {
  done_ = true;
  if (waiter_.joinable()) waiter_.join();
  const timespec now{0, 0};
  // Drains before unblocking: a signal still pending when the old mask returns could be delivered
  // at once and end the process.
  while (sigtimedwait(&signals_, nullptr, &now) >= 0) {
  }
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

bool StopSignals::OnSignal(std::function<void()> stop) {
  MODBUS_SERVER_REQUIRE(!onSignalCalled_);
  onSignalCalled_ = true;
  try {
    waiter_ = std::thread([this, stop = std::move(stop)] { Wait(stop); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void StopSignals::Wait(const std::function<void()>& stop) {
  const timespec poll{0, kPollNanoseconds};
  while (!done_) {
    // A timeout gives -1 and leads back to done_, so the destructor's join waits about 100 ms at
    // most, unless stop is running.
    if (sigtimedwait(&signals_, nullptr, &poll) >= 0) {
      stop();
      return;
    }
  }
}

}  // namespace modbus_server::tcp
