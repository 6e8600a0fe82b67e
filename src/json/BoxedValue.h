/*
 * Allocates storage by a TypeInfo's size and alignment, builds the value there and later destroys
 * and frees it through the same description. Type and storage travel together: a move takes both
 * and leaves the source empty, so one box at a time owns the value.
 */
#pragma once
// A value of a type known only at run time, owned: the result of the untyped ToObject.

#include <new>
#include <typeinfo>
#include <utility>

#include "json/TypeOf.h"

namespace JsonMapper_1_0 {

class BoxedValue {
 public:
  BoxedValue() = default;
  // A default instance of the type.
  explicit BoxedValue(const TypeInfo& type) : type_(&type) {
    storage_ = ::operator new(type.size, std::align_val_t(type.align));
    // The destructor does not run for a constructor that throws, so the storage must be freed
    // here.
    try {
      type.construct(storage_);
    } catch (...) {
      ::operator delete(storage_, std::align_val_t(type.align));
      throw;
    }
  }
  BoxedValue(BoxedValue&& other) noexcept
      : type_(std::exchange(other.type_, nullptr)), storage_(std::exchange(other.storage_, nullptr)) {}
  BoxedValue& operator=(BoxedValue&& other) noexcept {
    if (this != &other) {
      Reset();
      type_ = std::exchange(other.type_, nullptr);
      storage_ = std::exchange(other.storage_, nullptr);
    }
    return *this;
  }
  BoxedValue(const BoxedValue&) = delete;
  BoxedValue& operator=(const BoxedValue&) = delete;
  ~BoxedValue() { Reset(); }

  const TypeInfo* type() const { return type_; }
  void* get() { return storage_; }
  const void* get() const { return storage_; }
  bool IsNull() const { return type_ == nullptr || type_->IsNull(storage_); }

  template <class T>
  T& As() {
    // Descriptions are compared by address, so the type must match exactly; an empty box throws as
    // well.
    if (type_ != &TypeOf<T>()) throw std::bad_cast();
    return *static_cast<T*>(storage_);
  }

 private:
  void Reset() {
    if (storage_) {
      // The value must be destroyed before its memory goes.
      type_->destroy(storage_);
      ::operator delete(storage_, std::align_val_t(type_->align));
      storage_ = nullptr;
    }
  }

  const TypeInfo* type_ = nullptr;
  void* storage_ = nullptr;
};

}  // namespace JsonMapper_1_0
