/*
 * Routes the unaligned forms of global operator new and delete through one malloc-based pair,
 * which tallies calls, bytes and held memory while counting is on and can throw std::bad_alloc at
 * a chosen attempt. StartCounting resets the shared globals before it raises the flag, so a count
 * covers just the calls up to StopCounting. Outside that window the pair acts as plain malloc and
 * free.
 */
#include "tests/support/counting_allocator.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace modbus_server::testing {
namespace {

bool g_counting = false;
FailureMode g_mode = FailureMode::kNever;
uint64_t g_nth = 0;
AllocationCounts g_counts;

bool ShouldFail() {
  if (g_mode == FailureMode::kNever) return false;
  // Refused attempts count too: with nth = 3 the third attempt is 2 + 0 + 1 = 3, and after its
  // refusal the next is 2 + 1 + 1 = 4, which kOnlyNth lets through.
  const uint64_t attempt = g_counts.allocations + g_counts.failures + 1;
  if (g_mode == FailureMode::kOnlyNth) return attempt == g_nth;
  return attempt >= g_nth;
}

void* Allocate(size_t size) {
  if (g_counting && ShouldFail()) {
    ++g_counts.failures;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for exhausted memory, so a zero size asks for one
  // byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (g_counting) {
    ++g_counts.allocations;
    g_counts.bytes += size;
    g_counts.heldBytes += static_cast<int64_t>(malloc_usable_size(p));
  }
  return p;
}

void Release(void* p) {
  if (p == nullptr) return;
  if (g_counting) {
    ++g_counts.releases;
    // A block taken before counting began lowers the sum as well, so it can go below zero.
    g_counts.heldBytes -= static_cast<int64_t>(malloc_usable_size(p));
  }
  std::free(p);
}

}  // namespace

void StartCounting(FailureMode mode, uint64_t nth) {
  g_counts = AllocationCounts{};
  g_mode = mode;
  g_nth = nth;
  g_counting = true;
}

AllocationCounts StopCounting() {
  g_counting = false;
  g_mode = FailureMode::kNever;
  return g_counts;
}

AllocationCounts CountsSoFar() { return g_counts; }

}  // namespace modbus_server::testing

using modbus_server::testing::Allocate;
using modbus_server::testing::Release;

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
