/*
 * Answers the same questions through the Win32 API, with fallbacks where a call fails, and turns
 * system error codes into message text for the serial line's errors and notes.
 */
#include <windows.h>

#include "host/port/port.h"
#include "host/port/windows_error.h"

namespace modbus_server::port {

const char* ModuleFileName() { return "MODBUS_SERVER.dll"; }

std::string NativePath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string ExecutableDirectory() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // A path too long for the buffer is cut and reported with the buffer's full size, so >= rejects
  // it.
  if (length == 0 || length >= sizeof path) return "";
  const std::string file(path, length);
  const size_t separator = file.find_last_of("\\/");
  return separator == std::string::npos ? "" : file.substr(0, separator + 1);
}

int UsableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    return 1;
  }
  int count = 0;
  // Each step clears the lowest set bit, so the loop runs once per core: 1011, 1010, 1000, 0
  // counts 3.
  for (; process != 0; process &= process - 1) ++count;
  return count > 0 ? count : 1;
}

// Windows limits a process's handles, sockets among them, only by its
// memory.
std::optional<uint64_t> DescriptorLimit() { return std::nullopt; }

std::optional<uint64_t> RaiseDescriptorLimit() { return std::nullopt; }

std::string SystemErrorText(unsigned long code, const char* fallback) {
  char text[256];
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, text, sizeof text, nullptr);
  // A failed lookup returns length 0, which leaves message empty and selects fallback below.
  std::string message(text, length);
  // System texts end in a full stop and line break; code 5 becomes "Access is denied. (5)" without
  // this trimming.
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = fallback;
  return message + " (" + std::to_string(code) + ")";
}

}  // namespace modbus_server::port
