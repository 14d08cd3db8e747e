// A list of pointers to objects owned elsewhere: the form in which the
// adjusters and outlier tests take their cameras and tracks, so that they
// work on the caller's own objects. It never owns, copies or frees them, and
// stays valid only while they are neither moved nor destroyed (for a list
// built over a std::vector, while that vector is not resized).
//
// It is a std::vector<T*>: index it, iterate it, reserve and push_back on it
// as on any vector. size() answers in 32 bits, as every count of the library.
#pragma once

#include <cstdint>
#include <vector>

template <typename T>
class ReferenceVector : public std::vector<T*> {
 public:
  // An empty list; fill it with reserve and push_back.
  ReferenceVector() = default;
  // The addresses of v's elements, in order.
  explicit ReferenceVector(std::vector<T>& v) {
    this->reserve(v.size());
    for (T& element : v) this->push_back(&element);
  }

  // Number of pointers.
  uint32_t size() const { return static_cast<uint32_t>(std::vector<T*>::size()); }
};
