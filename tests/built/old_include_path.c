/* A host of release 1.0 includes the public header by its old path. */
#include "driver/exports.h"

KALVORA_DRV_OutputFilter_Fn old_path_output_filter;
RequestRecord old_path_request;
struct ReplyRecord old_path_reply;
int old_path_words = MaxRequestWords;
