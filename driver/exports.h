// The module's whole interface to its host: 15 plain C functions with
// undecorated names and the cdecl convention (the caller removes the
// arguments). A host includes this header, or loads the module at run time
// and looks the names up; the *Fn types below are their pointer types.
//
// Threads: the host calls InitEx, StartDevice, CloseDevice and the filters
// from one thread at a time. The others only write constants.

#ifndef MODBUS_SERVER_DRIVER_EXPORTS_H_
#define MODBUS_SERVER_DRIVER_EXPORTS_H_

#include <cstdint>

#include "request/host_records.h"

#if defined(_WIN32)
#define KALVORA_CALL __cdecl
#else
#define KALVORA_CALL
#endif

// On Windows the module-definition file MODBUS_SERVER.def alone names the
// exports and their ordinals; elsewhere every other symbol stays hidden.
#if defined(MODBUS_SERVER_BUILDING) && !defined(_WIN32)
#define KALVORA_EXPORT __attribute__((visibility("default")))
#else
#define KALVORA_EXPORT
#endif

// A 4104-byte reply comes back through a hidden pointer. On 32-bit Windows
// the caller, not the callee, removes that pointer from the stack, as
// Windows compilers expect of cdecl. mingw does so by default; the attribute
// keeps the contract from resting on that default. Other platforms keep
// their own ABI.
#if defined(__i386__) && defined(__GNUC__) && defined(_WIN32)
#define KALVORA_REPLY_RETURN __attribute__((callee_pop_aggregate_return(0)))
#else
#define KALVORA_REPLY_RETURN
#endif

using modbus_server::AttributeRecord;
using modbus_server::DeviceTypeRecord;
using modbus_server::ReplyRecord;
using modbus_server::RequestRecord;

extern "C" {

// Does nothing: the memory survives and the device may start again.
KALVORA_EXPORT void KALVORA_CALL KALVORA_DRV_CloseDevice(void);
// Writes the constant fields of *record (at least 82 bytes); returns 1.
KALVORA_EXPORT uint32_t KALVORA_CALL
KALVORA_DRV_GetAttributeEx(AttributeRecord* record);
// Stores 4 in *rowCount and copies the 4 device-table rows (1800 bytes).
KALVORA_EXPORT void KALVORA_CALL
KALVORA_DRV_GetDeviceTableEx(DeviceTypeRecord* rows, uint32_t* rowCount);
// Takes *parameterWord as the update time, in the unit of the requests'
// time stamps. The first argument is not read.
KALVORA_EXPORT void KALVORA_CALL
KALVORA_DRV_InitEx(uint32_t unused, const uint16_t* parameterWord);
// The constant reply: inputCode 5, every other byte 0.
KALVORA_EXPORT KALVORA_REPLY_RETURN ReplyRecord KALVORA_CALL
KALVORA_DRV_InputFilter(void);
// Serves one read, write or erase request (at least 4156 bytes).
KALVORA_EXPORT KALVORA_REPLY_RETURN ReplyRecord KALVORA_CALL
KALVORA_DRV_OutputFilter(RequestRecord* request);
// 3: both settings-panel fields are enabled.
KALVORA_EXPORT uint8_t KALVORA_CALL KALVORA_DRV_PARAMETER_ENABLE(void);
// Builds the table of declared areas; clears the erase flag.
KALVORA_EXPORT void KALVORA_CALL KALVORA_DRV_StartDevice(void);
// Writes update-time choice `index` ("0" to "25" for 0 to 38) and its NUL.
KALVORA_EXPORT void KALVORA_CALL KALVORA_DRV_TIMEOUT_COMBO_DATA(uint32_t index,
                                                                char* text);
// 39: the number of update-time choices.
KALVORA_EXPORT uint32_t KALVORA_CALL KALVORA_DRV_TIMEOUT_COMBO_NO(void);
// Writes "Update time (sec) :" and its NUL (20 bytes).
KALVORA_EXPORT void KALVORA_CALL KALVORA_DRV_TIMEOUT_DESCRIPTION(char* text);
// Writes "Send response delay (ms) :" and its NUL (27 bytes).
KALVORA_EXPORT void KALVORA_CALL
KALVORA_DRV_TURN_AROUND_DESCRIPTION(char* text);
// Stores 0 in *low and 65535 in *high.
KALVORA_EXPORT void KALVORA_CALL
KALVORA_DRV_TURN_AROUND_LINE_DATA(uint32_t* low, uint32_t* high);
// 1: the kind of the response-delay field.
KALVORA_EXPORT uint8_t KALVORA_CALL KALVORA_DRV_TURN_AROUND_TYPE(void);
// "SHA:" and 40 lowercase hex digits, at one address for the module's life.
KALVORA_EXPORT const char* KALVORA_CALL ___kalvora_sha_sign(void);

}  // extern "C"

namespace modbus_server {

using CloseDeviceFn = void(KALVORA_CALL*)();
using GetAttributeExFn = uint32_t(KALVORA_CALL*)(AttributeRecord*);
using GetDeviceTableExFn = void(KALVORA_CALL*)(DeviceTypeRecord*, uint32_t*);
using InitExFn = void(KALVORA_CALL*)(uint32_t, const uint16_t*);
using InputFilterFn = KALVORA_REPLY_RETURN ReplyRecord(KALVORA_CALL*)();
using OutputFilterFn =
    KALVORA_REPLY_RETURN ReplyRecord(KALVORA_CALL*)(RequestRecord*);
using ParameterEnableFn = uint8_t(KALVORA_CALL*)();
using StartDeviceFn = void(KALVORA_CALL*)();
using TimeoutComboDataFn = void(KALVORA_CALL*)(uint32_t, char*);
using TimeoutComboNoFn = uint32_t(KALVORA_CALL*)();
using TimeoutDescriptionFn = void(KALVORA_CALL*)(char*);
using TurnAroundDescriptionFn = void(KALVORA_CALL*)(char*);
using TurnAroundLineDataFn = void(KALVORA_CALL*)(uint32_t*, uint32_t*);
using TurnAroundTypeFn = uint8_t(KALVORA_CALL*)();
using ShaSignFn = const char*(KALVORA_CALL*)();

}  // namespace modbus_server

#endif  // MODBUS_SERVER_DRIVER_EXPORTS_H_
