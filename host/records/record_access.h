// The host side's one way to read and write the byte fields of the module's
// records: words at an index, the time stamp, a request built from its
// fields, the words that a request or a reply carries.
//
// Used by mbhost, the TCP front end, the tests, the benchmarks and the
// fuzzers. The module reads its records with code of its own (request/), as
// a host application's code is not the module's; the reference model in
// tests/support/model/ keeps its own independent reading of the bytes too.

#ifndef MODBUS_SERVER_HOST_RECORDS_RECORD_ACCESS_H_
#define MODBUS_SERVER_HOST_RECORDS_RECORD_ACCESS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "modbus_server/exports.h"

namespace modbus_server::records {

// The little-endian number in bytes[0] to bytes[size - 1].
// REQUIRES: size <= 4.
uint32_t LittleEndianAt(const uint8_t* bytes, size_t size);

// Word index of a word field (KALVORA_RequestRecord::words,
// KALVORA_ReplyRecord::data), least significant byte first.
uint16_t WordAt(const uint8_t* words, size_t index);
void SetWordAt(uint8_t* words, size_t index, uint16_t value);

uint32_t TimeStamp(const KALVORA_RequestRecord& request);
void SetTimeStamp(KALVORA_RequestRecord& request, uint32_t time);

// The fields of a request that the module reads, but its words.
struct RequestFields {
  uint8_t command = KALVORA_CommandRead;
  uint8_t functionCode = 0;
  uint8_t unit = 0;
  uint32_t address = 0;
  uint16_t count = 0;
  uint32_t timeStamp = 0;
};

// Stores the fields into request; every other byte stays as it was.
void SetRequestFields(KALVORA_RequestRecord& request,
                      const RequestFields& fields);

// A record of zero bytes with these fields and, from word 0 on, the first
// KALVORA_MaxRequestWords of words (count is not derived from them).
KALVORA_RequestRecord BuildRequest(const RequestFields& fields,
                                   std::span<const uint16_t> words = {});

// The first count words of a request, at most KALVORA_MaxRequestWords.
std::vector<uint16_t> RequestWords(const KALVORA_RequestRecord& request);

// The words in the first byteCount bytes of data, byteCount cut to the size
// of data and to an even number, so a wrong count reads no further.
std::vector<uint16_t> ReplyWords(const KALVORA_ReplyRecord& reply);

// The reply that a filter gives with these words and nothing else: its code
// set, byteCount twice the words (at most KALVORA_MaxRequestWords), every other
// byte 0. No words: the constant reply of InputFilter, the empty reply of
// OutputFilter.
KALVORA_ReplyRecord FilterReply(bool inputFilter,
                                const std::vector<uint16_t>& words = {});

}  // namespace modbus_server::records

#endif  // MODBUS_SERVER_HOST_RECORDS_RECORD_ACCESS_H_
