// InlineVector on its own: elements in place up to kInline, then in one
// heap block after a reserve beyond that; the contents across the move;
// resize's value-initialised elements. Built once more with the counting
// operator new (MODBUS_SERVER_TEST_COUNTS_ALLOCATIONS, see
// tests/CMakeLists.txt), it also checks what the vector allocates and frees
// and the strong guarantee of reserve.

#include "store/inline_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if MODBUS_SERVER_TEST_COUNTS_ALLOCATIONS
#include "tests/counting_allocator.h"
#endif

namespace modbus_server {
namespace {

// Wider than a heap pointer on every platform, where uint16_t is narrower:
// the inline room is then smaller than the pointer that shares it.
struct Triple {
  uint32_t a, b, c;
  bool operator==(const Triple&) const = default;
};

template <typename T>
T ElementOf(uint32_t i) {
  if constexpr (std::is_same_v<T, Triple>) {
    return {0xA0000000u + i, ~i, 0x5A5A0000u ^ i};
  } else {
    return static_cast<T>(0xA5A5u + 7 * i);
  }
}

template <typename V>
using ElementType = std::remove_cvref_t<decltype(*std::declval<V&>().data())>;

// Elements 0 .. n-1 of the sequence that the tests push.
template <typename V>
std::vector<ElementType<V>> FirstElements(size_t n) {
  std::vector<ElementType<V>> elements;
  for (size_t i = 0; i < n; ++i) {
    elements.push_back(ElementOf<ElementType<V>>(static_cast<uint32_t>(i)));
  }
  return elements;
}

template <typename V>
void PushUpTo(V& v, size_t n) {
  while (v.size() < n) {
    v.push_back(ElementOf<ElementType<V>>(static_cast<uint32_t>(v.size())));
  }
}

template <typename V>
std::vector<ElementType<V>> Contents(const V& v) {
  return {v.begin(), v.end()};
}

// Whether the elements lie inside the vector object itself.
template <typename V>
bool InPlace(const V& v) {
  const auto* object = reinterpret_cast<const unsigned char*>(&v);
  const auto* elements = reinterpret_cast<const unsigned char*>(v.data());
  const std::less<const unsigned char*> below;
  return !below(elements, object) && below(elements, object + sizeof v);
}

template <typename V>
class InlineVectorTest : public ::testing::Test {};

// An inline room narrower than the heap pointer, one as wide as the page
// table's, and one of several elements.
using Shapes =
    ::testing::Types<InlineVector<uint16_t, 1>, InlineVector<Triple, 2>,
                     InlineVector<uint32_t, 5>>;
TYPED_TEST_SUITE(InlineVectorTest, Shapes);

TYPED_TEST(InlineVectorTest, HoldsUpToTheInlineCountInPlace) {
  using V = TypeParam;
  V v;
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.capacity(), V::kInline);
  EXPECT_TRUE(InPlace(v));

