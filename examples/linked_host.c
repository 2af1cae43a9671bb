/* A host written in C that links the module at load time: it calls the
 * exports by their names, against MODBUS_SERVER.lib or
 * libMODBUS_SERVER.dll.a on Windows and MODBUS_SERVER.so on Linux, and the
 * system's loader loads the module with the host. It prints the device's
 * self-description and writes a holding register and reads it back under
 * read pacing (the first read registers the range, the next one is
 * answered).
 *
 * Build it from the package with CMake (examples/CMakeLists.txt), with
 * pkg-config on Linux, or by hand, for example with mingw-w64:
 *   i686-w64-mingw32-gcc -Iinclude examples/linked_host.c
 *     libMODBUS_SERVER.dll.a -o linked_host.exe
 *
 * usage: linked_host   (exit status 0 when every check held) */

#include <stdio.h>
#include <string.h>

#define KALVORA_NO_1_0_NAMES
#include "modbus_server/exports.h"

static int failures = 0;

static void Check(int holds, const char* what) {
  printf("%s: %s\n", holds ? "ok" : "FAILED", what);
  if (!holds) ++failures;
}

static void Describe(void) {
  KALVORA_AttributeRecord attributes;
  KALVORA_DeviceTypeRecord rows[KALVORA_DeviceTableRows];
  char label[KALVORA_TimeoutDescriptionBytes];
  uint32_t rowCount = 0;
  uint32_t i;

  memset(&attributes, 0, sizeof attributes);
  KALVORA_DRV_GetAttributeEx(&attributes);
  printf("device: %.14s\n", attributes.deviceName);
  KALVORA_DRV_GetDeviceTableEx(rows, &rowCount);
  for (i = 0; i < rowCount && i < KALVORA_DeviceTableRows; ++i) {
    printf("table %.30s: %.30s\n", rows[i].typeName, rows[i].dataKind);
  }
  KALVORA_DRV_TIMEOUT_DESCRIPTION(label);
  printf("panel: %s, %u choices\n", label,
         (unsigned)KALVORA_DRV_TIMEOUT_COMBO_NO());
  Check(rowCount == KALVORA_DeviceTableRows, "four tables");
}

/* One request for holding register 7 of unit 1 at the host's time. */
static KALVORA_RequestRecord Request(uint8_t command, uint32_t time) {
  KALVORA_RequestRecord request;
  int i;
  memset(&request, 0, sizeof request);
  request.command = command;
  request.functionCode = 16;
  request.unit = 1;
  request.address = 7;
  request.count = 1;
  for (i = 0; i < 4; ++i) request.timeStamp[i] = (uint8_t)(time >> (8 * i));
  return request;
}

static void WriteAndRead(void) {
  const uint16_t updateTime = 10;
  KALVORA_RequestRecord request = Request(KALVORA_CommandWrite, 1);
  KALVORA_ReplyRecord reply;

  KALVORA_DRV_InitEx(0, &updateTime);
  KALVORA_DRV_StartDevice();
  request.words[0] = 0x2A;
  KALVORA_DRV_OutputFilter(&request);
  request = Request(KALVORA_CommandRead, 1);
  reply = KALVORA_DRV_OutputFilter(&request);
  Check(reply.byteCount == 0, "the first read registers its range");
  request = Request(KALVORA_CommandRead, 2);
  reply = KALVORA_DRV_OutputFilter(&request);
  Check(reply.byteCount == 2 && reply.data[0] == 0x2A && reply.data[1] == 0,
        "the next read returns the word written");
  KALVORA_DRV_CloseDevice();
}

int main(void) {
  Describe();
  WriteAndRead();
  return failures == 0 ? 0 : 1;
}
