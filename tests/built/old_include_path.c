/* A host written against 1.0.0's C header includes it by its old path and
 * uses its names: its records, constants and pointer types. */
#include "driver/exports.h"

KALVORA_DRV_OutputFilter_Fn old_path_output_filter;
KALVORA_DRV_GetAttributeEx_Fn old_path_get_attribute;
RequestRecord old_path_request;
struct ReplyRecord old_path_reply;
DeviceTypeRecord old_path_rows[4];
struct AttributeRecord old_path_attributes;
int old_path_words = MaxRequestWords;
int old_path_commands[] = {CommandRead, CommandWrite, CommandErase};
int old_path_codes[] = {OutputFilterCode, InputFilterCode};
