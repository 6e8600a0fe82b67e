#pragma once
// Result<T>: a value or the text of the error that prevented it. Loading code (packages,
// resources, scene files) returns one instead of throwing, so a missing or damaged asset is a
// value the caller inspects and logs, never a crash.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// [[nodiscard]]: a failure left unread would be a silent one.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  static Result Fail(std::string error) { return Result(ErrorTag{}, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  // "" for a success.
  const std::string& error() const {
    static const std::string none;
    return ok() ? none : std::get<1>(state_);
  }

 private:
  struct ErrorTag {};
  Result(ErrorTag, std::string error) : state_(std::in_place_index<1>, std::move(error)) {}
  std::variant<T, std::string> state_;
};

// The result of an operation that yields nothing but may fail.
struct Done {};
using Status = Result<Done>;
inline Status Ok() { return Status(Done{}); }

}  // namespace platform
