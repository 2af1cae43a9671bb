#include <windows.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "host/port/stop_signals.h"
#include "util/contract.h"

namespace modbus_server::port {
namespace {

// How long the handler of a closing console holds the process open for the
// program to wind down: Windows ends it 5 s after the event anyway.
constexpr DWORD kCloseGraceMs = 4000;

// The system calls the console handler on a thread that it starts for each
// event; the handler passes the request on to whoever OnSignal named.
struct ConsoleStop {
  std::mutex mutex;  // guards the three members below
  std::function<void()> stop;
  bool requested = false;
  bool onSignalCalled = false;
  // Set when the StopSignals ends, which a closing console waits for.
  HANDLE ended = nullptr;

  void Request() {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (requested) return;
      requested = true;
      call = std::move(stop);
    }
    if (call) call();
  }
};

std::atomic<ConsoleStop*> current{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  ConsoleStop* state = current;
  if (state == nullptr) return FALSE;
  state->Request();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
      event == CTRL_SHUTDOWN_EVENT) {
    // Windows ends the process as soon as this returns.
    WaitForSingleObject(state->ended, kCloseGraceMs);
  }
  return TRUE;
}

}  // namespace

struct StopSignals::State : ConsoleStop {};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  state_->ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  current = state_.get();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  current = nullptr;
  if (state_->ended != nullptr) {
    SetEvent(state_->ended);
    // A handler still waiting may hold the state; the process ends with it.
    static_cast<void>(state_.release());
  }
}

bool StopSignals::OnSignal(std::function<void()> stop) {
  bool requested = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    MODBUS_SERVER_REQUIRE(!state_->onSignalCalled);
    state_->onSignalCalled = true;
    requested = state_->requested;
    if (!requested) state_->stop = std::move(stop);
  }
  if (requested) stop();
  return state_->ended != nullptr;
}

}  // namespace modbus_server::port
