// The Windows module entry. The module keeps no per-thread state, so it
// asks the loader for no thread attach and detach notifications, and it
// reports success for every reason.

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
