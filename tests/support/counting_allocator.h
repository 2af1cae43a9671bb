// Replaces the global operator new and delete of a test binary with a
// counting version that can also be told to fail. Link counting_allocator.cc
// into exactly the binaries that want it.
//
// Threads: the counters are plain globals; tests use them from one thread.

#ifndef MODBUS_SERVER_TESTS_SUPPORT_COUNTING_ALLOCATOR_H_
#define MODBUS_SERVER_TESTS_SUPPORT_COUNTING_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>

namespace modbus_server::testing {

struct AllocationCounts {
  uint64_t allocations = 0;  // calls of operator new that succeeded
  uint64_t bytes = 0;        // bytes they asked for
  // Bytes that blocks taken while counting still hold, by the allocator's
  // own count (its usable size of each block), less those of blocks given
  // back while counting.
  int64_t heldBytes = 0;
  uint64_t releases = 0;  // calls of operator delete with a pointer
  uint64_t failures = 0;  // allocations refused on purpose
};

// What the injector does with the allocations it counts.
enum class FailureMode { kNever, kOnlyNth, kNthAndAfter };

// Starts counting from zero. With kOnlyNth the nth allocation from now
// (1-based) throws std::bad_alloc and later ones succeed; with kNthAndAfter
// that one and every later one fail, as when memory stays exhausted.
void StartCounting(FailureMode mode = FailureMode::kNever, uint64_t nth = 0);
// Stops counting and failing; returns what was counted since StartCounting.
AllocationCounts StopCounting();
// What was counted since StartCounting, counting on.
AllocationCounts CountsSoFar();

}  // namespace modbus_server::testing

#endif  // MODBUS_SERVER_TESTS_SUPPORT_COUNTING_ALLOCATOR_H_
