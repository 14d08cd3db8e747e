// Small value holders used as fields of records and parameter sets: a named
// value with its default built into its type, a vector created with a fixed
// number of elements, and an untyped pointer that starts out empty.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

namespace vesk {

// Holds one value of T. The default constructor holds T's empty value (0, an
// empty string); the holder is read and assigned like a plain T.
template <typename T>
class Member {
 public:
  Member() : value_() {}
  Member(const T& value) : value_(value) {}

  Member& operator=(const T& value) {
    value_ = value;
    return *this;
  }

  // Reads the value.
  const T& operator()() const { return value_; }
  operator const T&() const { return value_; }
  // A modifiable reference to the value.
  T& reference() { return value_; }
  const T& reference() const { return value_; }
  // Stores a value.
  void set(const T& value) { value_ = value; }

 private:
  T value_;
};

// A floating-point member that starts at N / D.
template <typename T, long long N, long long D>
class FloatMember : public Member<T> {
  static_assert(D != 0, "the default is N / D");

 public:
  FloatMember() : Member<T>(static_cast<T>(N) / static_cast<T>(D)) {}
  FloatMember(const T& value) : Member<T>(value) {}
  using Member<T>::operator=;
};

// An unsigned (or flag) member that starts at V.
template <typename T, unsigned long long V>
class UIntMember : public Member<T> {
 public:
  UIntMember() : Member<T>(static_cast<T>(V)) {}
  UIntMember(const T& value) : Member<T>(value) {}
  using Member<T>::operator=;
};

// An integer member that starts at V.
template <typename T, long long V>
class IntMember : public Member<T> {
 public:
  IntMember() : Member<T>(static_cast<T>(V)) {}
  IntMember(const T& value) : Member<T>(value) {}
  using Member<T>::operator=;
};

// A flag member that starts at V.
template <typename T, bool V>
class BoolMember : public Member<T> {
 public:
  BoolMember() : Member<T>(static_cast<T>(V)) {}
  BoolMember(const T& value) : Member<T>(value) {}
  using Member<T>::operator=;
};

// A vector of T created with N value-initialised elements (a record field of
// fixed length, such as a 5-byte identifier); it may be resized like any
// vector and releases its elements when destroyed.
template <typename T, std::size_t N>
class VectorMemberWithSize : public std::vector<T> {
 public:
  VectorMemberWithSize() : std::vector<T>(N) {}
};

// Holds one pointer (not owned), none when constructed.
template <typename P>
class PointerMember : public Member<P> {
  static_assert(std::is_pointer_v<P>, "PointerMember holds a pointer");

 public:
  PointerMember() : Member<P>(nullptr) {}
  PointerMember(P pointer) : Member<P>(pointer) {}
  using Member<P>::operator=;
};

}  // namespace vesk
