// A vector of trivially copyable elements whose first kInline live inside
// it, where its heap pointer goes later: a store of a page or two keeps
// its page index in place, so that creating it takes one allocation less
// and erasing it one free less. Sizes are 32-bit.
//
// Error handling: reserve gives the strong guarantee; nothing else
// allocates.

#ifndef MODBUS_SERVER_STORE_INLINE_VECTOR_H_
#define MODBUS_SERVER_STORE_INLINE_VECTOR_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "util/contract.h"

namespace modbus_server {

template <typename T, uint32_t kInlineCount>
class InlineVector {
  static_assert(std::is_trivially_copyable_v<T>);
  static_assert(kInlineCount >= 1);

 public:
  // The elements held in place, before the first allocation.
  static constexpr uint32_t kInline = kInlineCount;

  InlineVector() = default;
  InlineVector(const InlineVector&) = delete;
  InlineVector& operator=(const InlineVector&) = delete;
  ~InlineVector() {
    if (OnHeap()) ::operator delete(heap_);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  T* data() { return OnHeap() ? heap_ : inline_; }
  const T* data() const { return OnHeap() ? heap_ : inline_; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  // REQUIRES: i < size().
  T& operator[](size_t i) {
    MODBUS_SERVER_REQUIRE(i < size_);
    return data()[i];
  }
  const T& operator[](size_t i) const {
    MODBUS_SERVER_REQUIRE(i < size_);
    return data()[i];
  }
  // REQUIRES: !empty().
  T& back() {
    MODBUS_SERVER_REQUIRE(size_ != 0);
    return data()[size_ - 1];
  }

  // Makes room for `capacity` elements. Strong guarantee.
  // REQUIRES: capacity <= 2^32 - 1.
  void reserve(size_t capacity) {
    MODBUS_SERVER_REQUIRE(capacity <= UINT32_MAX);
    if (capacity <= capacity_) return;
    // Where size_t has 32 bits, the bytes of a large capacity overflow.
    if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    T* bigger = static_cast<T*>(::operator new(capacity * sizeof(T)));
    std::memcpy(bigger, data(), size_ * sizeof(T));
    if (OnHeap()) ::operator delete(heap_);
    heap_ = bigger;
    capacity_ = static_cast<uint32_t>(capacity);
  }
  // REQUIRES: size() < capacity().
  void push_back(const T& element) {
    MODBUS_SERVER_REQUIRE(size_ < capacity_);
    data()[size_++] = element;
  }
  // Grows to `size` elements; the new ones are value-initialised.
  // REQUIRES: size_ <= size <= capacity().
  void resize(size_t size) {
    MODBUS_SERVER_REQUIRE(size_ <= size && size <= capacity_);
    T* elements = data();
    for (size_t i = size_; i < size; ++i) elements[i] = T{};
    size_ = static_cast<uint32_t>(size);
  }

 private:
  bool OnHeap() const { return capacity_ > kInline; }

  union {
    T* heap_;
    T inline_[kInline];
  };
  uint32_t size_ = 0;
  uint32_t capacity_ = kInline;
};

}  // namespace modbus_server

#endif  // MODBUS_SERVER_STORE_INLINE_VECTOR_H_
