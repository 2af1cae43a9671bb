// The stand-in module of the front end's fuzz targets: a store of words
// per unit and table, a word nobody wrote being a function of where it is,
// and read replies as its script says. It checks that the gateway calls it
// as the module expects.

#ifndef MODBUS_SERVER_FUZZ_FAKE_MODULE_H_
#define MODBUS_SERVER_FUZZ_FAKE_MODULE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "host/loader/module_loader.h"

namespace modbus_server::fuzz {

// The table that functionCode selects, as the module maps them: 0 coils,
// 1 discrete inputs, 2 holding registers, 3 input registers; -1 for none.
int TableOf(uint8_t functionCode);

inline constexpr int kHoldingRegisterTable = 2;

class FakeModule {
 public:
  // script says how the module answers its read calls, taken in turn:
  // byte % 8 of 0 to 4 answers, 5 and 6 give the empty reply, 7 a reply of
  // the wrong size. REQUIRES: !script.empty(); no other FakeModule lives.
  explicit FakeModule(std::vector<uint8_t> script);
  ~FakeModule();
  FakeModule(const FakeModule&) = delete;
  FakeModule& operator=(const FakeModule&) = delete;

  // Exports whose OutputFilter is this stand-in's.
  const ModuleExports& exports() const { return exports_; }

  uint16_t WordAt(uint8_t unit, int table, uint32_t address) const;
  // How many OutputFilter calls the stand-in has had, and how many wrote.
  size_t Calls() const { return calls_; }
  size_t Writes() const { return writes_; }

  KALVORA_ReplyRecord Filter(const KALVORA_RequestRecord& request);

 private:
  static uint32_t Key(uint8_t unit, int table, uint32_t address) {
    return uint32_t(unit) << 18 | uint32_t(table) << 16 | address;
  }

  ModuleExports exports_{};
  const std::vector<uint8_t> script_;
  size_t next_ = 0;
  size_t calls_ = 0;
  size_t writes_ = 0;
  std::map<uint32_t, uint16_t> written_;
};

}  // namespace modbus_server::fuzz

#endif  // MODBUS_SERVER_FUZZ_FAKE_MODULE_H_
