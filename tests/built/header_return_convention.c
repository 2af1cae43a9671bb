/* Calls the DLL's two filters through the public header's pointer types,
 * as a host built by the compiler at hand does, and checks that the stack
 * pointer after each call is where it was before it: that the header's
 * convention for a returned record (who removes the hidden pointer to the
 * reply) is the DLL's. Built at -O0, where the compiler restores the stack
 * after each call at once; 32-bit Windows only.
 *
 * Usage: header_return_convention MODULE.dll */

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#define KALVORA_NO_1_0_NAMES
#include "modbus_server/exports.h"

#define READ_STACK_POINTER(into) __asm__ volatile("movl %%esp, %0" : "=r"(into))

static KALVORA_RequestRecord request;

static int check(int ok, const char* what) {
  if (!ok) fprintf(stderr, "header_return_convention: %s\n", what);
  return ok ? 0 : 1;
}

int main(int argc, char** argv) {
  HMODULE module;
  KALVORA_DRV_OutputFilter_Fn output_filter;
  KALVORA_DRV_InputFilter_Fn input_filter;
  KALVORA_ReplyRecord reply;
  uintptr_t before = 0;
  uintptr_t after = 0;
  int failures = 0;
  if (argc != 2 || (module = LoadLibraryA(argv[1])) == NULL) {
    fprintf(stderr, "usage: header_return_convention MODULE.dll\n");
    return 2;
  }
  output_filter = (KALVORA_DRV_OutputFilter_Fn)(void (*)(void))GetProcAddress(
      module, "KALVORA_DRV_OutputFilter");
  input_filter = (KALVORA_DRV_InputFilter_Fn)(void (*)(void))GetProcAddress(
      module, "KALVORA_DRV_InputFilter");
  if (output_filter == NULL || input_filter == NULL) {
    fprintf(stderr, "header_return_convention: no filter exports\n");
    return 2;
  }

  request.command = 0xFF; /* no command: the empty reply */
  memset(&reply, 0xAA, sizeof reply);
  READ_STACK_POINTER(before);
  reply = output_filter(&request);
  READ_STACK_POINTER(after);
  failures += check(before == after, "OutputFilter moved the stack pointer");
  failures += check(reply.outputCode == KALVORA_OutputFilterCode &&
                        reply.byteCount == 0,
                    "OutputFilter's reply");

  memset(&reply, 0xAA, sizeof reply);
  READ_STACK_POINTER(before);
  reply = input_filter();
  READ_STACK_POINTER(after);
  failures += check(before == after, "InputFilter moved the stack pointer");
  failures += check(reply.inputCode == KALVORA_InputFilterCode &&
                        reply.outputCode == 0,
                    "InputFilter's reply");

  if (failures == 0) printf("header_return_convention: both filters agree\n");
  return failures == 0 ? 0 : 1;
}
