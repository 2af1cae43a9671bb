// The version of a loaded Windows library: the file version in the
// VS_FIXEDFILEINFO of its version resource, as "major.minor.patch".

#include <windows.h>

#include <string>
#include <vector>

#include "host/port/dynamic_library.h"

namespace modbus_server::port {
namespace {

// The library's file name; "" when it does not fit a long path.
std::wstring LibraryFile(HMODULE module) {
  std::vector<wchar_t> path(32768);
  const DWORD length =
      GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return L"";
  return std::wstring(path.data(), length);
}

}  // namespace

std::string DynamicLibrary::Version() const {
  const std::wstring file = LibraryFile(static_cast<HMODULE>(handle_));
  if (file.empty()) return "";
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<char> info(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, info.data())) return "";
  void* block = nullptr;
  UINT blockBytes = 0;
  if (!VerQueryValueW(info.data(), L"\\", &block, &blockBytes) ||
      blockBytes < sizeof(VS_FIXEDFILEINFO)) {
    return "";
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
  if (fixed->dwSignature != VS_FFI_SIGNATURE) return "";
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS));
}

}  // namespace modbus_server::port