  v.reserve(0);
  v.reserve(V::kInline);
  EXPECT_EQ(v.capacity(), V::kInline) << "no reserve within the room moves";
  for (size_t n = 1; n <= V::kInline; ++n) {
    PushUpTo(v, n);
    EXPECT_EQ(v.size(), n);
    EXPECT_FALSE(v.empty());
    EXPECT_EQ(v.back(), ElementOf<ElementType<V>>(uint32_t(n - 1)));
  }
  EXPECT_TRUE(InPlace(v));
  EXPECT_EQ(v.capacity(), V::kInline);
  EXPECT_EQ(Contents(v), FirstElements<V>(V::kInline));
}

// The heap pointer shares its bytes with the inline room: the elements
// must be copied out before it is written, and read from the heap after.
TYPED_TEST(InlineVectorTest, AReserveBeyondTheRoomMovesTheElementsToTheHeap) {
  using V = TypeParam;
  V v;
  PushUpTo(v, V::kInline);
  v.reserve(V::kInline + 1);
  EXPECT_FALSE(InPlace(v));
  EXPECT_GE(v.capacity(), V::kInline + 1);
  EXPECT_EQ(v.size(), V::kInline);
  EXPECT_EQ(Contents(v), FirstElements<V>(V::kInline));

  PushUpTo(v, v.capacity());
  const size_t full = v.size();
  EXPECT_EQ(Contents(v), FirstElements<V>(full));

  // From one heap block to a bigger one.
  v.reserve(3 * full + 2);
  EXPECT_GE(v.capacity(), 3 * full + 2);
  EXPECT_EQ(Contents(v), FirstElements<V>(full));
  PushUpTo(v, 3 * full + 2);
  EXPECT_EQ(Contents(v), FirstElements<V>(3 * full + 2));

  // Reserving less than the capacity changes nothing.
  const auto* elements = v.data();
  const size_t capacity = v.capacity();
  for (size_t smaller : {size_t{0}, size_t{1}, size_t{V::kInline}, capacity}) {
    v.reserve(smaller);
    EXPECT_EQ(v.data(), elements);
    EXPECT_EQ(v.capacity(), capacity);
  }
  EXPECT_EQ(Contents(v), FirstElements<V>(3 * full + 2));
}

// Each element a resize adds is T{}, whatever the memory held before. The
// vector is built in bytes set to 0xEE so that the inline room holds
// garbage; a fresh heap block holds it under AddressSanitizer, which fills
// new blocks.
TYPED_TEST(InlineVectorTest, ResizeValueInitialisesTheNewElementsOnly) {
  using V = TypeParam;
  using T = ElementType<V>;
  alignas(V) unsigned char bytes[sizeof(V)];
  std::memset(bytes, 0xEE, sizeof bytes);
  V& v = *new (bytes) V;  // default-initialised: the room keeps the bytes

  v.push_back(ElementOf<T>(0));
  v.resize(1);
  EXPECT_EQ(Contents(v), FirstElements<V>(1)) << "resize to the size";
  v.resize(V::kInline);
  std::vector<T> expected = FirstElements<V>(1);
  expected.resize(V::kInline);
  EXPECT_EQ(Contents(v), expected);
  EXPECT_TRUE(InPlace(v));

  v.reserve(V::kInline + 6);
  v.push_back(ElementOf<T>(100));
  v.resize(V::kInline + 6);
  expected.push_back(ElementOf<T>(100));
  expected.resize(V::kInline + 6);
  EXPECT_EQ(Contents(v), expected);
  v.~V();
}

#if MODBUS_SERVER_TEST_COUNTS_ALLOCATIONS

using testing::AllocationCounts;
using testing::CountsSoFar;
using testing::FailureMode;
using testing::StartCounting;
using testing::StopCounting;

// The counts are taken into locals and checked once counting has stopped,
// so that no check's own allocations are counted.
TYPED_TEST(InlineVectorTest, AllocatesOnlyBeyondTheRoomAndFreesEveryBlock) {
  using V = TypeParam;
  StartCounting();
  {
    V v;
    PushUpTo(v, V::kInline);
    v.reserve(V::kInline);
  }
  const AllocationCounts inPlace = CountsSoFar();
  AllocationCounts onHeap, regrown, repeated;
  size_t heapCapacity = 0;
  {
    V v;
    PushUpTo(v, V::kInline);
    v.reserve(V::kInline + 1);
    onHeap = CountsSoFar();
    heapCapacity = v.capacity();
    v.reserve(V::kInline + 1);
    v.reserve(1);
    repeated = CountsSoFar();
    v.reserve(4 * V::kInline + 4);
    regrown = CountsSoFar();
  }
  const AllocationCounts all = StopCounting();

  EXPECT_EQ(inPlace.allocations, 0u);
  EXPECT_EQ(inPlace.releases, 0u) << "the inline room is no block to free";
  EXPECT_EQ(onHeap.allocations, 1u);
  EXPECT_EQ(onHeap.releases, 0u);
  EXPECT_GE(onHeap.bytes, heapCapacity * sizeof(ElementType<V>))
      << "the block holds the capacity";
  EXPECT_EQ(repeated.allocations, 1u) << "no reserve within the capacity";
  EXPECT_EQ(regrown.allocations, 2u);
  EXPECT_EQ(regrown.releases, 1u) << "the smaller block is freed";
  EXPECT_EQ(all.allocations, 2u);
  EXPECT_EQ(all.releases, 2u) << "the destructor frees the last block";
  EXPECT_EQ(all.heldBytes, 0);
}

TYPED_TEST(InlineVectorTest, AReserveThatFailsChangesNothing) {
  using V = TypeParam;
  struct Start {
    const char* name;
    size_t capacity;  // reserved beforehand, then filled
  };
  for (const Start& start : {Start{"in place", V::kInline},
                             Start{"on the heap", 2 * V::kInline + 1}}) {
    SCOPED_TRACE(start.name);
    V v;
    v.reserve(start.capacity);
    PushUpTo(v, start.capacity);
    const auto* elements = v.data();
    const size_t capacity = v.capacity();
    const bool inPlace = InPlace(v);

    StartCounting(FailureMode::kOnlyNth, 1);
    bool threw = false;
    try {
      v.reserve(capacity + 3);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const AllocationCounts counts = StopCounting();
    ASSERT_TRUE(threw);
    EXPECT_EQ(counts.failures, 1u);
    EXPECT_EQ(counts.releases, 0u);
    EXPECT_EQ(v.data(), elements);
    EXPECT_EQ(v.capacity(), capacity);
    EXPECT_EQ(InPlace(v), inPlace);
    EXPECT_EQ(Contents(v), FirstElements<V>(capacity));

    // Memory is back: the same reserve goes through.
    v.reserve(capacity + 3);
    EXPECT_GE(v.capacity(), capacity + 3);
    PushUpTo(v, capacity + 3);
    EXPECT_EQ(Contents(v), FirstElements<V>(capacity + 3));
  }
}

#endif  // MODBUS_SERVER_TEST_COUNTS_ALLOCATIONS

}  // namespace
}  // namespace modbus_server
