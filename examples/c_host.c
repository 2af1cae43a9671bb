/* A host written in C that knows the module only through
 * modbus_server/exports.h: it loads the module given on the command line, finds
 * every export by name, writes three holding registers and reads them back
 * under read pacing (the first read registers the range, the next one is
 * answered).
 *
 * usage: c_host MODULE_PATH   (exit status 0 when every check held) */

#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdio.h>
#include <string.h>

#define KALVORA_NO_1_0_NAMES
#include "modbus_server/exports.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* Every export's pointer, named as in the export list. */
struct Exports {
#define SLOT(ordinal, name, shortName, result, parameters) name##_Fn shortName;
  KALVORA_EXPORT_LIST(SLOT)
#undef SLOT
};

static int failures = 0;

static void Check(int holds, const char* what) {
  printf("%s: %s\n", holds ? "ok" : "FAILED", what);
  if (!holds) ++failures;
}

/* Looks name up into *slot (a function pointer of size bytes). */
static int LookUp(void* library, const char* name, void* slot, size_t size) {
#if defined(_WIN32)
  FARPROC address = GetProcAddress((HMODULE)library, name);
#else
  void* address = dlsym(library, name);
#endif
  if (address == NULL || size != sizeof address) {
    fprintf(stderr, "c_host: the module does not export %s\n", name);
    return 0;
  }
  memcpy(slot, &address, size);
  return 1;
}

static void* Open(const char* path) {
#if defined(_WIN32)
  return (void*)LoadLibraryA(path);
#else
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

static void Close(void* library) {
#if defined(_WIN32)
  FreeLibrary((HMODULE)library);
#else
  dlclose(library);
#endif
}

static KALVORA_RequestRecord Request(uint8_t command, uint16_t count,
                                     uint32_t time) {
  KALVORA_RequestRecord request;
  int i;
  memset(&request, 0, sizeof request);
  request.command = command;
  request.functionCode = 16; /* holding registers */
  request.unit = 1;
  request.address = 100;
  request.count = count;
  for (i = 0; i < 4; ++i) request.timeStamp[i] = (uint8_t)(time >> (8 * i));
  return request;
}

static void WriteAndPacedRead(const struct Exports* e) {
  static const uint16_t kWords[3] = {0x1234, 0xBEEF, 7};
  const uint16_t updateTime = 10;
  KALVORA_RequestRecord request = Request(KALVORA_CommandWrite, 3, 100);
  KALVORA_ReplyRecord reply;
  int i, same = 1;

  e->InitEx(0, &updateTime);
  e->StartDevice();
  for (i = 0; i < 3; ++i) {
    request.words[2 * i] = (uint8_t)(kWords[i] & 0xFF);
    request.words[2 * i + 1] = (uint8_t)(kWords[i] >> 8);
  }
  reply = e->OutputFilter(&request);
  Check(reply.outputCode == KALVORA_OutputFilterCode && reply.byteCount == 0,
        "a write gets the empty reply");

  request = Request(KALVORA_CommandRead, 3, 100);
  reply = e->OutputFilter(&request);
  Check(reply.outputCode == KALVORA_OutputFilterCode && reply.byteCount == 0,
        "the first read registers its range and gets no words");

  request = Request(KALVORA_CommandRead, 3, 105);
  reply = e->OutputFilter(&request);
  for (i = 0; i < 3; ++i) {
    const uint16_t word =
        (uint16_t)(reply.data[2 * i] | reply.data[2 * i + 1] << 8);
    same = same && word == kWords[i];
  }
  Check(reply.byteCount == 6 && same,
        "a read 5 later returns the three words written");

  reply = e->InputFilter();
  Check(reply.inputCode == KALVORA_InputFilterCode && reply.outputCode == 0,
        "the input filter gives its constant reply");
}

int main(int argc, char** argv) {
  struct Exports e;
  void* library;
  int resolved = 1;

  if (argc != 2) {
    fprintf(stderr, "usage: c_host MODULE_PATH\n");
    return 2;
  }
  library = Open(argv[1]);
  if (library == NULL) {
    fprintf(stderr, "c_host: cannot load %s\n", argv[1]);
    return 2;
  }
#define RESOLVE(ordinal, name, shortName, result, parameters) \
  resolved =                                                  \
      resolved && LookUp(library, #name, &e.shortName, sizeof e.shortName);
  KALVORA_EXPORT_LIST(RESOLVE)
#undef RESOLVE
  if (!resolved) {
    Close(library);
    return 2;
  }
  Check(strncmp(e.ShaSign(), "SHA:", 4) == 0, "the signature text");
  WriteAndPacedRead(&e);
  Close(library);
  return failures == 0 ? 0 : 1;
}
