/*
 * Serves the gateway's requests from memory: the exported function forwards each one to the live
 * FakeModule, which checks it and then stores words or builds a read reply. Written words go into
 * a map that WordAt consults before its formula, so later reads return them. The script shapes
 * read replies alone and never alters the stored words.
 */
#include "fake_module.h"

#include "fuzz_support.h"
#include "host/records/record_access.h"
#include "host/tcp/module_gateway.h"

namespace modbus_server::fuzz {
namespace {

// CurrentFilter receives no object, so it finds its instance here.
FakeModule* current = nullptr;

KALVORA_ReplyRecord CurrentFilter(KALVORA_RequestRecord* request) {
  return current->Filter(*request);
}

}  // namespace

int TableOf(uint8_t functionCode) {
  switch (functionCode) {
    case 1:
    case 5:
    case 15: return 0;
    case 2: return 1;
    case 3:
    case 6:
    case 16: return kHoldingRegisterTable;
    case 4: return 3;
    default: return -1;
  }
}

FakeModule::FakeModule(std::vector<uint8_t> script)
    : script_(std::move(script)) {
  // An empty script would make Filter take a remainder by zero.
  Check(current == nullptr && !script_.empty(), "one stand-in with a script");
  current = this;
  exports_.OutputFilter = CurrentFilter;
}

FakeModule::~FakeModule() { current = nullptr; }

uint16_t FakeModule::WordAt(uint8_t unit, int table, uint32_t address) const {
  const auto found = written_.find(Key(unit, table, address));
  if (found != written_.end()) return found->second;
  // For unit 1, holding table 2, address 7: 283521 + 257 + 2 = 283780, and shifting right by 3
  // gives 35472.
  const uint32_t mixed = address * 40503u + unit * 257u + uint32_t(table);
  // Bit tables hold 0 or 1, as the module stores coils.
  return table <= 1 ? uint16_t(mixed >> 7 & 1) : uint16_t(mixed >> 3);
}

KALVORA_ReplyRecord FakeModule::Filter(const KALVORA_RequestRecord& request) {
  ++calls_;
  KALVORA_ReplyRecord reply = records::FilterReply(false);
  const int table = TableOf(request.functionCode);
  Check(table >= 0, "the gateway passed a function code it does not serve");
  if (request.command == KALVORA_CommandWrite) {
    ++writes_;
    // The 64-bit sum cannot wrap, and addresses above 65535 would spill into Key's table bits.
    Check(request.count >= 1 && request.count <= KALVORA_MaxRequestWords &&
              uint64_t{request.address} + request.count <= 65536,
          "a write outside the address space");
    for (uint32_t i = 0; i < request.count; ++i) {
      written_[Key(request.unit, table, request.address + i)] =
          records::WordAt(request.words, i);
    }
    return reply;
  }
  Check(request.command == KALVORA_CommandRead, "neither read nor write");
  Check(request.count == tcp::kReadBlockWords &&
            request.address % tcp::kReadBlockWords == 0 &&
            request.address < 65536,
        "a read that is not one whole block");
  // Only reads advance the script: with {0, 5}, the first read is answered, the second is empty
  // and the third is answered again.
  const uint8_t step = script_[next_++ % script_.size()] % 8;
  if (step == 5 || step == 6) return reply;
  const uint32_t words = step == 7 ? request.count - 1 : request.count;
  for (uint32_t i = 0; i < words; ++i) {
    records::SetWordAt(reply.data, i,
                       WordAt(request.unit, table, request.address + i));
  }
  reply.byteCount = uint16_t(2 * words);
  return reply;
}

}  // namespace modbus_server::fuzz
