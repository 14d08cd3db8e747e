// Owning pointers to one heap child: the single optional children of scene
// nodes and chunk sets (ObjectPointer) and the elements of lists of such
// children (ObjectPointerVectorElement). A child is created on first use and
// destroyed with its holder.
//
// A child has exactly one owner. Handing it to another holder is a move
// (std::move, or a temporary), after which the source is empty; holders
// cannot be copied, so an object is never owned twice and a list of holders
// moves its children when it grows.
#pragma once

#include <type_traits>
#include <utility>

namespace vesk {

template <typename T>
class ObjectPointer {
 public:
  // Empty.
  ObjectPointer() = default;
  ~ObjectPointer() { delete object_; }

  ObjectPointer(ObjectPointer&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  ObjectPointer& operator=(ObjectPointer&& other) noexcept {
    if (this != &other) {
      delete object_;
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  ObjectPointer(const ObjectPointer&) = delete;
  ObjectPointer& operator=(const ObjectPointer&) = delete;

  // True while nothing is held.
  bool null() const { return object_ == nullptr; }
  // The held object, or nullptr; never creates one.
  T* get() const { return object_; }

  // The held object, first creating a default T when nothing is held. An
  // abstract T cannot be created: its holder must be filled through
  // initialize_child and tested with null() before use.
  T& operator*() { return *obtain(); }
  T* operator->() { return obtain(); }
  // Read access does not create: callers test null() first.
  const T& operator*() const { return *object_; }
  const T* operator->() const { return object_; }

  // The held object as a U, first creating a default U and holding it when
  // nothing is held. Callers ask for the class they stored; should another
  // class be held, it is replaced by a default U rather than misread.
  template <typename U>
  U& initialize_child() {
    static_assert(std::is_base_of_v<T, U>, "the child must be a T");
    static_assert(std::is_same_v<T, U> || std::has_virtual_destructor_v<T>,
                  "a derived child is destroyed through T's virtual destructor");
    if (object_ != nullptr) {
      if constexpr (std::is_same_v<T, U>) {
        return *object_;
      } else {
        if (U* held = dynamic_cast<U*>(object_)) return *held;
        delete object_;
        object_ = nullptr;
      }
    }
    U* created = new U();
    object_ = created;
    return *created;
  }

 private:
  T* obtain() {
    if (object_ == nullptr) {
      if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
        object_ = new T();
      }
    }
    return object_;
  }

  T* object_ = nullptr;
};

// The same owning pointer as the element of a sequence: moving or inserting
// one hands its object to the new element and leaves the source empty; an
// empty element is valid; destroying an element destroys its object.
template <typename T>
class ObjectPointerVectorElement : public ObjectPointer<T> {
 public:
  ObjectPointerVectorElement() = default;
  ObjectPointerVectorElement(ObjectPointerVectorElement&&) noexcept = default;
  ObjectPointerVectorElement& operator=(ObjectPointerVectorElement&&) noexcept = default;
};

}  // namespace vesk
