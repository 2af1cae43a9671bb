// The version of a loaded Windows library: the product version text of its
// version resource (US English, Unicode), which names the commit, else the
// file version of its VS_FIXEDFILEINFO as "major.minor.patch".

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

// The product version text in info; "" when there is none.
std::string ProductVersionText(const std::vector<char>& info) {
  void* text = nullptr;
  UINT characters = 0;
  if (!VerQueryValueW(info.data(),
                      L"\\StringFileInfo\\040904b0\\ProductVersion", &text,
                      &characters) ||
      characters == 0) {
    return "";
  }
  std::string version;
  for (const wchar_t* c = static_cast<const wchar_t*>(text); *c != L'\0';
       ++c) {
    // Version texts are ASCII; anything else makes it no version text.
    if (*c < 0x20 || *c > 0x7E) return "";
    version += static_cast<char>(*c);
  }
  return version;
}

// "major.minor.patch" of the fixed file version in info; "" when there is
// none.
std::string FixedFileVersion(const std::vector<char>& info) {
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

}  // namespace

std::string DynamicLibrary::Version() const {
  const std::wstring file = LibraryFile(static_cast<HMODULE>(handle_));
  if (file.empty()) return "";
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<char> info(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, info.data())) return "";
  const std::string text = ProductVersionText(info);
  return text.empty() ? FixedFileVersion(info) : text;
}

}  // namespace modbus_server::port
