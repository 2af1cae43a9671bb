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

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/record_access.h"
#include "request/dispatcher.h"
#include "tests/model/reference_model.h"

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
void CheckReply(const ReplyRecord& reply) {
  Check(reply.reserved0 == 0 && reply.inputCode == 0 && reply.reserved2 == 0);
  Check(reply.outputCode == OutputFilterCode);
  Check(reply.byteCount <= sizeof reply.data && reply.byteCount % 2 == 0);
  static const uint8_t kZeros[sizeof reply.data] = {};
  Check(std::memcmp(reply.data + reply.byteCount, kZeros,
                    sizeof reply.data - reply.byteCount) == 0);
}

// Serves one request held in a heap block of exactly the record's size, so
// that the sanitizer sees any access beyond it.
void Serve(DriverModule& module, ReferenceModel& model,
           const std::vector<uint8_t>& record) {
  auto block = std::make_unique<uint8_t[]>(sizeof(RequestRecord));
  std::memcpy(block.get(), record.data(), sizeof(RequestRecord));
  std::vector<uint8_t> modelRecord = record;
  uint8_t modelReply[modbus_server::model::kReplyBytes];
  ReplyRecord reply =
      module.OutputFilter(*reinterpret_cast<RequestRecord*>(block.get()));
  model.OutputFilter(modelRecord.data(), modelReply);
  CheckReply(reply);
  Check(std::memcmp(&reply, modelReply, sizeof reply) == 0);
  Check(std::memcmp(block.get(), modelRecord.data(), sizeof(RequestRecord)) ==
        0);
}

// Bytes for the words of compact requests; a request starts at one of 256
// offsets. Built once, so that no per-call loop dilutes the coverage.
const uint8_t* WordPattern() {
  static const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> bytes(sizeof(RequestRecord::words) + 256);
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = uint8_t(i * 37 + (i >> 8));
    }
    return bytes;
  }();
  return pattern.data();
}

std::vector<uint8_t> CompactRequest(Input& in) {
  std::vector<uint8_t> record(sizeof(RequestRecord), 0);
  RequestRecord r{};
  records::RequestFields fields;
  fields.command = in.Byte();
  fields.unit = in.Byte();
  fields.functionCode = in.Byte();
  fields.address = in.U32();
  fields.count = in.U16();
  fields.timeStamp = in.U32();
  records::SetRequestFields(r, fields);
  std::memcpy(r.words, WordPattern() + in.Byte(), sizeof r.words);
  std::memcpy(record.data(), &r, sizeof r);
  return record;
}

std::vector<uint8_t> RawRequest(Input& in) {
  std::vector<uint8_t> record(sizeof(RequestRecord), 0);
  size_t length = in.U16();
  if (length > record.size()) length = record.size();
  in.Take(record.data(), length);
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  auto module = std::make_unique<DriverModule>();
  ReferenceModel model;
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
        ReplyRecord reply = DriverModule::InputFilter();
        uint8_t expected[modbus_server::model::kReplyBytes];
        ReferenceModel::InputFilter(expected);
        Check(std::memcmp(&reply, expected, sizeof reply) == 0);
        break;
      }
      case 4: Serve(*module, model, CompactRequest(in)); break;
      case 5: Serve(*module, model, RawRequest(in)); break;
    }
  }
  return 0;
}
