// File: inline_vector.h
//
// `InlineVector<T, N>` is a growable array whose first N elements live inside
// the object: arrays that are nearly always short (a dependency index's few
// distinct requirements, its byte per variant) cost no allocation of their
// own. Past N it moves to the heap and grows as `std::vector` does. Only for
// trivially copyable elements, which it copies as bytes.
//
// Example:
//   InlineVector<uint8_t, 64> ids;
//   ids.resize(10);           // ten zeros, in place
//   ids.push_back(3);         // still in place; a 65th element moves them out
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace vek {

template <class T, size_t N>
class InlineVector {
  static_assert(std::is_trivially_copyable_v<T> && N > 0);

 public:
  InlineVector() noexcept = default;
  InlineVector(const InlineVector& other) { assign_from(other); }
  InlineVector& operator=(const InlineVector& other) {
    if (this != &other) {
      size_ = 0;
      assign_from(other);
    }
    return *this;
  }
  ~InlineVector() = default;

  size_t size() const noexcept { return size_; }
  size_t capacity() const noexcept { return heap_ ? capacity_ : N; }
  T* data() noexcept { return heap_ ? heap_.get() : inline_; }
  const T* data() const noexcept { return heap_ ? heap_.get() : inline_; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size_; }
  T& operator[](size_t i) noexcept { return data()[i]; }
  const T& operator[](size_t i) const noexcept { return data()[i]; }
  T& back() noexcept { return data()[size_ - 1]; }
  const T& back() const noexcept { return data()[size_ - 1]; }

  void clear() noexcept { size_ = 0; }
  void reserve(size_t count) {
    if (count > capacity()) move_out(count);
  }
  void push_back(const T& value) {
    if (size_ == capacity()) move_out(std::max(2 * capacity(), size_ + 1));
    data()[size_++] = value;
  }
  // New elements are value-initialized (zero for numbers and pointers).
  void resize(size_t count) {
    reserve(count);
    if (count > size_) std::fill(data() + size_, data() + count, T{});
    size_ = count;
  }

 private:
  // Onto the heap, with room for `count`.
  void move_out(size_t count) {
    std::unique_ptr<T[]> grown(new T[count]);
    if (size_ > 0) std::memcpy(grown.get(), data(), size_ * sizeof(T));
    heap_ = std::move(grown);
    capacity_ = count;
  }
  void assign_from(const InlineVector& other) {
    reserve(other.size_);
    if (other.size_ > 0) std::memcpy(data(), other.data(), other.size_ * sizeof(T));
    size_ = other.size_;
  }

  size_t size_ = 0;
  size_t capacity_ = 0;  // of `heap_`
  std::unique_ptr<T[]> heap_;
  T inline_[N];
};

}  // namespace vek
