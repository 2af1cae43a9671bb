/* The public headers as a host's compiler sees them, compiled by each
 * compiler at hand as C99 and as C++20 with every warning an error: the
 * names they define, and the names of release 1.0 unless
 * KALVORA_NO_1_0_NAMES. Only compiled, never run. */

#include "modbus_server/exports.h"
#include "modbus_server/version_note.h"

KALVORA_DRV_OutputFilter_Fn header_use_output_filter;
KALVORA_DRV_GetDeviceTableEx_Fn header_use_device_table;

size_t header_use_sizes(void);
size_t header_use_sizes(void) {
  char choice_text[KALVORA_TimeoutComboTextBytes];
  char timeout_label[KALVORA_TimeoutDescriptionBytes];
  char delay_label[KALVORA_TurnAroundDescriptionBytes];
  KALVORA_DeviceTypeRecord rows[KALVORA_DeviceTableRows];
  KALVORA_RequestRecord request;
  request.command = KALVORA_CommandWrite;
  request.count = KALVORA_MaxRequestWords;
  return sizeof request + sizeof(KALVORA_ReplyRecord) +
         sizeof(KALVORA_AttributeRecord) + sizeof rows + sizeof choice_text +
         sizeof timeout_label + sizeof delay_label;
}

size_t header_use_version_note(void);
size_t header_use_version_note(void) {
  const char section[] = KALVORA_VERSION_NOTE_SECTION;
  const char owner[] = KALVORA_VERSION_NOTE_OWNER;
  return sizeof section + sizeof owner + KALVORA_VersionNoteType;
}

#if !defined(KALVORA_NO_1_0_NAMES)
/* A host of release 1.0, with the struct tags it could use. */
struct RequestRecord header_use_old_request;
ReplyRecord header_use_old_reply;
struct DeviceTypeRecord header_use_old_rows[4];
AttributeRecord header_use_old_attributes;
int header_use_old_constants(void);
int header_use_old_constants(void) {
  const int constants[] = {MaxRequestWords,  CommandRead,     CommandWrite,
                           CommandErase,     OutputFilterCode, InputFilterCode};
  return constants[0];
}
#endif
