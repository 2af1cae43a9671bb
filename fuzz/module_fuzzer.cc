// libFuzzer target: turns arbitrary bytes into a sequence of lifecycle calls
// and request records for a fresh DriverModule, and runs the reference model
// beside it. Any crash, sanitizer report or disagreement with the model (or
// with the reply's invariants) aborts.
//
// Input: a sequence of operations, each one opcode byte and its operands.
//   0 InitEx       u16 parameter word
//   1 StartDevice
//   2 CloseDevice
//   3 InputFilter
//   4 request      u8 command, unit, functionCode; u32 address; u16 count;
//                  u32 timeStamp; u8 word pattern offset
//   5 raw record   u16 length, then that many bytes (at most 4156) as the
//                  start of the record; the rest of the record is zero
// A missing operand reads as zero; the opcode is taken modulo 6.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/records/record_access.h"
#include "request/dispatcher.h"
#include "tests/support/model/reference_model.h"

namespace {

using modbus_server::DriverModule;
using modbus_server::model::ReferenceModel;
namespace records = modbus_server::records;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return uint16_t(Byte() | Byte() << 8); }
  uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
  size_t Take(uint8_t* to, size_t n) {
    size_t k = n < size_ - pos_ ? n : size_ - pos_;
    std::memcpy(to, data_ + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

// The reply's own invariants, whatever the model says.
void CheckReply(const KALVORA_ReplyRecord& reply) {
  Check(reply.reserved0 == 0 && reply.inputCode == 0 && reply.reserved2 == 0);
  Check(reply.outputCode == KALVORA_OutputFilterCode);
  Check(reply.byteCount <= sizeof reply.data && reply.byteCount % 2 == 0);
  static const uint8_t kZeros[sizeof reply.data] = {};
  Check(std::memcmp(reply.data + reply.byteCount, kZeros,
                    sizeof reply.data - reply.byteCount) == 0);
}

// The buffers of one input's requests, allocated once per input: the
// module's record is a heap block of exactly the record's size, so that the
// sanitizer sees any access beyond it.
struct Buffers {
  std::unique_ptr<uint8_t[]> module =
      std::make_unique<uint8_t[]>(sizeof(KALVORA_RequestRecord));
  std::vector<uint8_t> model =
      std::vector<uint8_t>(sizeof(KALVORA_RequestRecord));
};

// Serves the request in buffers.model to both sides and compares the
// replies and what each did to its record. The two records agree before
// the call (the last call's check shows it) but for the first `changed`
// bytes of buffers.model, which the module's record takes over.
void Serve(DriverModule& module, ReferenceModel& model, Buffers& buffers,
           size_t changed) {
  std::memcpy(buffers.module.get(), buffers.model.data(), changed);
  uint8_t modelReply[modbus_server::model::kReplyBytes];
  KALVORA_ReplyRecord reply = module.OutputFilter(
      *reinterpret_cast<KALVORA_RequestRecord*>(buffers.module.get()));
  model.OutputFilter(buffers.model.data(), modelReply);
  CheckReply(reply);
  Check(std::memcmp(&reply, modelReply, sizeof reply) == 0);
  Check(std::memcmp(buffers.module.get(), buffers.model.data(),
                    sizeof(KALVORA_RequestRecord)) == 0);
}

// Bytes for the words of compact requests; a request starts at one of 256
// offsets. Built once, so that no per-call loop dilutes the coverage.
const uint8_t* WordPattern() {
  static const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> bytes(sizeof(KALVORA_RequestRecord::words) + 256);
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = uint8_t(i * 37 + (i >> 8));
    }
    return bytes;
  }();
  return pattern.data();
}

// Fills the record's fields from the input and its first count words
// (at most 2048) from the pattern; words beyond them keep what the input's
// earlier requests left, on both sides alike. Returns how many bytes from
// the record's start it may have changed but for the last six, which it
// copies to buffers.module itself.
size_t CompactRequest(Input& in, Buffers& buffers) {
  std::vector<uint8_t>& record = buffers.model;
  auto& r = *reinterpret_cast<KALVORA_RequestRecord*>(record.data());
  std::memset(&r, 0, offsetof(KALVORA_RequestRecord, words));
  std::memset(r.hostBytes4150, 0, sizeof r.hostBytes4150);
  records::RequestFields fields;
  fields.command = in.Byte();
  fields.unit = in.Byte();
  fields.functionCode = in.Byte();
  fields.address = in.U32();
  fields.count = in.U16();
  fields.timeStamp = in.U32();
  records::SetRequestFields(r, fields);
  const size_t words = std::min<size_t>(r.count, sizeof r.words / 2);
  std::memcpy(r.words, WordPattern() + in.Byte(), 2 * words);
  constexpr size_t kTail = offsetof(KALVORA_RequestRecord, hostBytes4150);
  std::memcpy(buffers.module.get() + kTail, record.data() + kTail,
              sizeof(KALVORA_RequestRecord) - kTail);
  return offsetof(KALVORA_RequestRecord, words) + 2 * words;
}

// Returns the bytes of the record that it changed: all of them.
size_t RawRequest(Input& in, std::vector<uint8_t>& record) {
  size_t length = in.U16();
  if (length > record.size()) length = record.size();
  const size_t taken = in.Take(record.data(), length);
  std::memset(record.data() + taken, 0, record.size() - taken);
  return record.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  auto module = std::make_unique<DriverModule>();
  ReferenceModel model;
  Buffers buffers;
  while (!in.Done()) {
    switch (in.Byte() % 6) {
      case 0: {
        uint16_t word = in.U16();
        module->InitEx(word);
        model.InitEx(word);
        break;
      }
      case 1:
        module->StartDevice();
        model.StartDevice();
        break;
      case 2: model.CloseDevice(); break;
      case 3: {
        KALVORA_ReplyRecord reply = DriverModule::InputFilter();
        uint8_t expected[modbus_server::model::kReplyBytes];
        ReferenceModel::InputFilter(expected);
        Check(std::memcmp(&reply, expected, sizeof reply) == 0);
        break;
      }
      case 4:
        Serve(*module, model, buffers, CompactRequest(in, buffers));
        break;
      case 5:
        Serve(*module, model, buffers, RawRequest(in, buffers.model));
        break;
    }
  }
  return 0;
}
