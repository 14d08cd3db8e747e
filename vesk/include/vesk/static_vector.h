// Fixed-capacity containers: the storage never grows. Capacities carry meaning
// (18 curve samples, 150 builder vertices, 151 UV-map points, ...).
#pragma once

#include <cstdint>

namespace vesk {

// Exactly N elements; no count, no bounds check.
template <typename T, unsigned N>
struct StaticArray {
  T elements[N]{};

  T& operator[](int i) { return elements[i]; }
  const T& operator[](int i) const { return elements[i]; }
  static constexpr unsigned size() { return N; }
  T* begin() { return elements; }
  T* end() { return elements + N; }
  const T* begin() const { return elements; }
  const T* end() const { return elements + N; }
};

// N slots and a count. An add past N is dropped silently, so callers that must
// refuse a too-long input test size() first.
template <typename T, unsigned N>
class StaticVector {
 public:
  StaticVector() = default;
  explicit StaticVector(uint32_t n) : count_(n <= N ? n : N) {}

  uint32_t size() const { return count_; }
  static constexpr uint32_t capacity() { return N; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == N; }

  T& operator[](uint32_t i) { return slots_[i]; }
  const T& operator[](uint32_t i) const { return slots_[i]; }

  void push_back(const T& value) {
    if (count_ < N) slots_[count_++] = value;
  }
  void clear() { count_ = 0; }

  T* begin() { return slots_; }
  T* end() { return slots_ + count_; }
  const T* begin() const { return slots_; }
  const T* end() const { return slots_ + count_; }

 private:
  T slots_[N]{};
  uint32_t count_ = 0;
};

}  // namespace vesk
