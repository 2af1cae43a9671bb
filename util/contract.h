// Checked contracts. A precondition stated as "REQUIRES: ..." beside a
// function is checked with MODBUS_SERVER_REQUIRE at the function's entry in
// the builds that check contracts (the asan and fuzz presets turn on
// MODBUS_SERVER_CHECK_CONTRACTS); a failed check names the condition and
// its place on stderr and aborts. The builds that ship compile the
// condition but never evaluate it, so a check costs them nothing.
//
// Lifetimes ("X must outlive Y") are not preconditions of a call and are
// not stated as REQUIRES; AddressSanitizer, in the same builds, reports any
// use of an object that has gone.

#ifndef MODBUS_SERVER_UTIL_CONTRACT_H_
#define MODBUS_SERVER_UTIL_CONTRACT_H_

#if MODBUS_SERVER_CHECK_CONTRACTS
#include <cstdio>
#include <cstdlib>
#endif

namespace modbus_server {

#if MODBUS_SERVER_CHECK_CONTRACTS
inline constexpr bool kContractsChecked = true;

[[noreturn]] inline void ContractFailed(const char* condition, const char* file,
                                        int line) {
  std::fprintf(stderr, "%s:%d: contract failed: REQUIRES %s\n", file, line,
               condition);
  std::abort();
}

#define MODBUS_SERVER_REQUIRE(condition) \
  ((condition)                           \
       ? static_cast<void>(0)            \
       : ::modbus_server::ContractFailed(#condition, __FILE__, __LINE__))
#else
inline constexpr bool kContractsChecked = false;

// Never evaluated, but a use of what it names, so that a helper that only
// a check calls raises no warning of an unused function.
#define MODBUS_SERVER_REQUIRE(condition) \
  static_cast<void>(false && static_cast<bool>(condition))
#endif

}  // namespace modbus_server

#endif  // MODBUS_SERVER_UTIL_CONTRACT_H_
