/* The module's whole interface to its host: the records it exchanges, the
 * constants a host needs and 15 plain C functions with undecorated names and
 * the cdecl convention (the caller removes the arguments).
 *
 * A host includes this header alone, from C (C99 or later) or C++, and
 * either links the module or loads it at run time and looks the names up;
 * KALVORA_DRV_..._Fn are the pointer types of the exports.
 *
 * Records are byte-exact and little-endian; no field is aligned, so they
 * are packed. Word fields are bytes: word i of `words` or `data` is bytes
 * 2i (low) and 2i + 1 (high), never swapped by the module.
 *
 * Threads: the host calls InitEx, StartDevice, CloseDevice and the filters
 * from one thread at a time. The others only write constants.
 *
 * Every name here starts with KALVORA_. The names of 1.0.0's C header
 * (RequestRecord, MaxRequestWords, ...) are defined too, as aliases, unless
 * the host defines KALVORA_NO_1_0_NAMES before it includes this header.
 * docs/API.md is the reference of every export and record. */

#ifndef MODBUS_SERVER_INCLUDE_MODBUS_SERVER_EXPORTS_H_
#define MODBUS_SERVER_INCLUDE_MODBUS_SERVER_EXPORTS_H_

#include <stddef.h>
#include <stdint.h>

/* cdecl: the caller removes the arguments. MSVC, clang and GCC on Windows
 * all spell it __cdecl. */
#if defined(_MSC_VER) || defined(_WIN32)
#define KALVORA_CALL __cdecl
#else
#define KALVORA_CALL
#endif

/* On Windows the module-definition file alone names the exports and their
 * ordinals; elsewhere every other symbol stays hidden. */
#if defined(MODBUS_SERVER_BUILDING) && !defined(_WIN32)
#define KALVORA_EXPORT __attribute__((visibility("default")))
#else
#define KALVORA_EXPORT
#endif

/* A 4104-byte reply comes back through a hidden pointer. On 32-bit Windows
 * the caller, not the callee, removes that pointer from the stack: the
 * convention of MSVC for cdecl, and clang's for Windows targets, with no
 * attribute. mingw's GCC does so by default; the attribute keeps the
 * contract from resting on that default. Other platforms keep their own
 * ABI. */
#if defined(_MSC_VER) || defined(__clang__)
#define KALVORA_REPLY_RETURN
#elif defined(__GNUC__) && defined(__i386__) && defined(_WIN32)
#define KALVORA_REPLY_RETURN __attribute__((callee_pop_aggregate_return(0)))
#else
#define KALVORA_REPLY_RETURN
#endif

/* The most words that one request moves and one reply returns. */
enum { KALVORA_MaxRequestWords = 2048 };

/* KALVORA_RequestRecord.command. Any other value gets the empty reply. */
enum {
  KALVORA_CommandRead = 0,
  KALVORA_CommandWrite = 1,
  KALVORA_CommandErase = 2
};

/* The code in every reply: outputCode of OutputFilter's replies, inputCode
 * of InputFilter's. The empty reply is KALVORA_OutputFilterCode and zeros. */
enum { KALVORA_OutputFilterCode = 8, KALVORA_InputFilterCode = 5 };

/* The room that the exports which write into the host's memory need, in
 * bytes (or rows), terminating NUL included. */
enum {
  /* GetDeviceTableEx: this many KALVORA_DeviceTypeRecord rows. */
  KALVORA_DeviceTableRows = 4,
  /* TIMEOUT_COMBO_DATA: room for the text of any index (at most 12). */
  KALVORA_TimeoutComboTextBytes = 16,
  /* TIMEOUT_DESCRIPTION: "Update time (sec) :". */
  KALVORA_TimeoutDescriptionBytes = 20,
  /* TURN_AROUND_DESCRIPTION: "Send response delay (ms) :". */
  KALVORA_TurnAroundDescriptionBytes = 27
};

#pragma pack(push, 1)

/* One request, in the host's memory; at least 4156 bytes. Only the named
 * fields are read; the host* bytes belong to the host. The module writes
 * only `count`: to KALVORA_MaxRequestWords when a write or erase asks for
 * more. */
typedef struct KALVORA_RequestRecord {
  uint8_t hostBytes0[36];
  uint8_t command; /* KALVORA_Command... */
  uint8_t hostByte37;
  uint8_t unit;
  uint8_t functionCode; /* selects the Modbus table, nothing else */
  uint8_t hostBytes40[4];
  uint32_t address;
  uint8_t hostBytes48[4];
  uint16_t count;
  uint8_t words[2 * KALVORA_MaxRequestWords]; /* the words of a write */
  uint8_t hostBytes4150[2];
  uint8_t timeStamp[4]; /* the host's time, lowest byte first */
} KALVORA_RequestRecord;

