#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

#include "host/port/stop_signals.h"
#include "util/contract.h"

namespace modbus_server::port {
namespace {

// How often the waiter looks whether it is still wanted.
constexpr long kPollNanoseconds = 100'000'000;

}  // namespace

struct StopSignals::State {
  sigset_t signals;
  sigset_t previousMask;
  bool onSignalCalled = false;
  std::atomic<bool> done{false};
  std::thread waiter;

  void Wait(const std::function<void()>& stop) {
    const timespec poll{0, kPollNanoseconds};
    while (!done) {
      if (sigtimedwait(&signals, nullptr, &poll) >= 0) {
        stop();
        return;
      }
    }
  }
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &state_->signals, &state_->previousMask);
  signal(SIGPIPE, SIG_IGN);
}

StopSignals::~StopSignals() {
  state_->done = true;
  if (state_->waiter.joinable()) state_->waiter.join();
  const timespec now{0, 0};
  while (sigtimedwait(&state_->signals, nullptr, &now) >= 0) {
  }
  pthread_sigmask(SIG_SETMASK, &state_->previousMask, nullptr);
}

bool StopSignals::OnSignal(std::function<void()> stop) {
  MODBUS_SERVER_REQUIRE(!state_->onSignalCalled);
  state_->onSignalCalled = true;
  try {
    State* state = state_.get();
    state_->waiter =
        std::thread([state, stop = std::move(stop)] { state->Wait(stop); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace modbus_server::port