/* The reply of both filter exports: 4104 bytes, zero but for the code and,
 * when words come back, byteCount and data. */
typedef struct KALVORA_ReplyRecord {
  uint8_t reserved0;
  uint8_t inputCode; /* KALVORA_InputFilterCode from the input filter */
  uint8_t reserved2;
  uint8_t outputCode; /* KALVORA_OutputFilterCode, output filter */
  uint32_t byteCount; /* valid bytes in data: twice the words returned */
  uint8_t data[2 * KALVORA_MaxRequestWords];
} KALVORA_ReplyRecord;

/* One row of the device table: 15 NUL-padded text columns of 30 bytes. */
typedef struct KALVORA_DeviceTypeRecord {
  char dataKind[30]; /* "B" bit table, "W" register table */
  char typeName[30]; /* "0x", "1x", "3x", "4x" */
  char typeCode[30]; /* decimal text, gives the area */
  char column3[30];
  char maxAddress[30];
  char column5[30];
  char column6[30];
  char column7[30];
  char column8[30];
  char unusedColumns[6][30];
} KALVORA_DeviceTypeRecord;

/* The device's attribute record; at least 82 bytes. The module writes only
 * the named fields; the host* bytes keep whatever the host had in them. */
typedef struct KALVORA_AttributeRecord {
  char deviceName[14];
  uint8_t hostBytes14[36];
  uint32_t attribute50;
  uint8_t attribute54;
  uint8_t hostByte55;
  uint32_t attribute56;
  uint16_t attribute60;
  uint8_t hostBytes62[6];
  uint32_t attribute68;
  uint8_t hostBytes72[8];
  uint16_t attribute80;
} KALVORA_AttributeRecord;

#pragma pack(pop)

/* The layouts are checked wherever the language can: C++11 and C11 on. */
#if defined(__cplusplus) && \
    (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#define KALVORA_LAYOUT_CHECK(condition) static_assert(condition, #condition)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KALVORA_LAYOUT_CHECK(condition) _Static_assert(condition, #condition)
#endif

#if defined(KALVORA_LAYOUT_CHECK)
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_RequestRecord, command) == 36);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_RequestRecord, unit) == 38);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_RequestRecord, functionCode) == 39);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_RequestRecord, address) == 44);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_RequestRecord, count) == 52);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_RequestRecord, words) == 54);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_RequestRecord, timeStamp) == 4152);
KALVORA_LAYOUT_CHECK(sizeof(KALVORA_RequestRecord) == 4156);

KALVORA_LAYOUT_CHECK(offsetof(KALVORA_ReplyRecord, inputCode) == 1);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_ReplyRecord, outputCode) == 3);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_ReplyRecord, byteCount) == 4);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_ReplyRecord, data) == 8);
KALVORA_LAYOUT_CHECK(sizeof(KALVORA_ReplyRecord) == 4104);

KALVORA_LAYOUT_CHECK(offsetof(KALVORA_DeviceTypeRecord, typeName) == 30);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_DeviceTypeRecord, typeCode) == 60);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_DeviceTypeRecord, maxAddress) == 120);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_DeviceTypeRecord, unusedColumns) == 270);
KALVORA_LAYOUT_CHECK(sizeof(KALVORA_DeviceTypeRecord) == 450);

KALVORA_LAYOUT_CHECK(offsetof(KALVORA_AttributeRecord, attribute50) == 50);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_AttributeRecord, attribute54) == 54);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_AttributeRecord, attribute56) == 56);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_AttributeRecord, attribute60) == 60);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_AttributeRecord, attribute68) == 68);
KALVORA_LAYOUT_CHECK(offsetof(KALVORA_AttributeRecord, attribute80) == 80);
KALVORA_LAYOUT_CHECK(sizeof(KALVORA_AttributeRecord) == 82);
#undef KALVORA_LAYOUT_CHECK
#endif

/* Every export, in ordinal order, as
 *   X(ordinal, name, shortName, result, (parameters))
 * The prototypes and pointer types below, the module-definition file, the
 * version script and the loaders' tables are all made from this list, so
 * an export is added, renamed or moved here and nowhere else. */
#define KALVORA_EXPORT_LIST(X)                                               \
  /* Does nothing: the memory survives and the device may start again. */    \
  X(1, KALVORA_DRV_CloseDevice, CloseDevice, void, (void))                   \
  /* Writes the constant fields of *record (82 bytes or more); returns 1. */ \
  X(2, KALVORA_DRV_GetAttributeEx, GetAttributeEx, uint32_t,                 \
    (KALVORA_AttributeRecord * record))                                      \
  /* Stores KALVORA_DeviceTableRows (4) in *rowCount and copies that many    \
     rows into rows (1800 bytes). */                                         \
  X(3, KALVORA_DRV_GetDeviceTableEx, GetDeviceTableEx, void,                 \
    (KALVORA_DeviceTypeRecord * rows, uint32_t * rowCount))                  \
  /* Takes *parameterWord as the update time, in the unit of the requests'   \
     time stamps. The first argument is not read. */                         \
  X(4, KALVORA_DRV_InitEx, InitEx, void,                                     \
    (uint32_t unused, const uint16_t* parameterWord))                        \
  /* The constant reply: inputCode 5, every other byte 0. */                 \
  X(5, KALVORA_DRV_InputFilter, InputFilter,                                 \
    KALVORA_REPLY_RETURN KALVORA_ReplyRecord, (void))                        \
  /* Serves one read, write or erase request (4156 bytes or more). */        \
  X(6, KALVORA_DRV_OutputFilter, OutputFilter,                               \
    KALVORA_REPLY_RETURN KALVORA_ReplyRecord,                                \
    (KALVORA_RequestRecord * request))                                       \
  /* 3: both settings-panel fields are enabled. */                           \
  X(7, KALVORA_DRV_PARAMETER_ENABLE, ParameterEnable, uint8_t, (void))       \
  /* Builds the table of declared areas; clears the erase flag. */           \
  X(8, KALVORA_DRV_StartDevice, StartDevice, void, (void))                   \
  /* Writes update-time choice `index` ("0" to "25" for 0 to 38, whole       \
     seconds beyond) and its NUL: at most 12 bytes for any index;            \
     KALVORA_TimeoutComboTextBytes (16) always has room. */                  \
  X(9, KALVORA_DRV_TIMEOUT_COMBO_DATA, TimeoutComboData, void,               \
    (uint32_t index, char* text))                                            \
  /* 39: the number of update-time choices. */                               \
  X(10, KALVORA_DRV_TIMEOUT_COMBO_NO, TimeoutComboNo, uint32_t, (void))      \
  /* Writes "Update time (sec) :" and its NUL:                               \
     KALVORA_TimeoutDescriptionBytes (20) bytes. */                          \
  X(11, KALVORA_DRV_TIMEOUT_DESCRIPTION, TimeoutDescription, void,           \
    (char* text))                                                            \
  /* Writes "Send response delay (ms) :" and its NUL:                        \
     KALVORA_TurnAroundDescriptionBytes (27) bytes. */                       \
  X(12, KALVORA_DRV_TURN_AROUND_DESCRIPTION, TurnAroundDescription, void,    \
    (char* text))                                                            \
  /* Stores 0 in *low and 65535 in *high. */                                 \
  X(13, KALVORA_DRV_TURN_AROUND_LINE_DATA, TurnAroundLineData, void,         \
    (uint32_t * low, uint32_t * high))                                       \
  /* 1: the kind of the response-delay field. */                             \
  X(14, KALVORA_DRV_TURN_AROUND_TYPE, TurnAroundType, uint8_t, (void))       \
  /* "SHA:" and 40 lowercase hex digits, at one address for the module's     \
     life. */                                                                \
  X(15, ___kalvora_sha_sign, ShaSign, const char*, (void))

#define KALVORA_DECLARE_EXPORT(ordinal, name, shortName, result, parameters) \
  KALVORA_EXPORT result KALVORA_CALL name parameters;
#define KALVORA_DECLARE_POINTER(ordinal, name, shortName, result, parameters) \
  typedef result(KALVORA_CALL* name##_Fn) parameters;

#if defined(__cplusplus)
extern "C" {
#endif

KALVORA_EXPORT_LIST(KALVORA_DECLARE_EXPORT)
KALVORA_EXPORT_LIST(KALVORA_DECLARE_POINTER)

#if defined(__cplusplus)
} /* extern "C" */
#endif

#undef KALVORA_DECLARE_EXPORT
#undef KALVORA_DECLARE_POINTER

/* The names of 1.0.0's C header, for hosts written against it. The record
 * names are macros, so that their struct tags keep working too. */
#if !defined(KALVORA_NO_1_0_NAMES)
#define RequestRecord KALVORA_RequestRecord
#define ReplyRecord KALVORA_ReplyRecord
#define DeviceTypeRecord KALVORA_DeviceTypeRecord
#define AttributeRecord KALVORA_AttributeRecord
enum { MaxRequestWords = KALVORA_MaxRequestWords };
enum {
  CommandRead = KALVORA_CommandRead,
  CommandWrite = KALVORA_CommandWrite,
  CommandErase = KALVORA_CommandErase
};
enum {
  OutputFilterCode = KALVORA_OutputFilterCode,
  InputFilterCode = KALVORA_InputFilterCode
};
#endif

#endif /* MODBUS_SERVER_INCLUDE_MODBUS_SERVER_EXPORTS_H_ */
